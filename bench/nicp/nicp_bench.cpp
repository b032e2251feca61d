// Non-rigid ICP of a 20k-vertex template onto an ellipsoid: time per pass with the fill
// pattern analysed once, against the same solves with a fresh analysis every pass.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "bench_meshes.h"
#include "velkora/morph/nicp.h"

namespace {

using velkora::bench::sphere;

double run(bool analyseOnce, const std::vector<cv::Point3f>& tv, const velkora::Faces& tf,
           const std::vector<cv::Point3f>& gv, const velkora::Faces& gf, size_t passes) {
    std::vector<cv::Point3f> out;
    const auto t0 = std::chrono::steady_clock::now();
    velkora::detail::computeNicp(tv, std::vector<float>(tv.size(), 1.f), tf, {}, gv, gf, out, passes - 1, 0.1f, false,
                                 analyseOnce);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / passes;
}

}  // namespace

int main() {
    // Templates of 10242 and 40962 vertices bracket the 20k of the pipeline's template.
    std::vector<cv::Point3f> gv;
    velkora::Faces gf;
    sphere(6, {1.05f, 0.97f, 1.02f}, gv, gf);
    for (int level : {5, 6}) {
        std::vector<cv::Point3f> tv;
        velkora::Faces tf;
        sphere(level, {1, 1, 1}, tv, tf);
        const double once = run(true, tv, tf, gv, gf, 6);
        const double fresh = run(false, tv, tf, gv, gf, 6);
        std::printf("nicp pass %zu vertices: ours %.1f ms, fresh-analysis %.1f ms, ratio %.2f\n", tv.size(), once * 1e3,
                    fresh * 1e3, fresh / once);
    }
    return 0;
}
