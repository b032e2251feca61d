/*
 * Builds the convolution layers that can run on the registered fast kernel, and plain library
 * layers where kernel mode does not apply. The kernel-mode layer checks its blobs when
 * constructed, then finalize works out pads and bias for the actual input shape and decides
 * whether the kernel would produce the shape the library expects. If not, it builds a library
 * layer that forward uses instead. Activations and scale layers that follow may be merged in
 * through setActivation and tryFuse, which must keep the weights, the padded bias and the library
 * layer consistent with each other.
 */
#include "extended_convolution_layer.h"

#include <algorithm>

#include "layer_helpers.h"
#include "velkora/core/cv_error.h"
#include "velkora/dnn/fast_ops_registry.h"

namespace velkora::detail {
namespace {

using cv::dnn::MatShape;

struct Geometry {
    int kernelH = 0, kernelW = 0, strideH = 1, strideW = 1, padH = 0, padW = 0;
    int dilationH = 1, dilationW = 1;
    std::string padMode;
    bool asymmetricPads = false;
};

// Reads one element of a parameter, clamping the index to the last one, so a single value serves
// both axes: stride 2 gives 2 and 2, while kernel_size (3, 5) gives height 3 and width 5.
int intAt(const cv::dnn::LayerParams& p, const char* key, int index, int fallback) {
    if (!p.has(key)) return fallback;
    const cv::dnn::DictValue& v = p.get(key);
    return v.get<int>(std::min(index, v.size() - 1));
}

// A pair of keys ("kernel_h", "kernel_w") or one key for both, as Caffe-style records hold them.
void pairParam(const cv::dnn::LayerParams& p, const char* both, const char* h, const char* w,
               int fallback, int& outH, int& outW) {
    // The combined key wins when both forms are present.
    if (p.has(both)) {
        outH = intAt(p, both, 0, fallback);
        outW = intAt(p, both, 1, fallback);
    } else {
        outH = intAt(p, h, 0, fallback);
        outW = intAt(p, w, 0, fallback);
    }
}

Geometry readGeometry(const cv::dnn::LayerParams& p) {
    Geometry g;
    pairParam(p, "kernel_size", "kernel_h", "kernel_w", 0, g.kernelH, g.kernelW);
    pairParam(p, "stride", "stride_h", "stride_w", 1, g.strideH, g.strideW);
    pairParam(p, "pad", "pad_h", "pad_w", 0, g.padH, g.padW);
    pairParam(p, "dilation", "dilation_h", "dilation_w", 1, g.dilationH, g.dilationW);
    g.padMode = p.get<cv::String>("pad_mode", "");
    // Only the presence of these keys is recorded, not their values; it is enough to make finalize
    // choose the library layer, which gets the full parameters.
    g.asymmetricPads = p.has("pad_t") || p.has("pad_b") || p.has("pad_l") || p.has("pad_r") || p.has("pads");
    // A missing kernel size arrives here as the fallback 0 and is refused.
    VK_CV_ASSERT(g.kernelH > 0 && g.kernelW > 0 && g.strideH > 0 && g.strideW > 0 && g.padH >= 0 &&
                     g.padW >= 0 && g.dilationH > 0 && g.dilationW > 0,
                 kConvFunction);
    return g;
}

// The library's output size for one axis, and the leading pad it uses.
int outputSize(int in, int kernel, int stride, int pad, int dilation, const std::string& mode, int& lead) {
    // The span a dilated kernel covers: size 3 with dilation 2 reaches over 5 elements.
    const int extent = dilation * (kernel - 1) + 1;
    if (mode == "SAME") {
        const int out = (in + stride - 1) / stride;
        // Half of the total padding goes in front, rounded down, so an odd element falls at the
        // end. For input 8, kernel 3, stride 2 the output is 4, the total is 3 * 2 + 3 - 8 = 1 and
        // the lead is 0.
        lead = std::max(0, (out - 1) * stride + extent - in) / 2;
        return out;
    }
    if (mode == "VALID") {
        lead = 0;
        return (in - extent) / stride + 1;
    }
    lead = pad;
    return (in + 2 * pad - extent) / stride + 1;
}

int expectedType(int format) { return format == 2 ? CV_8UC1 : format == 3 ? CV_16UC1 : CV_32FC1; }

class ExtendedConvolutionLayer : public cv::dnn::Layer {
public:
    explicit ExtendedConvolutionLayer(const cv::dnn::LayerParams& p) : cv::dnn::Layer(p), params_(p) {
        geometry_ = readGeometry(p);
        reluSlope_ = p.get<float>("relu_slope", -1.0f);
        dataFormat_ = p.get<int>("data_format", 0);
        blockLength_ = p.get<int>("xbl", 0);
        VK_CV_ASSERT_TEXT(blobs.size() >= 1 && blobs.size() <= 4, "blobs.size() >= 1 && blobs.size() <= 4",
                          kConvFunction);
        const cv::Mat& w = blobs[0];
        VK_CV_ASSERT(dataFormat_ >= 0 && dataFormat_ <= 3, kConvFunction);
        VK_CV_ASSERT(w.dims == 4 && w.size[0] > 0 && w.type() == expectedType(dataFormat_), kConvFunction);
        VK_CV_ASSERT(w.size[2] == geometry_.kernelH && w.size[3] == geometry_.kernelW, kConvFunction);
        outChannels_ = w.size[0];
        VK_CV_ASSERT(p.get<int>("num_output", outChannels_) == outChannels_, kConvFunction);
        // The kernel reads formats 1 to 3 packed only.
        VK_CV_ASSERT(dataFormat_ == 0 || blockLength_ > 0, kConvFunction);
        // Packed rows are interleaved in groups of 8, so a partial group cannot be represented.
        VK_CV_ASSERT(blockLength_ >= 0 && (blockLength_ == 0 || outChannels_ % 8 == 0), kConvFunction);
        const std::size_t n = blobs.size();
        // Blobs are told apart by position and count. With coded weights the range is last, so
        // three blobs mean weights, bias, range and four put the scale before the range. With
        // float weights a scale, if there is one, is last.
        if (dataFormat_ >= 2) {
            VK_CV_ASSERT(n >= 3, kConvFunction);  // weights, bias, [scale,] range
            VK_CV_ASSERT(blobs[n - 1].type() == CV_32FC1 && blobs[n - 1].total() >= 2, kConvFunction);
            quantRange_ = blobs[n - 1].ptr<float>();
            if (n > 3) channelScale_ = checkedChannelBlob(blobs[n - 2]);
        } else if (n > 2) {
            channelScale_ = checkedChannelBlob(blobs[n - 1]);
        }
        // Called for its check alone; finalize later copies outChannels_ floats from this blob.
        if (n >= 2) checkedChannelBlob(blobs[1]);
    }

    bool supportBackend(int backendId) override { return backendId == cv::dnn::DNN_BACKEND_OPENCV; }

    bool getMemoryShapes(const std::vector<MatShape>& inputs, int, std::vector<MatShape>& outputs,
                         std::vector<MatShape>&) const override {
        VK_CV_ASSERT(inputs.size() == 1 && inputs[0].size() == 4, kConvFunction);
        const MatShape& in = inputs[0];
        // The weights hold the input channels of one group, so the input must be a whole multiple
        // of that; the quotient is the group count that forward computes.
        VK_CV_ASSERT(in[1] % blobs[0].size[1] == 0, kConvFunction);
        int lead = 0;
        const int outH = outputSize(in[2], geometry_.kernelH, geometry_.strideH, geometry_.padH,
                                    geometry_.dilationH, geometry_.padMode, lead);
        const int outW = outputSize(in[3], geometry_.kernelW, geometry_.strideW, geometry_.padW,
                                    geometry_.dilationW, geometry_.padMode, lead);
        VK_CV_ASSERT(outH > 0 && outW > 0, kConvFunction);
        outputs.assign(1, MatShape{in[0], outChannels_, outH, outW});
        // False tells the library that the output may not share memory with the input.
        return false;
    }

    void finalize(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr) override {
        std::vector<cv::Mat> inputs, outputs;
        inputsArr.getMatVector(inputs);
        outputsArr.getMatVector(outputs);
        const cv::Mat& in = inputs[0];
        // Called for the leading pad it stores in padH_; the returned size is not needed, as the
        // output blobs are already allocated.
        outputSize(in.size[2], geometry_.kernelH, geometry_.strideH, geometry_.padH, geometry_.dilationH,
                   geometry_.padMode, padH_);
        outputSize(in.size[3], geometry_.kernelW, geometry_.strideW, geometry_.padW, geometry_.dilationW,
                   geometry_.padMode, padW_);
        // Explicit pads (an empty mode) and "SAME" give 0, any other mode gives 1.
        padModeCode_ = !geometry_.padMode.empty() && geometry_.padMode != "SAME" ? 1 : 0;

        bias_.assign(static_cast<std::size_t>(outChannels_) + 2, 0.0f);
        if (blobs.size() >= 2) std::copy_n(blobs[1].ptr<float>(), outChannels_, bias_.begin());
        // Two extra entries repeat the last channel: with 8 channels, entries 8 and 9 equal entry
        // 7. The slopes in forward are padded to the same length.
        bias_[outChannels_] = bias_[outChannels_ + 1] = bias_[outChannels_ - 1];

        // The kernel sizes its output from the pad-mode code alone; where that differs
        // from the library's shape the kernel would write past the blob.
        const int h = in.size[2], w = in.size[3];
        // In valid mode, height 7 with kernel 3 and stride 2 gives 5 / 2 = 2 rows here, but (7 -
        // 3) / 2 + 1 = 3 by the library's formula, so the library layer is used. With height 8
        // both give 3.
        const int kernelOutH = padModeCode_ == 1 ? (h - geometry_.kernelH + 1) / geometry_.strideH
                                                 : (h - 1) / geometry_.strideH + 1;
        const int kernelOutW = padModeCode_ == 1 ? (w - geometry_.kernelW + 1) / geometry_.strideW
                                                 : (w - 1) / geometry_.strideW + 1;
        const bool fits = !geometry_.asymmetricPads && kernelOutH == outputs[0].size[2] &&
                          kernelOutW == outputs[0].size[3];
        // The choice depends on the input shape, so an earlier one is dropped and made again on
        // each finalize.
        fallback_.release();
        if (!fits) {
            // The library layer takes plain float rows, so the other formats have no way out and
            // must fail here.
            VK_CV_ASSERT_TEXT(dataFormat_ == 0, "kernel output size differs from the layer's output",
                              kConvFunction);
            fallback_ = libraryLayer();
            fallback_->finalize(inputsArr, outputsArr);
        }
    }

    void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                 cv::OutputArrayOfArrays internalsArr) override {
        // The checks below bind the kernel path only; the library layer handles batches, groups
        // and dilation itself.
        if (fallback_) {
            fallback_->forward(inputsArr, outputsArr, internalsArr);
            return;
        }
        std::vector<cv::Mat> inputs, outputs;
        inputsArr.getMatVector(inputs);
        outputsArr.getMatVector(outputs);
        const cv::Mat& in = inputs[0];
        cv::Mat& out = outputs[0];
        VK_CV_ASSERT(in.type() == CV_32F && in.isContinuous() && out.isContinuous(), kConvFunction);
        const int groups = in.size[1] / blobs[0].size[1];
        VK_CV_ASSERT_TEXT(in.size[0] == 1, "!(new_mode && input.size[0] != 1)", kConvFunction);
        VK_CV_ASSERT_TEXT(geometry_.dilationH * geometry_.dilationW == 1 && groups == 1 && dataFormat_ >= 0,
                          "dilation.area() == 1 && ngroups == 1 && input.size[0] == 1 && wformat >= 0",
                          kConvFunction);

        std::vector<float> slopes;
        // A slope of 0 is an ordinary ReLU, so "none" has to be negative. With no slopes at all
        // the kernel gets a null pointer, which it treats as identity.
        if (reluSlope_ >= 0.0f) slopes.assign(bias_.size(), reluSlope_);
        bool activationInKernel = false;
        if (auto relu = activ_.dynamicCast<cv::dnn::ReLULayer>()) {
            slopes.assign(bias_.size(), relu->negativeSlope);
            activationInKernel = true;
        } else if (auto prelu = activ_.dynamicCast<cv::dnn::ChannelsPReLULayer>()) {
            const cv::Mat& s = prelu->blobs.at(0);
            VK_CV_ASSERT(s.type() == CV_32F && static_cast<int>(s.total()) == outChannels_, kConvFunction);
            // One slope per channel, then the last one twice more, as in bias_.
            slopes.assign(s.ptr<float>(), s.ptr<float>() + outChannels_);
            slopes.push_back(slopes.back());
            slopes.push_back(slopes.back());
            activationInKernel = true;
        }

        // The epilogue holds bare pointers into `slopes` and bias_, so both must outlive the
        // kernel call and must not be resized after this point.
        const ConvKernelOutputParams epilogue{slopes.empty() ? nullptr : slopes.data(), bias_.data(),
                                              channelScale_, 0};
        const ConvKernelBlocking blocking{8 * geometry_.kernelW * geometry_.kernelH, blockLength_};
        const auto size = [](int v) { return static_cast<std::size_t>(v); };
        // The kernel is fetched on each run, and this raises an error if it was unregistered after
        // the layer was built. Sizes go in as width before height, the reverse of the blob's own
        // order.
        requireFastConvolutionKernel(kConvFunction)(
            out.ptr<float>(), in.ptr<float>(), blobs[0].data, size(in.size[3]), size(in.size[2]),
            size(in.size[1]), size(outChannels_), size(geometry_.kernelW), size(geometry_.kernelH),
            size(padW_), size(padH_), padModeCode_, size(geometry_.strideW), size(geometry_.strideH),
            &epilogue, dataFormat_, quantRange_, blockLength_ > 0 ? &blocking : nullptr);
        // Any other activation runs in place over the kernel's output. The batch is known to be 1
        // here, so total / outChannels_ is the size of one plane.
        if (activ_ && !activationInKernel) {
            const std::size_t plane = out.total() / static_cast<std::size_t>(outChannels_);
            activ_->forwardSlice(out.ptr<float>(), out.ptr<float>(), static_cast<int>(plane), plane, 0,
                                 outChannels_);
        }
    }

    bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override {
        if (!acceptsActivation(activ_, layer)) return false;
        activ_ = layer;
        // A library layer built earlier needs the activation now; one built later receives it in
        // libraryLayer.
        if (fallback_) fallback_->setActivation(layer);
        return true;
    }

    // Folds a following scale and shift into plain weights only: packed and coded
    // weights cannot take it, and neither can an output that a ReLU already bent.
    bool tryFuse(cv::Ptr<cv::dnn::Layer>& top) override {
        // An existing library layer holds its own copy of the weights and would miss the change,
        // so fusing is refused once there is one.
        if (dataFormat_ != 0 || reluSlope_ >= 0.0f || activ_ || fallback_) return false;
        cv::Mat scale, shift;
        top->getScaleShift(scale, shift);
        if (scale.empty() && shift.empty()) return false;
        // An empty matrix means that part is absent. Otherwise one float per output channel is
        // required, so a single shared value is not fused.
        const auto fits = [&](const cv::Mat& m) {
            return m.empty() || (m.type() == CV_32F && static_cast<int>(m.total()) == outChannels_);
        };
        if (!fits(scale) || !fits(shift)) return false;
        // The net's own record shares blob 0; fold into a copy.
        blobs[0] = blobs[0].clone();
        // A layer without a bias gets a zero one, so that the shift has somewhere to go.
        if (blobs.size() < 2) blobs.push_back(cv::Mat::zeros(1, outChannels_, CV_32F));
        blobs[1] = blobs[1].clone();
        const std::size_t row = blobs[0].total() / static_cast<std::size_t>(outChannels_);
        float* w = blobs[0].ptr<float>();
        float* b = blobs[1].ptr<float>();
        for (int i = 0; i < outChannels_; ++i) {
            const float s = scale.empty() ? 1.0f : scale.ptr<float>()[i];
            for (std::size_t k = 0; k < row; ++k) w[i * row + k] *= s;
            // From s * (w * x + b) + t = (s * w) * x + (s * b + t): a bias of 2 with scale 3 and
            // shift 1 becomes 7.
            b[i] = b[i] * s + (shift.empty() ? 0.0f : shift.ptr<float>()[i]);
        }
        params_.blobs = blobs;
        // The kernel reads bias_, not the blob, so it must be refreshed along with its padding.
        // Its length is set in finalize, which therefore has to run before a fusion.
        std::copy_n(b, outChannels_, bias_.begin());
        bias_[outChannels_] = bias_[outChannels_ + 1] = bias_[outChannels_ - 1];
        return true;
    }

private:
    // Requires at least outChannels_ floats and returns a pointer into the blob's own data, not a
    // copy.
    const float* checkedChannelBlob(const cv::Mat& m) const {
        VK_CV_ASSERT(m.type() == CV_32FC1 && static_cast<int>(m.total()) >= outChannels_, kConvFunction);
        return m.ptr<float>();
    }

    // The library's own convolution over plain weights with the channel scale folded in.
    cv::Ptr<cv::dnn::Layer> libraryLayer() const {
        cv::dnn::LayerParams p = params_;
        cv::Mat w = blobs[0].clone();
        if (channelScale_) {
            // Elements per output channel: input channels x kernel height x kernel width.
            const std::size_t row = w.total() / static_cast<std::size_t>(outChannels_);
            for (int i = 0; i < outChannels_; ++i)
                for (std::size_t k = 0; k < row; ++k) w.ptr<float>()[i * row + k] *= channelScale_[i];
        }
        // The library's convolution takes weights and an optional bias only, which is why the
        // scale had to be multiplied in. The bias is passed on unscaled.
        p.blobs = {w};
        if (blobs.size() >= 2) p.blobs.push_back(blobs[1]);
        p.set("bias_term", blobs.size() >= 2);
        cv::Ptr<cv::dnn::Layer> layer = cv::dnn::ConvolutionLayer::create(p);
        if (activ_) layer->setActivation(activ_);
        return activ_ ? layer : withLeakySlope(layer, reluSlope_);
    }

    cv::dnn::LayerParams params_;
    Geometry geometry_;
    float reluSlope_ = -1.0f;
    int dataFormat_ = 0;
    int blockLength_ = 0;
    int outChannels_ = 0;
    // This and quantRange_ point into matrices held in `blobs`, which must stay in place while the
    // layer lives. tryFuse replaces blobs 0 and 1 only, so neither pointer is left dangling.
    const float* channelScale_ = nullptr;
    const float* quantRange_ = nullptr;
    std::vector<float> bias_;
    // Valid for the input shape of the last finalize.
    int padH_ = 0, padW_ = 0, padModeCode_ = 0;
    cv::Ptr<cv::dnn::ActivationLayer> activ_;
    // When set, forward hands the whole computation to it.
    cv::Ptr<cv::dnn::Layer> fallback_;
};

}  // namespace

cv::Ptr<cv::dnn::Layer> createExtendedConvolution(cv::dnn::LayerParams& params) {
    if (kernelModeFor(params)) return cv::makePtr<ExtendedConvolutionLayer>(params);
    // Outside kernel mode the reader left plain float32 weights and a bias at most.
    const int format = params.get<int>("data_format", 0);
    // Coded weights, or a scale blob left in the record, would be misread by the library's layer,
    // so they are refused before it is created.
    VK_CV_ASSERT_TEXT(format == 0 && params.blobs.size() <= 2,
                      "outside kernel mode only plain weights and a bias reach the layer", kConvFunction);
    return withLeakySlope(cv::dnn::ConvolutionLayer::create(params), params.get<float>("relu_slope", -1.0f));
}

cv::Ptr<cv::dnn::Layer> createExtendedDeconvolution(cv::dnn::LayerParams& params) {
    VK_CV_ASSERT_TEXT(params.blobs.size() >= 1 && params.blobs.size() <= 4,
                      "blobs.size() >= 1 && blobs.size() <= 4", kConvFunction);
    cv::dnn::LayerParams p = params;
    // Up to four blobs are accepted, but only weights and bias are passed on. Trimming the copy
    // leaves the caller's parameters unchanged.
    if (p.blobs.size() > 2) p.blobs.resize(2);
    return cv::dnn::DeconvolutionLayer::create(p);
}

}  // namespace velkora::detail
