#pragma once
// Open-addressing map from 64-bit keys, for the extraction's grid-point and
// edge caches: hundreds of thousands of small entries, where node-based maps
// spend most of their time allocating.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "velkora/core/check.h"

namespace velkora::poisson {

template <typename V>
class FlatKeyMap {
public:
    static constexpr uint64_t kEmpty = UINT64_MAX;

    FlatKeyMap() { rehash(16); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Keeps the capacity.
    void clear() {
        if (size_ == 0) return;
        std::fill(keys_.begin(), keys_.end(), kEmpty);
        std::fill(values_.begin(), values_.end(), V());
        size_ = 0;
    }

    V* find(uint64_t key) {
        for (size_t i = slot(key);; i = (i + 1) & mask_) {
            if (keys_[i] == key) return &values_[i];
            if (keys_[i] == kEmpty) return nullptr;
        }
    }
    const V* find(uint64_t key) const { return const_cast<FlatKeyMap*>(this)->find(key); }

    // Inserts (key, value) unless key is present; returns the stored value and
    // whether it was inserted.
    std::pair<V*, bool> emplace(uint64_t key, V value) {
        VK_CHECK_NE(key, kEmpty);
        if (2 * (size_ + 1) > keys_.size()) rehash(2 * keys_.size());
        size_t i = slot(key);
        for (; keys_[i] != kEmpty; i = (i + 1) & mask_)
            if (keys_[i] == key) return {&values_[i], false};
        keys_[i] = key;
        values_[i] = std::move(value);
        ++size_;
        return {&values_[i], true};
    }

    void insertAll(const FlatKeyMap& other) {
        for (size_t i = 0; i < other.keys_.size(); ++i)
            if (other.keys_[i] != kEmpty) emplace(other.keys_[i], other.values_[i]);
    }

private:
    size_t slot(uint64_t key) const {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdULL;
        key ^= key >> 33;
        return static_cast<size_t>(key) & mask_;
    }
    void rehash(size_t capacity) {
        std::vector<uint64_t> keys(capacity, kEmpty);
        std::vector<V> values(capacity);
        keys.swap(keys_);
        values.swap(values_);
        mask_ = capacity - 1;
        size_ = 0;
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] != kEmpty) emplace(keys[i], std::move(values[i]));
    }

    std::vector<uint64_t> keys_;
    std::vector<V> values_;
    size_t mask_ = 0, size_ = 0;
};

}  // namespace velkora::poisson
