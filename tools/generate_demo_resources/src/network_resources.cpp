#include "velkora/demo_resources/demo_resources.h"

namespace velkora::demo {

void addNetworkResources(ResourceSet& out, const DemoOptions& options) {}

}  // namespace velkora::demo
