#pragma once
// Writing a ResourceSet as a store the program reads: through packResources, with
// the encrypted, compressing policy that the program registers.

#include <cstdint>
#include <memory>
#include <string>

#include "velkora/demo_resources/demo_resources.h"
#include "velkora/resources/resource_policy.h"

namespace velkora::demo {

// The policy of the program's store: encrypted, compressed, default key settings.
std::unique_ptr<ResourcePolicy> demoStorePolicy();

// Writes `resources` as the store in `folder`, which is created when missing. A
// folder holding anything but stored files ("res_*.bytes") is refused, so nothing
// else is ever deleted; stored files of an earlier store are replaced. Fails a check
// naming the cause (a refused name, a file that could not be written, the pack).
void writeDemoStore(const ResourceSet& resources, const std::string& folder);

// Bytes of the stored files in `folder`.
std::uint64_t storeSize(const std::string& folder);

}  // namespace velkora::demo
