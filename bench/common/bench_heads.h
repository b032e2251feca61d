#pragma once
// Benchmark inputs of the head's cylinder-with-hat unwrapping, and the report of work
// that no outside program does: the same work on all threads of the image library and
// on one.

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "bench_timer.h"
#include "velkora/core/parallel.h"
#include "velkora/pipeline/cylinder_pipeline_parameters.h"
#include "velkora/pipeline/cylinder_uv_mapping.h"

namespace velkora::bench {

// An egg-shaped skull on a neck: radii of the hat rings, then of the cylinder rows.
inline cv::Mat eggHead(const CylinderPipelineParameters& p) {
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

// One line: the best of `runs` calls (after a warm-up, `setup` untimed before each) on
// all threads, and on one thread as the reference; the ratio is the speed-up.
inline void report(const std::string& name, int runs, const std::function<void()>& run,
                   const std::function<void()>& setup = [] {}) {
    auto best = [&] {
        setup();
        run();
        return bestMs(runs, run, setup);
    };
    const double all = best();
    double one;
    {
        const ScopedCvThreads single(1);
        one = best();
    }
    std::printf("%s: ours %.2f ms, one thread %.2f ms, ratio %.2f\n", name.c_str(), all, one, one / all);
    std::fflush(stdout);
}

}  // namespace velkora::bench
