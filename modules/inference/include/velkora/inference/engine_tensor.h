#pragma once
// The growable float array that the engine's layer operations read and write.
// Storage is 64-byte aligned so that blocked data lines up with AVX registers.

#include <cstdint>

namespace velkora {

class EngineTensor {
public:
    EngineTensor() = default;
    ~EngineTensor();
    // The copy's capacity is the source's size.
    EngineTensor(const EngineTensor& other);
    EngineTensor& operator=(const EngineTensor& other);
    EngineTensor(EngineTensor&& other) noexcept;
    EngineTensor& operator=(EngineTensor&& other) noexcept;

    // size = n; grows to max(n, 2 * capacity) keeping the contents; new elements
    // are not initialised. Throws std::bad_alloc when storage cannot be had.
    void resize(uint64_t n);
    // Allocates exactly n elements when capacity is smaller; false (nothing
    // changed) when the storage cannot be had.
    bool reserve(uint64_t n) noexcept;
    // Appends m floats: an empty tensor grows to exactly m, a non-empty one to
    // max(size + m, 2 * capacity, 16).
    void append(const float* values, uint64_t m);
    void append(const EngineTensor& other) { append(other.data, other.size); }
    void swap(EngineTensor& other) noexcept;
    // Frees the storage.
    void release() noexcept;

    float* data = nullptr;
    uint64_t size = 0;
    uint64_t capacity = 0;

private:
    void grow(uint64_t newCapacity);
};

inline void swap(EngineTensor& a, EngineTensor& b) noexcept { a.swap(b); }

}  // namespace velkora
