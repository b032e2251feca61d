/*
 * Holds what the network graphs share: loading networks by name, checking images, shaping tensors
 * between layers and turning output planes into pixels. Networks can be read ahead on a background
 * thread, and loadNetwork takes such a result once or reads the network itself. The tensor helpers
 * move data between planar layout, where channels follow one another, and blocked layout, where
 * channels come in groups of 8, which is why many sizes here are rounded up to 8.
 */
#include "graph_support.h"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <opencv2/core/utility.hpp>

#include "engine_kernels.h"
#include "velkora/fastops/parallel_ranges.h"
#include "velkora/core/check.h"
#include "velkora/inference/engine_graphs.h"
#include "velkora/inference/engine_weights.h"
#include "velkora/resources/resource_manager.h"

namespace velkora::graph {
namespace {

uint64_t roundUp8(uint64_t x) { return (x + 7) / 8 * 8; }

EngineNetwork readNetwork(const std::string& networkName) {
    std::unique_ptr<Resource> networkResource = ResourceManager::getInstance()->getResource(networkName);
    VK_CHECK(networkResource->good()) << networkName;
    EngineNetwork network;
    readEngineWeights(networkResource->stream(), network);
    return network;
}

// The networks read ahead, by name.
class Preloads {
public:
    // Destroying a std::thread that is still joinable ends the program, so the reader is joined
    // first.
    ~Preloads() { drop(); }

    void start(const std::vector<std::string>& names) {
        // Waits for an earlier reader and discards what was not taken. Assigning to thread_ while
        // it is joinable would end the program.
        drop();
        std::lock_guard<std::mutex> lock(mutex_);
        // Names are entered before the thread starts, so a take that comes early finds its entry
        // and waits instead of reading the same network a second time.
        for (const std::string& name : names) entries_[name];
        thread_ = std::thread([this, names] {
            for (const std::string& name : names) {
                std::unique_ptr<EngineNetwork> network;
                // An exception leaving the thread function would end the program. A failure is
                // stored as a null network with read set, so a waiting take still wakes.
                try {
                    network = std::make_unique<EngineNetwork>(readNetwork(name));
                } catch (...) {
                    // Read again where it is used, which reports the failure.
                }
                // Locked only after the reading, so networks already finished can be taken
                // meanwhile.
                std::lock_guard<std::mutex> lock(mutex_);
                entries_[name] = {true, std::move(network)};
                ready_.notify_all();
            }
        });
    }

    // The network read ahead under `name`, once; null when none was or it failed.
    std::unique_ptr<EngineNetwork> take(const std::string& name) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto it = entries_.find(name);
        if (it == entries_.end()) return nullptr;
        // The wait gives up the mutex so that the reader can store its result. The iterator stays
        // valid because a std::map keeps its nodes when other names are added.
        ready_.wait(lock, [&] { return it->second.read; });
        std::unique_ptr<EngineNetwork> network = std::move(it->second.network);
        // With the entry gone, a second take of this name returns null and loadNetwork reads the
        // network anew.
        entries_.erase(it);
        return network;
    }

    void drop() {
        // Joined before locking: the reader needs the mutex to store its results, so holding it
        // here would deadlock. The join waits for all the names to be read.
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

private:
    struct Entry {
        bool read = false;                       // the reading ahead is done with it
        std::unique_ptr<EngineNetwork> network;  // null when that reading failed
    };
    // Guards entries_ but not thread_, which drop joins without the lock, so start and drop must
    // not run at the same time.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::map<std::string, Entry> entries_;
    std::thread thread_;
};

Preloads& preloads() {
    static Preloads instance;
    return instance;
}

}  // namespace

EngineNetwork loadNetwork(const std::string& networkName, size_t layers) {
    const std::unique_ptr<EngineNetwork> ahead = preloads().take(networkName);
    EngineNetwork network = ahead ? std::move(*ahead) : readNetwork(networkName);
    // Graphs address layers by fixed index, so a network of another length is refused here.
    VK_CHECK_EQ(network.size(), layers) << "layers in the network " << networkName;
    return network;
}

void logLoadTime(int64_t startTicks) {
    const double seconds = double(cv::getTickCount() - startTicks) / cv::getTickFrequency();
    LOG(INFO) << "loading neural network time: " << seconds << "s";
}

void checkImage(const cv::Mat& image, int width, int height, const char* graphName) {
    // The type fixes 8 bits and 3 channels but cannot tell BGR from RGB; that order is up to the
    // caller.
    VK_CHECK_EQ(image.type(), CV_8UC3) << graphName << " reads an 8-bit BGR image";
    VK_CHECK(image.cols == width && image.rows == height)
        << graphName << " reads a " << width << " x " << height << " image, not " << image.cols
        << " x " << image.rows;
}

void assign(EngineTensor& destination, const EngineTensor& source) {
    // Keeps the destination's storage when it is large enough, while copy assignment allocates
    // each time.
    destination.resize(source.size);
    kernels::copyFloats(source.data, destination.data, source.size);
}

uint64_t outputFloats(const EngineLayer& layer) {
    return uint64_t(layer.outChannels) * uint64_t(layer.outWidth) * uint64_t(layer.outHeight);
}

uint64_t paddedInputFloats(const EngineLayer& layer, int32_t channels) {
    // Counts channels in whole groups of 8: 12 channels of 4 x 4 take 16 * 16 = 256 floats.
    return roundUp8(uint64_t(channels)) * uint64_t(layer.inWidth) * uint64_t(layer.inHeight);
}

EngineTensor keepPaddedSkip(const EngineTensor& output, uint64_t planarFloats, uint64_t paddedFloats) {
    VK_CHECK_GE(output.size, planarFloats) << "block output is smaller than its last layer's record";
    EngineTensor skip;
    skip.resize(std::max(planarFloats, paddedFloats));
    kernels::copyFloats(output.data, skip.data, planarFloats);
    // resize leaves new floats unset, so the padding is cleared here. With 192 planar and 256
    // padded floats, the last 64 become 0.
    std::fill(skip.data + planarFloats, skip.data + skip.size, 0.f);
    return skip;
}

void outputPair(const EngineNetwork& network, size_t i, const EngineTensor& input,
                EngineTensor& offsets, EngineTensor& output, int32_t activation) {
    VK_CHECK_LT(i + 1, network.size()) << "an output pair needs two layers";
    const EngineLayer& L0 = network[i];
    const EngineLayer& L1 = network[i + 1];
    const bool pixelBlocked = L0.kernelHeight > 1 && L0.kernelHeight == L0.kernelWidth && L0.inChannels >= 32;
    if (pixelBlocked) {
        // The output tensor first serves as scratch for the raw offsets. They are rearranged into
        // offsets before the second layer overwrites it, and both layers read the input, so input
        // and output must be different tensors.
        L0.convolve(input, output, kActivationNone, kLayoutPixelBlockedOffsets);
        const uint64_t pixels = uint64_t(L0.outWidth) * uint64_t(L0.outHeight);
        const uint64_t taps = uint64_t(L0.kernelWidth) * uint64_t(L0.kernelHeight);
        VK_CHECK_GE(output.size, 2 * taps * pixels) << "offset convolution gives too few offsets";
        // Each pixel has 2 floats per tap, and pixels are padded to groups of 8: a 3 x 3 kernel
        // over 10 pixels needs 16 * 2 * 9 = 288.
        offsets.resize(roundUp8(pixels) * 2 * taps);
        kernels::offsetsToPixelBlocks(output.data, offsets.data, taps, pixels, 1);
        L1.convolveDeformable(input, offsets, output, activation, kLayoutPixelBlockedOffsets);
    } else {
        L0.convolve(input, offsets, kActivationNone, 0);
        L1.convolveDeformable(input, offsets, output, activation, 0);
    }
}

void assembleBorderedInput(const EngineLayer& layer, EngineTensor& output, EngineTensor& scratch,
                           const BorderedPart& first, const std::vector<BorderedPart>& rest,
                           bool blocked) {
    VK_CHECK(layer.inWidth >= 4 && layer.inHeight >= 4 && layer.inWidth % 2 == 0 && layer.inHeight % 2 == 0)
        << "a refinement input is an even size of at least 4 x 4";
    const uint64_t W = uint64_t(layer.inWidth), H = uint64_t(layer.inHeight), pixels = W * H;
    // Size of a plane before doubling, with one border pixel on each side taken off. An input of
    // 34 x 18 gives w = 16 and h = 8, so a doubled part has 128 floats per plane and any other
    // part 512.
    const uint64_t w = (W - 2) / 2, h = (H - 2) / 2;
    uint64_t restChannels = 0;
    for (const BorderedPart& part : rest) restChannels += part.channels;
    VK_CHECK_EQ(first.channels + restChannels, uint64_t(layer.inChannels))
        << "the parts of the input do not add up to the layer's input channels";
    auto checkPart = [&](const BorderedPart& part) {
        const uint64_t planePixels = part.doubled ? w * h : 4 * w * h;
        VK_CHECK_GE(part.tensor->size, part.channels * planePixels) << "a part of the input is too small";
    };
    // All parts are checked before any write, since the scratch may replace the first part's
    // tensor later on. The output is resized before the parts are read, so it must not be one of
    // them.
    checkPart(first);
    for (const BorderedPart& part : rest) checkPart(part);
    auto write = [&](const BorderedPart& part, float* destination, int32_t asBlocked) {
        if (part.doubled)
            kernels::upsample2xWithBorder(part.tensor->data, destination, part.channels, w, h, asBlocked,
                                          kBorderWrapColumns);
        else
            kernels::padWithBorder(part.tensor->data, destination, part.channels, 2 * w, 2 * h, asBlocked,
                                   kBorderWrapColumns);
    };
    if (!blocked) {
        output.resize(uint64_t(layer.inChannels) * pixels);
        float* at = output.data;
        write(first, at, 0);
        at += first.channels * pixels;
        for (const BorderedPart& part : rest) {
            write(part, at, 0);
            at += part.channels * pixels;
        }
        return;
    }
    // The remaining channels start at first.channels * pixels, which is a group boundary only if
    // the first part fills its groups.
    VK_CHECK_EQ(first.channels % 8, 0u) << "a blocked input starts with whole groups of 8 channels";
    output.resize((first.channels + roundUp8(restChannels)) * pixels);
    write(first, output.data, 1);
    // The scratch may be the first part's own tensor: it is free from here on.
    scratch.resize(roundUp8(restChannels) * pixels);
    // The rest is laid out as planes first because a part may end inside a group of 8; the
    // transpose then treats them as one run of channels. None of these parts may live in the
    // scratch.
    float* at = scratch.data;
    for (const BorderedPart& part : rest) {
        write(part, at, 0);
        at += part.channels * pixels;
    }
    // Clears the planes that fill up the last group: 66 remaining channels are padded to 72, so 6
    // planes become 0.
    std::fill(at, scratch.data + scratch.size, 0.f);
    kernels::transposeToBlocked(scratch.data, output.data + first.channels * pixels, restChannels, pixels);
}

uint8_t roundToByte(float v) {
    // Written as a negation so that NaN also gives 0, since converting it to a byte would be
    // undefined.
    if (!(v > 0.f)) return 0;
    if (v > 255.f) return 255;
    // In the default rounding mode ties go to the even number, so 2.5 gives 2 and 3.5 gives 4.
    return static_cast<uint8_t>(std::nearbyint(v));
}

cv::Mat planesToBgr8(const float* planes, int width, int height, float factor) {
    cv::Mat image(height, width, CV_8UC3);
    const size_t N = size_t(width) * size_t(height);
    forRanges(size_t(height), 3 * N * sizeof(float), [&](size_t first, size_t end) {
        for (size_t y = first; y < end; ++y) {
            uint8_t* row = image.ptr<uint8_t>(int(y));
            for (size_t x = 0; x < size_t(width); ++x) {
                const size_t p = y * size_t(width) + x;
                // The planes come in the order red, green, blue, so the third one fills the first
                // byte. With a factor of 127.5, -1 maps to 0, 0 to 127.5 and so 128, and 1 to 255.
                row[3 * x] = roundToByte((planes[2 * N + p] + 1.f) * factor);
                row[3 * x + 1] = roundToByte((planes[N + p] + 1.f) * factor);
                row[3 * x + 2] = roundToByte((planes[p] + 1.f) * factor);
            }
        }
    });
    return image;
}

}  // namespace velkora::graph

namespace velkora {

// Returns without waiting for the new reads, though it does wait for an earlier preload to finish.
void preloadEngineNetworks(const std::vector<std::string>& networkNames) { graph::preloads().start(networkNames); }

// Waits for a running preload to end, then frees the networks that no loadNetwork call has taken.
void dropPreloadedEngineNetworks() { graph::preloads().drop(); }

}  // namespace velkora
