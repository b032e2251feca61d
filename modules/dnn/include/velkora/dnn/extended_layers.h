#pragma once
// The convolution ("Convolution") and fully connected ("InnerProduct") layers with
// built-in leaky ReLU, packed and quantised weights and the kernel mode.

namespace velkora {

// Registers both, and "Deconvolution" with the same relaxed blob count, with
// cv::dnn::LayerFactory once per process. Layers not allowed kernel mode are the
// library's own, so other importers are unaffected.
void registerExtendedLayers();

}  // namespace velkora
