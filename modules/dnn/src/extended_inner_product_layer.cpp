#include "extended_inner_product_layer.h"

#include <algorithm>

#include "layer_helpers.h"
#include "velkora/core/cv_error.h"
#include "velkora/core/parallel.h"
#include "velkora/dnn/fast_ops_registry.h"

namespace velkora::detail {
namespace {

using cv::dnn::MatShape;

// What both layers share: the output shape, each input seen as rows of innerSize
// values, and one attached activation.
class InnerProductBase : public cv::dnn::Layer {
public:
    explicit InnerProductBase(const cv::dnn::LayerParams& p) : cv::dnn::Layer(p) {
        numOutput_ = p.get<int>("num_output");
        axis_ = p.get<int>("axis", 1);
    }

    bool supportBackend(int backendId) override { return backendId == cv::dnn::DNN_BACKEND_OPENCV; }

    bool getMemoryShapes(const std::vector<MatShape>& inputs, int, std::vector<MatShape>& outputs,
                         std::vector<MatShape>&) const override {
        VK_CV_ASSERT(!inputs.empty(), kInnerProductFunction);
        outputs.clear();
        for (const MatShape& in : inputs) {
            const int axis = cv::dnn::normalize_axis(axis_, static_cast<int>(in.size()));
            VK_CV_ASSERT(cv::dnn::total(in, axis) == innerSize_, kInnerProductFunction);
            MatShape out(in.begin(), in.begin() + axis);
            out.push_back(numOutput_);
            outputs.push_back(out);
        }
        return false;
    }

    void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                 cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs, outputs;
        inputsArr.getMatVector(inputs);
        outputsArr.getMatVector(outputs);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const int axis = cv::dnn::normalize_axis(axis_, inputs[i].dims);
            const int outer = static_cast<int>(cv::dnn::total(cv::dnn::shape(inputs[i]), 0, axis));
            VK_CV_ASSERT(inputs[i].type() == CV_32F && inputs[i].isContinuous(), kInnerProductFunction);
            cv::Mat out = outputs[i].reshape(1, outer);
            forwardRows(inputs[i].reshape(1, outer), out);
        }
    }

    bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override {
        if (!acceptsActivation(activ_, layer)) return false;
        activ_ = layer;
        return true;
    }

protected:
    // in: outer x innerSize floats; out: outer x numOutput floats.
    virtual void forwardRows(const cv::Mat& in, cv::Mat& out) const = 0;

    int numOutput_ = 0, axis_ = 1, innerSize_ = 0;
    cv::Ptr<cv::dnn::ActivationLayer> activ_;
};

// Weights kept as 8- or 16-bit codes: the range is folded in once per output
// through the input sum instead of decoding the weights.
class QuantisedInnerProductLayer : public InnerProductBase {
public:
    explicit QuantisedInnerProductLayer(const cv::dnn::LayerParams& p) : InnerProductBase(p) {
        const bool bias = p.get<bool>("bias_term", true);
        reluSlope_ = p.get<float>("relu_slope", -1.0f);
        dataFormat_ = p.get<int>("data_format", 0);
        VK_CV_ASSERT_TEXT(1 <= blobs.size() && blobs.size() <= 3, "1 <= blobs.size() && blobs.size() <= 3",
                          kInnerProductFunction);
        VK_CV_ASSERT_TEXT(!bias || ((blobs.size() == 2 || blobs.size() == 3) &&
                                    (size_t)numOutput_ == blobs[1].total()),
                          "!bias || ((blobs.size() == 2 || blobs.size() == 3) && (size_t)numOutput == "
                          "blobs[1].total())",
                          kInnerProductFunction);
        // The range is blob 2; without it the bias would be read as the range.
        VK_CV_ASSERT(blobs.size() == 3 && blobs[2].type() == CV_32FC1 && blobs[2].total() >= 2,
                     kInnerProductFunction);
        const cv::Mat& codes = blobs[0];
        VK_CV_ASSERT(codes.type() == (dataFormat_ == 2 ? CV_8UC1 : CV_16UC1), kInnerProductFunction);
        VK_CV_ASSERT(numOutput_ > 0 && codes.total() % static_cast<std::size_t>(numOutput_) == 0,
                     kInnerProductFunction);
        innerSize_ = static_cast<int>(codes.total() / static_cast<std::size_t>(numOutput_));
        VK_CV_ASSERT(innerSize_ > 0, kInnerProductFunction);
        quantRange_ = blobs[2].ptr<float>();
        if (bias) {
            VK_CV_ASSERT(blobs[1].type() == CV_32FC1, kInnerProductFunction);
            bias_.assign(blobs[1].ptr<float>(), blobs[1].ptr<float>() + numOutput_);
        } else {
            bias_.assign(static_cast<std::size_t>(numOutput_), 0.0f);
        }
        // Rows padded with zero codes to a multiple of 8 for the kernel.
        rowLength_ = (innerSize_ + 7) / 8 * 8;
        weights_ = cv::Mat::zeros(numOutput_, rowLength_, codes.type());
        codes.reshape(1, numOutput_).copyTo(weights_.colRange(0, innerSize_));
    }

    void forwardRows(const cv::Mat& in, cv::Mat& out) const override {
        VK_CV_ASSERT_TEXT(in.rows == 1, "srcMat.rows == 1", kInnerProductFunction);
        run(in.ptr<float>(), out.ptr<float>());
    }

private:
    void run(const float* in, float* out) const {
        const float lo = quantRange_[0], hi = quantRange_[1];
        const float step = (hi - lo) / (dataFormat_ == 2 ? 256.0f : 65536.0f);
        std::vector<float> vec(static_cast<std::size_t>(rowLength_), 0.0f);
        double sum = 0.0;
        for (int j = 0; j < innerSize_; ++j) {
            vec[j] = in[j];
            sum += in[j];
        }
        if (dataFormat_ == 2) {
            requireFastInnerProductKernel(kInnerProductFunction)(
                out, weights_.ptr<std::uint8_t>(), vec.data(), static_cast<std::size_t>(numOutput_),
                static_cast<std::size_t>(rowLength_));
        } else {
            for (int r = 0; r < numOutput_; ++r) {
                const std::uint16_t* codes = weights_.ptr<std::uint16_t>(r);
                double acc = 0.0;
                for (int j = 0; j < innerSize_; ++j) acc += static_cast<float>(codes[j]) * vec[j];
                out[r] = static_cast<float>(acc);
            }
        }
        for (int r = 0; r < numOutput_; ++r)
            out[r] = static_cast<float>(static_cast<double>(step * out[r]) + static_cast<double>(lo) * sum +
                                        bias_[r]);
        if (reluSlope_ >= 0.0f) applyLeakySlope(out, static_cast<std::size_t>(numOutput_), reluSlope_);
        if (activ_) activ_->forwardSlice(out, out, 1, 1, 0, numOutput_);
    }

    int dataFormat_ = 0, rowLength_ = 0;
    float reluSlope_ = -1.0f;
    const float* quantRange_ = nullptr;
    std::vector<float> bias_;
    cv::Mat weights_;
};

// Float weights: the library's product, on at most kMaxStripes stripes whatever the
// library's thread count. The library's layer takes its stripe count from the thread
// count and offers no other, so the outputs are cut into kMaxStripes slices, each the
// library's own layer over its rows of the weights; the slices run on one parallel loop
// of that many stripes, inside which the library runs each slice's loop on the calling
// thread. The leaky slope and an attached activation follow on each slice, in that order.
class CappedInnerProductLayer : public InnerProductBase {
public:
    static constexpr int kMaxStripes = 4;

    explicit CappedInnerProductLayer(const cv::dnn::LayerParams& p) : InnerProductBase(p) {
        const bool bias = p.get<bool>("bias_term", true);
        reluSlope_ = p.get<float>("relu_slope", -1.0f);
        VK_CV_ASSERT_TEXT(1 <= blobs.size() && blobs.size() <= 2, "1 <= blobs.size() && blobs.size() <= 3",
                          kInnerProductFunction);
        VK_CV_ASSERT_TEXT(!bias || (blobs.size() == 2 && (size_t)numOutput_ == blobs[1].total()),
                          "!bias || ((blobs.size() == 2 || blobs.size() == 3) && (size_t)numOutput == "
                          "blobs[1].total())",
                          kInnerProductFunction);
        VK_CV_ASSERT(numOutput_ > 0 && blobs[0].total() % static_cast<std::size_t>(numOutput_) == 0,
                     kInnerProductFunction);
        innerSize_ = static_cast<int>(blobs[0].total() / static_cast<std::size_t>(numOutput_));
        const cv::Mat weights = blobs[0].reshape(1, numOutput_);
        const int slices = std::min(kMaxStripes, numOutput_);
        for (int s = 0; s < slices; ++s) {
            const int first = s * numOutput_ / slices, last = (s + 1) * numOutput_ / slices;
            cv::dnn::LayerParams sp = p;
            sp.set("num_output", last - first);
            sp.set("axis", 1);
            sp.blobs = {weights.rowRange(first, last).clone()};
            if (bias) sp.blobs.push_back(blobs[1].reshape(1, 1).colRange(first, last).clone());
            slices_.push_back({first, last, cv::dnn::InnerProductLayer::create(sp)});
        }
    }

    void forwardRows(const cv::Mat& in, cv::Mat& out) const override {
        const int stripes = std::max(1, std::min(cv::getNumThreads(), kMaxStripes));
        const int slices = static_cast<int>(slices_.size());
        parallelFor(
            cv::Range(0, slices),
            [&](const cv::Range& range) {
                for (int s = range.start; s < range.end; ++s) runSlice(slices_[static_cast<std::size_t>(s)], in, out);
            },
            stripes);
    }

private:
    struct Slice {
        int first, last;  // outputs it computes
        cv::Ptr<cv::dnn::Layer> layer;
    };

    void runSlice(const Slice& slice, const cv::Mat& in, cv::Mat& out) const {
        const int width = slice.last - slice.first;
        std::vector<cv::Mat> inputs{in}, outputs{cv::Mat(in.rows, width, CV_32F)}, internals;
        slice.layer->forward(inputs, outputs, internals);
        for (int r = 0; r < in.rows; ++r) {
            float* values = out.ptr<float>(r) + slice.first;
            std::copy_n(outputs[0].ptr<float>(r), width, values);
            if (reluSlope_ >= 0.0f) applyLeakySlope(values, static_cast<std::size_t>(width), reluSlope_);
            if (activ_) activ_->forwardSlice(values, values, 1, 1, slice.first, slice.last);
        }
    }

    float reluSlope_ = -1.0f;
    std::vector<Slice> slices_;
};

}  // namespace

cv::Ptr<cv::dnn::Layer> createExtendedInnerProduct(cv::dnn::LayerParams& params) {
    const int format = params.get<int>("data_format", 0);
    if (kernelModeFor(params) && format >= 2) return cv::makePtr<QuantisedInnerProductLayer>(params);
    VK_CV_ASSERT_TEXT(format == 0, "wformat == 0", kInnerProductFunction);
    VK_CV_ASSERT_TEXT(1 <= params.blobs.size() && params.blobs.size() <= 3,
                      "1 <= blobs.size() && blobs.size() <= 3", kInnerProductFunction);
    // A third blob is a quantisation range, which plain weights do not use.
    cv::dnn::LayerParams p = params;
    if (p.blobs.size() == 3) p.blobs.resize(2);
    return cv::makePtr<CappedInnerProductLayer>(p);
}

}  // namespace velkora::detail
