// The generated haircut's mesh from 512 x 512 hair predictions on a 256 x 256 head,
// step by step and whole. No outside program builds this mesh, so the reference of each
// line is the same work on one thread of the image library and the ratio is the
// speed-up on all its threads.
#include <algorithm>
#include <cstdio>

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "bench_heads.h"
#include "velkora/mesh/refine_borders.h"
#include "velkora/morph/hair_maps.h"
#include "velkora/pipeline/haircut_worker.h"
#include "velkora/pipeline/head_mesh.h"

using namespace velkora;
using bench::eggHead;
using bench::report;

int main() {
    FLAGS_minloglevel = 2;
    const HeadPipelineParameters parameters;
    const CylinderPipelineParameters& p = parameters.cylinderPipelineParameters;
    const cv::Mat bald = eggHead(p);
    // Hair over the hat and the upper cylinder, fading out over 30 texture rows.
    cv::Mat haircutMask(512, 512, CV_32FC1);
    for (int r = 0; r < haircutMask.rows; ++r) haircutMask.row(r).setTo(std::clamp((210.f - r) / 30.f, 0.f, 1.f));
    cv::Mat hairTexture(512, 512, CV_8UC3);
    cv::randu(hairTexture, cv::Scalar(20, 30, 40), cv::Scalar(60, 70, 90));
    cv::Mat mask;
    cv::resize(haircutMask, mask, bald.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Mat full = bald + 0.02f * mask;
    std::printf("threads of the image library: %d\n", cv::getNumThreads());

    cv::Mat hair;
    cv::Mat bgra, alpha;
    cv::cvtColor(hairTexture, bgra, cv::COLOR_BGR2BGRA);
    haircutMask.convertTo(alpha, CV_8U, 255);
    cv::insertChannel(alpha, bgra, 3);

    report("bald maps (two passes)", 5,
           [&] {
               computeBaldMap(bald, hair, mask);
               computeBaldMap(bald, hair, mask);
           },
           [&] { hair = full.clone(); });
    hair = full.clone();
    computeBaldMap(bald, hair, mask);
    computeBaldMap(bald, hair, mask);

    Mesh reconstructed, work;
    report("reconstruction", 3, [&] {
        reconstructed = Mesh();
        buildHeadMesh(bgra, hair, reconstructed, nullptr, nullptr, p, false, true, true, 0, false);
    });
    report("transparent faces", 5, [&] { removeTransparentFaces(work); }, [&] { work = reconstructed; });
    Mesh opaque = reconstructed;
    removeTransparentFaces(opaque);
    report("border refinement", 5,
           [&] { refineBorders(work.vertices, work.faces, &work.parametrization.uvMapping, 0.005f); },
           [&] { work = opaque; });
    Mesh refined = opaque;
    refineBorders(refined.vertices, refined.faces, &refined.parametrization.uvMapping, 0.005f);
    report("simplification to 5000 faces", 3, [&] { simplifyTexturedMesh(work, 5000); }, [&] { work = refined; });

    report("whole worker", 3, [&] {
        cv::Mat geometry = full.clone();
        Mesh haircut;
        buildHeadMeshThreadBody(hairTexture, haircutMask, geometry, bald, parameters, haircut);
    });
    return 0;
}
