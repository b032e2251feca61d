// The head mesh from a 256 x 256 geometry image and its 512 x 512 texture, stage by stage
// and whole, without reconstruction (the head's call) and with it (the haircut's call).
// No outside program builds this mesh, so the reference of each line is the same work on
// one thread of the image library and the ratio is the speed-up on all its threads.
#include <limits>

#include <glog/logging.h>
#include <opencv2/core.hpp>

#include "bench_heads.h"
#include "velkora/pipeline/cylinder_texture.h"
#include "velkora/pipeline/cylinder_uv_mapping.h"
#include "velkora/pipeline/head_mesh.h"

using namespace velkora;
using bench::eggHead;
using bench::report;

int main() {
    FLAGS_minloglevel = 2;
    const CylinderPipelineParameters p;
    const cv::Mat geometry = eggHead(p);
    cv::Mat texture(512, 512, CV_8UC3), hairTexture(512, 512, CV_8UC4);
    cv::randu(texture, cv::Scalar::all(60), cv::Scalar::all(200));
    cv::randu(hairTexture, cv::Scalar::all(0), cv::Scalar::all(255));
    const cv::Mat cloth(512, 512, CV_8UC1, cv::Scalar(0));
    std::printf("threads of the image library: %d\n", cv::getNumThreads());

    Mesh grid, smoothed, capped, work;
    buildCylinderGridMesh(geometry, p, grid);
    smoothed = grid;
    smoothHatPole(smoothed, p);
    capped = smoothed;
    capHeadMeshOpening(capped, p);
    const cv::Point3f face = grid.vertices[headFaceReferenceIndex(p)];
    const CylinderUvParameters uv = makeCylinderUvParameters(p, texture.size());
    cv::Mat margins, normals;
    addCylinderTextureMargins(margins, texture, true, p.textureWrapFraction, p.texturePadRows, false);

    report("grid mesh", 20, [&] { buildCylinderGridMesh(geometry, p, work); });
    report("pole smoothing", 20, [&] { smoothHatPole(work, p); }, [&] { work = grid; });
    report("neck cap", 20, [&] { capHeadMeshOpening(work, p); }, [&] { work = smoothed; });
    report("poisson reconstruction and welding", 5, [&] { reconstructHeadSurface(work); }, [&] { work = capped; });
    report("simplification to 20000 faces", 5, [&] { simplifyHeadMesh(work, face, p.faceRadius, 20000); },
           [&] { work = grid; });
    report("texture coordinates", 20, [&] { computeCylinderUvMapping(work, uv); }, [&] { work = grid; });
    report("texture margins with median fill", 20,
           [&] { addCylinderTextureMargins(work.parametrization.texture, texture, true, p.textureWrapFraction,
                                           p.texturePadRows, false); });
    report("normal map", 20, [&] { computeNormalMapFromTexture(margins, normals, true); });

    const size_t noSimplification = std::numeric_limits<size_t>::max();
    report("head without reconstruction", 10, [&] {
        Mesh head;
        buildHeadMesh(texture, geometry, head, nullptr, nullptr, p, false, false, false, noSimplification, true, cloth);
    });
    report("head with reconstruction", 5, [&] {
        Mesh head;
        buildHeadMesh(hairTexture, geometry, head, nullptr, nullptr, p, false, true, true, 0, false);
    });
    return 0;
}
