// The head mesh from a 256 x 256 geometry image and its 512 x 512 texture, stage by stage
// and whole, without reconstruction (the head's call) and with it (the haircut's call).
// No outside program builds this mesh, so the reference of each line is the same work on
// one thread of the image library and the ratio is the speed-up on all its threads.
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include <glog/logging.h>
#include <opencv2/core.hpp>

#include "bench_timer.h"
#include "velkora/core/parallel.h"
#include "velkora/pipeline/cylinder_texture.h"
#include "velkora/pipeline/cylinder_uv_mapping.h"
#include "velkora/pipeline/head_mesh.h"

namespace {

using namespace velkora;

// An egg-shaped skull on a neck: radii of the hat rings, then of the cylinder rows.
cv::Mat eggHead(const CylinderPipelineParameters& p) {
    cv::Mat g(p.hatRows + p.cylinderRows, p.cylinderColumns, CV_32FC1);
    for (int row = 0; row < g.rows; ++row) {
        const float y = row < p.hatRows ? p.cylinderTopY
                                        : p.cylinderTopY + (row - p.hatRows + 1) * (p.cylinderBottomY - p.cylinderTopY) /
                                                               p.cylinderRows;
        const float t = (y - p.cylinderTopY) / 0.24f;
        const float skull = t < 1.f ? 0.09f * std::sqrt(1.f - 0.6f * t * t) : 0.055f;
        for (int i = 0; i < g.cols; ++i) {
            const float theta = cylinderColumnAngle(float(i), g.cols);
            const float r = std::max(skull, 0.055f) * (1.f + 0.07f * std::cos(2 * theta));
            g.at<float>(row, i) = row < p.hatRows ? r * (0.9f + 0.1f * std::sin(float(row + 1) / p.hatRows * 1.5708f)) : r;
        }
    }
    return g;
}

// Best of `runs` after one warm-up call, with `setup` before each call (untimed).
double bestMs(int runs, const std::function<void()>& run, const std::function<void()>& setup) {
    setup();
    run();
    return bench::bestMs(runs, run, setup);
}

void report(const std::string& name, int runs, const std::function<void()>& run,
            const std::function<void()>& setup = [] {}) {
    const double all = bestMs(runs, run, setup);
    double one;
    {
        const ScopedCvThreads single(1);
        one = bestMs(runs, run, setup);
    }
    std::printf("%s: ours %.2f ms, one thread %.2f ms, ratio %.2f\n", name.c_str(), all, one, one / all);
    std::fflush(stdout);
}

}  // namespace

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
