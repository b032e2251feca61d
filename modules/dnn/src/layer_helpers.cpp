#include "layer_helpers.h"

#include "velkora/dnn/fast_ops_registry.h"
#include "velkora/dnn/net_description.h"

namespace velkora::detail {

bool kernelModeFor(const cv::dnn::LayerParams& params) {
    return externalKernelsOff == 0 && params.get<bool>(kKernelModeAllowedKey, false);
}

bool acceptsActivation(const cv::Ptr<cv::dnn::ActivationLayer>& attached,
                       const cv::Ptr<cv::dnn::ActivationLayer>& offered) {
    return attached.empty() && !offered.empty() && offered.dynamicCast<cv::dnn::BatchNormLayer>().empty();
}

void applyLeakySlope(float* data, std::size_t n, float slope) {
    for (std::size_t i = 0; i < n; ++i)
        if (!(data[i] > 0.0f)) data[i] *= slope;
}

namespace {

class LeakySlopeLayer : public cv::dnn::Layer {
public:
    LeakySlopeLayer(cv::Ptr<cv::dnn::Layer> inner, float slope) : inner_(std::move(inner)), slope_(slope) {
        name = inner_->name;
        type = inner_->type;
        blobs = inner_->blobs;
    }

    bool supportBackend(int backendId) override { return backendId == cv::dnn::DNN_BACKEND_OPENCV; }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& internals) const override {
        return inner_->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
    }

    void finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) override {
        inner_->finalize(inputs, outputs);
    }

    void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                 cv::OutputArrayOfArrays internals) override {
        inner_->forward(inputs, outputs, internals);
        if (activated_) return;
        std::vector<cv::Mat> outs;
        outputs.getMatVector(outs);
        for (cv::Mat& m : outs) applyLeakySlope(m.ptr<float>(), m.total(), slope_);
    }

    bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override {
        activated_ = inner_->setActivation(layer) && !layer.empty();
        return activated_;
    }

    bool tryFuse(cv::Ptr<cv::dnn::Layer>&) override { return false; }

    int64 getFLOPS(const std::vector<cv::dnn::MatShape>& inputs,
                   const std::vector<cv::dnn::MatShape>& outputs) const override {
        return inner_->getFLOPS(inputs, outputs);
    }

private:
    cv::Ptr<cv::dnn::Layer> inner_;
    float slope_;
    bool activated_ = false;
};

}  // namespace

cv::Ptr<cv::dnn::Layer> withLeakySlope(cv::Ptr<cv::dnn::Layer> inner, float slope) {
    if (slope < 0.0f) return inner;
    return cv::makePtr<LeakySlopeLayer>(std::move(inner), slope);
}

}  // namespace velkora::detail
