#include "velkora/dnn/extended_layers.h"

namespace velkora {
void registerExtendedLayers() {}
}  // namespace velkora
