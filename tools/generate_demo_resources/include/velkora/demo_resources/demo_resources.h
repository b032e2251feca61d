#pragma once
// Stand-in resources for demos and tests: every logical name a run reads, built in
// memory, deterministically, in the real formats.

#include <map>
#include <string>

namespace velkora::demo {

struct DemoOptions {
    // Networks at their production channel counts (slow to build and run).
    bool fullSize = false;
};

// Logical resource name -> the bytes the store holds for it.
using ResourceSet = std::map<std::string, std::string>;

// Templates, body-shape models, library haircuts, outfits, blendshape sets, shape
// modifications and the watermark, all built on the procedural mannequin.
void addBodyResources(ResourceSet& out, const DemoOptions& options);

// Networks, gradient-boosted models and their landmark frames and configs.
void addNetworkResources(ResourceSet& out, const DemoOptions& options);

}  // namespace velkora::demo
