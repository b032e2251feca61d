#pragma once
// Stand-in resources for demos and tests: every logical name a run reads, built in
// memory, deterministically, in the real formats.
//
// The build writes the default store (small networks) with the tool into
// ${CMAKE_BINARY_DIR}/demo-store, again whenever the tool changes; tests open it as
// the program does, with a ResourceManagerFilesystem over demoStorePolicy()
// (demo_store.h). The photo that the stand-in networks find a face in: demo_photo.h.

#include <map>
#include <string>

namespace velkora::demo {

// The default store's folder below the build folder.
inline constexpr char kDemoStoreFolder[] = "demo-store";

struct DemoOptions {
    // Networks at their production channel counts (slow to build and run).
    bool fullSize = false;
};

// Logical resource name -> the bytes the store holds for it.
using ResourceSet = std::map<std::string, std::string>;

// Templates, body-shape models, library haircuts, outfits, blendshape sets, shape
// modifications and the watermark, all built on the procedural mannequin.
void addBodyResources(ResourceSet& out, const DemoOptions& options);

// Networks, gradient-boosted models with the body-shape imputer, and the landmark
// frames, mean shapes and configs that go with them.
void addNetworkResources(ResourceSet& out, const DemoOptions& options);

}  // namespace velkora::demo
