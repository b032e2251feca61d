#include "velkora/core/check.h"
#include "velkora/resources/resource.h"

namespace velkora {

ResourceInMemory::ResourceInMemory(std::string bytes, bool good) : bytes_(std::move(bytes)), isGood_(good) {}

ResourceInMemory::ResourceInMemory(const std::vector<std::uint8_t>& bytes, bool good)
    : bytes_(bytes.begin(), bytes.end()), isGood_(good) {}

bool ResourceInMemory::good() const { return isGood_; }

std::string ResourceInMemory::read() {
    VK_CHECK(good()) << "Could not read resource";
    std::string out;
    out.swap(bytes_);
    return out;
}

std::istream& ResourceInMemory::stream() {
    VK_CHECK(good()) << "Could not read resource";
    if (!cachedStream_) cachedStream_ = std::make_unique<std::istringstream>(bytes_);
    return *cachedStream_;
}

}  // namespace velkora
