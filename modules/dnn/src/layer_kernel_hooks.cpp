#include "velkora/dnn/layer_kernel_hooks.h"

namespace velkora {
namespace {
LayerKernelHooks installedHooks;
}

void setLayerKernelHooks(const LayerKernelHooks& hooks) {
    // Half a registration would let a layer call a null kernel.
    if (!hooks.convolution || !hooks.innerProductU8)
        installedHooks = LayerKernelHooks{};
    else
        installedHooks = hooks;
}

bool layerKernelsOn() { return installedHooks.convolution && installedHooks.innerProductU8; }

const LayerKernelHooks& layerKernelHooks() { return installedHooks; }

}  // namespace velkora
