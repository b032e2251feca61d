// Wall time and peak memory of the engine's head-network graph and of a
// seven-level graph on generated weights of realistic channel counts, against the
// same head-network graph built from the same weights with OpenCV's dnn layers
// (no deformable layer there: its deformable convolutions run as plain ones, which
// favours the reference) and against our own planar path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "bench_timer.h"
#include "velkora/fastops/fast_ops_scope.h"
#include "velkora/inference/engine_graph_builders.h"
#include "velkora/inference/engine_graphs.h"
#include "velkora/resources/testing/memory_store.h"

namespace {

using namespace velkora;
using namespace velkora::testing;

// Best time of each case over rounds that run every case once, so that a burst of
// other load on a shared machine reaches all cases alike instead of whichever ran then.
std::vector<double> interleavedBestSeconds(int rounds, const std::vector<std::function<void()>>& cases) {
    std::vector<double> best(cases.size(), 1e30);
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            cases[i]();
            best[i] = std::min(best[i], velkora::bench::secondsSince(t0));
        }
    return best;
}

// A deterministic 8-bit BGR image of uniform noise.
cv::Mat noiseImage(int side, uint64_t seed) {
    cv::Mat image(side, side, CV_8UC3);
    cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Peak resident memory since the last reset, in MB.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMemoryMb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// Builds the head-network graph from the generated records with OpenCV's layers;
// bordered inputs become same-size convolutions of the unbordered ones.
class OpenCvHeadNet {
public:
    explicit OpenCvHeadNet(const std::vector<EngineWeightRecord>& records, int coarse) : r_(records) {
        const int P = 0;  // the network's input
        const int Q = add("pool", "Pooling", poolParams(), {P});
        const int F0 = block(0, P);
        const int F1 = block(6, block(3, F0));
        const int skip0 = block(9, Q);
        const int G = block(12, skip0);
        int x = conv(15, concat({F1, G}), true);
        int skips[6] = {skip0, x};
        for (int i = 0; i < 5; ++i) {
            x = block(16 + 3 * i, x);
            if (i < 4) skips[i + 2] = x;
        }
        x = block(31, x);
        for (int k = 0; k < 6; ++k) x = block(34 + 3 * k, concat({upsample(x), skips[5 - k]}));
        keep(conv(52, x, false));
        const int R = tanh(conv(53, x, false));
        (void)coarse;
        x = block(54, concat({upsample(x), upsample(R), F0}));
        keep(conv(57, x, false));
        outputs_.insert(outputs_.begin(), names_[size_t(tanh(conv(58, x, false)))]);
    }

    void run(const cv::Mat& blob) {
        net_.setInput(blob);
        std::vector<cv::Mat> out;
        net_.forward(out, outputs_);
    }

private:
    static cv::dnn::LayerParams poolParams() {
        cv::dnn::LayerParams p;
        p.set("pool", "ave");
        p.set("kernel_size", 2);
        p.set("stride", 2);
        return p;
    }

    int add(const std::string& name, const std::string& type, cv::dnn::LayerParams params, std::vector<int> inputs) {
        params.name = name;
        params.type = type;
        const int id = net_.addLayer(name, type, params);
        for (size_t i = 0; i < inputs.size(); ++i) net_.connect(inputs[i], 0, id, int(i));
        if (size_t(id) >= names_.size()) names_.resize(size_t(id) + 1);
        names_[size_t(id)] = name;
        return id;
    }

    int conv(size_t i, int input, bool leaky) {
        const EngineWeightRecord& r = r_[i];
        const int k = int(r.kernelHeight);
        cv::dnn::LayerParams p;
        p.set("kernel_size", k);
        p.set("stride", int(r.strideX));
        p.set("pad", k / 2);
        p.set("num_output", r.outChannels);
        p.set("bias_term", true);
        const int shape[] = {r.outChannels, r.inChannels, k, k};
        cv::Mat w(4, shape, CV_32F);
        std::memcpy(w.ptr<float>(), r.weights.data(), r.weights.size());
        p.blobs.push_back(w);
        p.blobs.push_back(cv::Mat(1, r.outChannels, CV_32F, const_cast<float*>(r.biases.data())).clone());
        const int id = add("conv" + std::to_string(i), "Convolution", p, {input});
        if (!leaky) return id;
        cv::dnn::LayerParams relu;
        relu.set("negative_slope", 0.2f);
        return add("relu" + std::to_string(i), "ReLU", relu, {id});
    }

    int block(size_t i, int input) {
        keep(conv(i, input, false));
        return conv(i + 2, conv(i + 1, input, true), true);
    }

    int concat(std::vector<int> inputs) {
        cv::dnn::LayerParams p;
        p.set("axis", 1);
        return add("concat" + std::to_string(serial_++), "Concat", p, inputs);
    }

    int upsample(int input) {
        cv::dnn::LayerParams p;
        p.set("interpolation", "nearest");
        p.set("zoom_factor", 2);
        return add("up" + std::to_string(serial_++), "Resize", p, {input});
    }

    int tanh(int input) { return add("tanh" + std::to_string(serial_++), "TanH", {}, {input}); }

    // Offset convolutions feed nothing here; asking for them keeps them computed.
    void keep(int id) { outputs_.push_back(names_[size_t(id)]); }

    const std::vector<EngineWeightRecord>& r_;
    cv::dnn::Net net_;
    std::vector<std::string> names_{"_input"};
    std::vector<std::string> outputs_;
    int serial_ = 0;
};

void printLine(const char* name, double ours, const char* unit, const char* reference, double theirs,
               bool lowerIsBetter = true) {
    std::printf("%s: ours %.3f %s, %s %.3f %s, ratio %.2f\n", name, ours, unit, reference, theirs, unit,
                lowerIsBetter ? theirs / ours : ours / theirs);
}

}  // namespace

int main() {
    FastOpsScope scope;
    MemoryStore store;
    const TwoResolutionChannels channels = kFullSizeTwoResolutionChannels;
    NetworkBuilder head(1);
    buildTwoResolution(head, TwoResolutionShape::Head, channels);
    store.put("net.bin", head.bytes());
    NetworkBuilder relighting(2);
    buildSevenLevel(relighting, SevenLevelShape::Relighting, kFullSizeSevenLevelChannels);
    store.put("net_rgb.bin", relighting.bytes());

    const cv::Mat face = noiseImage(512, 1), crop = noiseImage(256, 2);
    cv::Mat texture, bald, full, mask, multipliers, relit;
    auto runHead = [&] { runHeadNet("net.bin", face, texture, bald, full, mask, multipliers); };
    auto runRelighting = [&] { runRelightingNet("net_rgb.bin", crop, relit); };

    runHead();  // warm the pool and the page mappings
    // Peak memory over three runs of each graph, alone in the process.
    resetPeakMemory();
    const double base = peakMemoryMb();
    for (int i = 0; i < 3; ++i) runHead();
    const double headPeak = peakMemoryMb() - base;

    resetPeakMemory();
    const double base7 = peakMemoryMb();
    for (int i = 0; i < 3; ++i) runRelighting();
    const double relightPeak = peakMemoryMb() - base7;

    OpenCvHeadNet reference(head.records, channels.coarse);
    const EngineTensor planar = imageToPlanarRgb(face);
    const int shape[] = {1, 3, 512, 512};
    const cv::Mat blob(4, shape, CV_32F, planar.data);
    reference.run(blob);
    auto planarToo = [](const std::function<void()>& run) {
        return [run] {
            setEngineBlockedLayoutAllowed(false);
            run();
            setEngineBlockedLayoutAllowed(true);
        };
    };
    const std::vector<double> best = interleavedBestSeconds(
        5, {runHead, planarToo(runHead), runRelighting, planarToo(runRelighting), [&] { reference.run(blob); }});
    const double headSeconds = best[0], headPlanar = best[1], relightSeconds = best[2], relightPlanar = best[3],
                 openCvSeconds = best[4];

    const double mb = 4.0 / (1024.0 * 1024.0);
    printLine("head network time", headSeconds, "s", "OpenCV dnn", openCvSeconds);
    printLine("head network time blocked vs planar", headSeconds, "s", "planar", headPlanar);
    printLine("head network peak memory", headPeak, "MB", "reservations + 10%",
              2 * kHeadGraphTensorFloats * mb * 1.1);
    printLine("relighting time blocked vs planar", relightSeconds, "s", "planar", relightPlanar);
    printLine("relighting peak memory", relightPeak, "MB", "reservations + 10%",
              2 * kSevenLevelGraphTensorFloats * mb * 1.1);
    return 0;
}
