#include "velkora/dnn/extended_layers.h"

#include <mutex>

#include "extended_convolution_layer.h"
#include "extended_inner_product_layer.h"

namespace velkora {

void registerExtendedLayers() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer("Convolution", &detail::createExtendedConvolution);
        cv::dnn::LayerFactory::registerLayer("Deconvolution", &detail::createExtendedDeconvolution);
        cv::dnn::LayerFactory::registerLayer("InnerProduct", &detail::createExtendedInnerProduct);
    });
}

}  // namespace velkora
