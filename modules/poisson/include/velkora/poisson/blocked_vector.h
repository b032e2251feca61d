#pragma once
// A growable array whose elements never move: per-node data can hand out
// pointers that stay valid while the data grows.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "velkora/poisson/poisson_error.h"

namespace velkora::poisson {

template <typename T>
class BlockedVector {
public:
    static constexpr size_t kBlockSize = 1024;

    explicit BlockedVector(const T& defaultValue = T()) : default_(defaultValue) {
        blocks_.reserve(10);
    }
    BlockedVector(BlockedVector&&) noexcept = default;
    BlockedVector& operator=(BlockedVector&&) noexcept = default;
    BlockedVector(const BlockedVector& other) : default_(other.default_), size_(other.size_) {
        blocks_.reserve(other.blocks_.capacity());
        for (const auto& b : other.blocks_) {
            blocks_.emplace_back(new T[kBlockSize]);
            std::copy(b.get(), b.get() + kBlockSize, blocks_.back().get());
        }
    }

    size_t size() const { return size_; }
    size_t blockCount() const { return blocks_.size(); }
    T& operator[](size_t i) { return blocks_[i / kBlockSize][i % kBlockSize]; }
    const T& operator[](size_t i) const { return blocks_[i / kBlockSize][i % kBlockSize]; }

    // Grows to newSize with `fill` in the new slots; returns the index of the
    // last element. A size that does not grow is refused with a warning.
    size_t resize(size_t newSize, const T& fill) {
        if (newSize <= size_) {
            poissonWarning("[WARNING] BlockedVector::resize: new size must be greater than old size: %llu > %llu\n",
                           static_cast<unsigned long long>(newSize), static_cast<unsigned long long>(size_));
            return size_;
        }
        const size_t needed = (newSize + kBlockSize - 1) / kBlockSize;
        if (needed > blocks_.capacity()) blocks_.reserve(std::max(needed, 2 * blocks_.capacity()));
        while (blocks_.size() < needed) {
            blocks_.emplace_back(new T[kBlockSize]);
            std::fill(blocks_.back().get(), blocks_.back().get() + kBlockSize, fill);
        }
        size_ = newSize;
        return newSize - 1;
    }
    size_t resize(size_t newSize) { return resize(newSize, default_); }

    // Appends one element and returns its index.
    size_t push(const T& value) {
        resize(size_ + 1, default_);
        (*this)[size_ - 1] = value;
        return size_ - 1;
    }

private:
    T default_;
    size_t size_ = 0;
    std::vector<std::unique_ptr<T[]>> blocks_;
};

}  // namespace velkora::poisson
