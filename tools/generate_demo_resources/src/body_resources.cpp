#include "velkora/demo_resources/demo_resources.h"

namespace velkora::demo {

void addBodyResources(ResourceSet& out, const DemoOptions& options) {}

}  // namespace velkora::demo
