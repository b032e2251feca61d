// Time of our 3 x 3 convolution and of OpenCV dnn's Convolution layer on the same
// inputs and thread count; the deformable convolution is timed against the plain
// OpenCV layer of the same shape.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "bench_timer.h"
#include "velkora/fastops/fast_convolution.h"
#include "velkora/fastops/layout.h"
#include "velkora/fastops/thread_pool.h"

namespace {

template <typename F>
double bestMs(F&& run) {
    // The callable is timed in place and seconds become milliseconds, so 0.0125 s is returned as
    // 12.5.
    return 1000 * velkora::bench::bestSecondsWithin(15, 3, 3.0, run);
}

// The fixed seed gives the same values on every run, so timings of two runs compare like with
// like. The cases use seeds 1 to 4 to keep inputs, weights, biases and offsets from repeating one
// another.
std::vector<float> randomValues(size_t n, uint32_t seed, float lo = -1.f, float hi = 1.f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// Builds a one-layer net with our call's shape. Padding 1 with a 3 x 3 kernel and stride 1 keeps
// the image size: 256 + 2 - 3 + 1 = 256.
cv::dnn::Net opencvConv(const std::vector<float>& weights, const std::vector<float>& bias, int Cin, int Cout) {
    cv::dnn::LayerParams lp;
    lp.set("kernel_size", 3);
    lp.set("pad", 1);
    lp.set("stride", 1);
    lp.set("num_output", Cout);
    lp.set("bias_term", true);
    const int wshape[] = {Cout, Cin, 3, 3};
    // A Mat built on a pointer only borrows the memory; the clone gives the net its own copy, so
    // it doesn't depend on the vectors' lifetime.
    lp.blobs.push_back(cv::Mat(4, wshape, CV_32F, const_cast<float*>(weights.data())).clone());
    lp.blobs.push_back(cv::Mat(1, Cout, CV_32F, const_cast<float*>(bias.data())).clone());
    cv::dnn::Net net;
    net.addLayerToPrev("conv", "Convolution", lp);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
}

}  // namespace

// An optional argument keeps only the cases whose line contains it.
int main(int argc, char** argv) {
    // An empty filter is found at position 0 of every name, so without an argument all cases run.
    const std::string only = argc > 1 ? argv[1] : "";
    struct Case {
        int size, Cin, Cout;
        bool deformable;
        bool blockedInput = false;
    };
    const Case cases[] = {{256, 32, 32, false},  {256, 64, 64, false},  {256, 128, 128, false},
                          {512, 32, 32, false},  {512, 64, 64, false},  {512, 128, 128, false},
                          {256, 64, 64, true},   {512, 32, 32, true},
                          {256, 64, 64, true, true}};
    // Declared outside the loop because the second pass starts the engine on it and the workers
    // must stay up until the stop after the last case.
    velkora::FastOpsScopeState scope;
    // The one-thread pass has to come first: nothing inside the loop stops the engine once it has
    // started.
    for (const bool allCores : {false, true}) {
    // One thread: the engine stopped computes on the caller.
    if (allCores) velkora::startFastOps(velkora::resetFastOpsState(scope), false);
    // Read after the start, so it is the number of workers really running; OpenCV is then given
    // the same number.
    const int threads = allCores ? int(velkora::fastOpsWorkerCount()) : 1;
    cv::setNumThreads(threads);
    for (const Case& c : cases) {
        // The 512 cases run only in the all-cores pass.
        if (!allCores && c.size == 512) continue;
        char name[160];
        std::snprintf(name, sizeof name, "%s 3x3 %dx%d %d->%d %d thread%s",
                      c.deformable ? (c.blockedInput ? "deformable conv, blocked input" : "deformable conv") : "conv",
                      c.size, c.size, c.Cin, c.Cout, threads, threads == 1 ? "" : "s");
        // Tested before the buffers are filled, so a skipped case costs nothing. The name holds
        // the thread count too: "deformable" keeps three cases of the table, while "64->64" keeps
        // plain and deformable ones.
        if (std::string(name).find(only) == std::string::npos) continue;
        const size_t HW = size_t(c.size) * c.size;
        const auto input = randomValues(c.Cin * HW, 1);
        const auto weights = randomValues(size_t(c.Cout) * c.Cin * 9, 2);
        const auto bias = randomValues(c.Cout, 3);
        // Each of the 9 kernel points has two offsets per pixel, which makes 18 planes of HW
        // values, drawn between -2 and 2 pixels.
        const auto offsets = randomValues(9 * 2 * HW, 4, -2.f, 2.f);
        std::vector<float> out(c.Cout * HW);
        // The channel count is rounded up to a multiple of 8: 64 stays 64, while 20 would become
        // 24.
        std::vector<float> blocked(size_t(c.Cin + 7) / 8 * 8 * HW);
        // Done outside the timed callable, so the blocked case doesn't pay for the conversion.
        if (c.blockedInput) velkora::transposeToBlocked(input.data(), blocked.data(), c.Cin, HW);
        const velkora::ConvKernelOutputParams params{nullptr, bias.data(), nullptr, 0};
        const double ours = bestMs([&] {
            if (c.deformable)
                velkora::fastDeformableConvolution(out.data(), c.blockedInput ? blocked.data() : input.data(),
                                                   offsets.data(), weights.data(), c.size, c.size, c.Cin,
                                                   c.Cout, 3, 3, 1, 1, 0, 1, 1, 1, &params,
                                                   c.blockedInput ? velkora::kConvBlockedInput : 0,
                                                   nullptr, nullptr);
            else
                velkora::fastConvolution(out.data(), input.data(), weights.data(), c.size, c.size, c.Cin,
                                         c.Cout, 3, 3, 1, 1, 0, 1, 1, &params, 0, nullptr, nullptr);
        });
        cv::dnn::Net net = opencvConv(weights, bias, c.Cin, c.Cout);
        const int ishape[] = {1, c.Cin, c.size, c.size};
        // This header shares the input's memory without a copy, so the vector must outlive the
        // reference runs.
        const cv::Mat blob(4, ishape, CV_32F, const_cast<float*>(input.data()));
        const double ref = bestMs([&] {
            net.setInput(blob);
            net.forward();
        });
        // The ratio is reference over ours: 2 ms against 3 ms prints 1.50, and above 1 ours is
        // faster.
        std::printf("%s: ours %.2f ms, OpenCV dnn%s %.2f ms, ratio %.2f\n", name, ours,
                    c.deformable ? " plain conv" : " conv", ref, ref / ours);
        std::fflush(stdout);
    }
    }
    velkora::stopFastOps(scope);
    return 0;
}
