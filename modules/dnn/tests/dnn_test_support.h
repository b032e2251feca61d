#pragma once
// Fixtures shared by the network tests: small records with deterministic weights.
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "velkora/dnn/fast_ops_registry.h"
#include "velkora/dnn/net_description.h"

namespace velkora::testing {

// Registers the two kernels for the scope (as on a processor with AVX), or none
// when they are null, and restores the previous registration.
class ScopedKernels {
public:
    ScopedKernels(FastConvolutionKernel conv, FastInnerProductKernel innerProduct)
        : conv_(fastConvolutionKernel), innerProduct_(fastInnerProductKernel) {
        detail::setFastOps(conv, innerProduct, true);
    }
    ~ScopedKernels() { detail::setFastOps(conv_, innerProduct_, true); }

private:
    FastConvolutionKernel conv_;
    FastInnerProductKernel innerProduct_;
};

// Kernels that must never run; enough for the reader to see kernels as present.
inline void unusedConv(float*, const float*, const void*, size_t, size_t, size_t, size_t, size_t, size_t,
                       size_t, size_t, int32_t, size_t, size_t, const ConvKernelOutputParams*, int32_t,
                       const float*, const ConvKernelBlocking*) {
    std::abort();
}
inline void unusedInnerProduct(float*, const std::uint8_t*, const float*, size_t, size_t) { std::abort(); }
struct KernelsOn : ScopedKernels {
    KernelsOn() : ScopedKernels(&unusedConv, &unusedInnerProduct) {}
};
struct KernelsOff : ScopedKernels {
    KernelsOff() : ScopedKernels(nullptr, nullptr) {}
};

inline NetLayerRecord inputRecord() {
    NetLayerRecord r;
    r.id = 0;
    r.name = "_input";
    r.type = "__NetInputLayer__";
    return r;
}

// A layer with one input pin from (from, 0).
inline NetLayerRecord layerRecord(int id, const std::string& name, const std::string& type,
                                  cv::dnn::LayerParams params, int from) {
    NetLayerRecord r;
    r.id = id;
    r.name = name;
    r.type = type;
    r.params = std::move(params);
    r.inputs = {{from, 0}};
    r.inputLayers = {from};
    return r;
}

// A float32 (rows x cols) or n-dimensional blob holding 0, 1, 2, ... times `step`.
inline cv::Mat rampBlob(const std::vector<int>& sizes, int type = CV_32F, double step = 1.0,
                        double offset = 0.0) {
    cv::Mat m(static_cast<int>(sizes.size()), sizes.data(), type);
    cv::Mat flat = m.reshape(1, 1);
    for (int i = 0; i < static_cast<int>(m.total()); ++i) {
        const double v = offset + step * i;
        switch (m.depth()) {
        case CV_8U: flat.at<std::uint8_t>(i) = cv::saturate_cast<std::uint8_t>(v); break;
        case CV_16U: flat.at<std::uint16_t>(i) = cv::saturate_cast<std::uint16_t>(v); break;
        default: flat.at<float>(i) = static_cast<float>(v);
        }
    }
    return m;
}

inline NetDescription oneLayerNet(NetLayerRecord layer) {
    NetDescription d;
    d.inputNames = {"data"};
    d.inputLayer = inputRecord();
    d.layers = {std::move(layer)};
    return d;
}

}  // namespace velkora::testing
