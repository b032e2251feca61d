/*
 * Owns a growable array of floats in aligned storage, without setting new elements to a value.
 * Growth moves the first size floats to fresh storage and frees the old, so pointers into a tensor
 * end there. Copying, moving and growing appends hand storage over through swap, which leaves the
 * destructor to free what was replaced.
 */
#include "velkora/inference/engine_tensor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <utility>

#include "velkora/fastops/layout.h"

namespace velkora {
namespace {

constexpr uint64_t kAlignment = 64;
constexpr uint64_t kHugePage = uint64_t(2) << 20;

float* allocateFloats(uint64_t n) noexcept {
    // The margin of one huge page keeps both roundings below from wrapping.
    if (n > (std::numeric_limits<uint64_t>::max() - kHugePage) / sizeof(float)) return nullptr;
    const uint64_t bytes = (n * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
    // aligned_alloc wants a multiple of the alignment, so 17 floats (68 bytes) take 128. Zero
    // floats still take 64 bytes, which leaves null to mean failure.
    if (bytes < 2 * kHugePage) return static_cast<float*>(std::aligned_alloc(kAlignment, bytes ? bytes : kAlignment));
    // Large tensors are written from fresh pages on every run: with huge pages that
    // is one fault per 2 MB instead of one per 4 KB.
    const uint64_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, whole);
    if (p) madvise(p, whole, MADV_HUGEPAGE);
    return static_cast<float*>(p);
}

}  // namespace

EngineTensor::~EngineTensor() { release(); }

EngineTensor::EngineTensor(const EngineTensor& other) {
    if (other.size == 0) return;
    grow(other.size);
    copyFloats(other.data, data, other.size);
    size = other.size;
}

EngineTensor& EngineTensor::operator=(const EngineTensor& other) {
    if (this != &other) {
        // The copy is complete before anything changes, so a failed allocation leaves this tensor
        // as it was.
        EngineTensor copy(other);
        swap(copy);
    }
    return *this;
}

EngineTensor::EngineTensor(EngineTensor&& other) noexcept { swap(other); }

EngineTensor& EngineTensor::operator=(EngineTensor&& other) noexcept {
    if (this != &other) {
        // Releasing first means the swap leaves the source empty instead of holding this tensor's
        // old floats.
        release();
        swap(other);
    }
    return *this;
}

void EngineTensor::grow(uint64_t newCapacity) {
    float* fresh = allocateFloats(newCapacity);
    if (!fresh) throw std::bad_alloc();
    if (data) {
        copyFloats(data, fresh, size);
        std::free(data);
    }
    data = fresh;
    capacity = newCapacity;
}

void EngineTensor::resize(uint64_t n) {
    // Capacity at least doubles, unless doubling would wrap: from 100, a resize to 120 allocates
    // 200 and one to 300 allocates 300.
    if (capacity < n) grow(std::max(n, capacity > std::numeric_limits<uint64_t>::max() / 2 ? n : 2 * capacity));
    size = n;
}

bool EngineTensor::reserve(uint64_t n) noexcept {
    if (capacity >= n) return true;
    // Takes exactly n, without doubling, and reports failure by its result with the old contents
    // intact.
    float* fresh = allocateFloats(n);
    if (!fresh) return false;
    if (data) {
        copyFloats(data, fresh, size);
        std::free(data);
    }
    data = fresh;
    capacity = n;
    return true;
}

void EngineTensor::append(const float* values, uint64_t m) {
    if (m == 0) return;
    const uint64_t needed = size + m;
    if (capacity < needed) {
        // The values may live in this tensor, so the old storage goes only after the copy.
        EngineTensor bigger;
        // The first append fits exactly; later ones leave room, so 1 float added to a full 4
        // allocates max(5, 8, 16) = 16.
        bigger.grow(size == 0 ? m : std::max<uint64_t>({needed, 2 * capacity, 16}));
        copyFloats(data, bigger.data, size);
        copyFloats(values, bigger.data + size, m);
        bigger.size = needed;
        swap(bigger);
        return;
    }
    copyFloats(values, data + size, m);
    size = needed;
}

void EngineTensor::swap(EngineTensor& other) noexcept {
    std::swap(data, other.data);
    std::swap(size, other.size);
    std::swap(capacity, other.capacity);
}

void EngineTensor::release() noexcept {
    std::free(data);
    data = nullptr;
    size = capacity = 0;
}

}  // namespace velkora
