#pragma once
// A short list of record ids kept inside its owner up to kInline entries. Simplifier
// vertices mostly have five to eight neighbours and triangles: in place, a vertex's
// lists share its cache lines instead of each costing a heap block and a miss.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkora {

class SimplifierIdList {
public:
    static constexpr uint32_t kInline = 8;  // find compares them as two groups of four

    SimplifierIdList() = default;
    SimplifierIdList(const SimplifierIdList& other) { assign(other); }
    SimplifierIdList(SimplifierIdList&& other) noexcept { steal(other); }
    SimplifierIdList& operator=(const SimplifierIdList& other) {
        if (this != &other) {
            size_ = 0;
            assign(other);
        }
        return *this;
    }
    SimplifierIdList& operator=(SimplifierIdList&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    ~SimplifierIdList() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    int* begin() { return data(); }
    int* end() { return data() + size_; }
    const int* begin() const { return data(); }
    const int* end() const { return data() + size_; }
    int& operator[](size_t k) { return data()[k]; }
    int operator[](size_t k) const { return data()[k]; }
    int back() const { return data()[size_ - 1]; }

    // Position of the first entry equal to id, or -1. Four entries are compared at a
    // time without a branch per entry: where the match lies is unpredictable.
    int find(int id) const {
#if defined(__SSE2__)
        const __m128i key = _mm_set1_epi32(id);
        if (!spilled()) {
            // Both groups of four in place at once; entries past the size are masked off.
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inline_));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inline_ + 4));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
                                      _mm_packs_epi32(_mm_cmpeq_epi32(low, key), _mm_cmpeq_epi32(high, key)))) &
                                  ((1u << (2 * size_)) - 1);
            return mask ? static_cast<int>(__builtin_ctz(mask) / 2) : -1;
        }
        for (uint32_t k = 0; k < size_; k += 4) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(heap_ + k));
            unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, key))));
            if (size_ - k < 4) mask &= (1u << (size_ - k)) - 1;
            if (mask) return static_cast<int>(k) + __builtin_ctz(mask);
        }
#else
        const int* p = data();
        for (uint32_t k = 0; k < size_; ++k)
            if (p[k] == id) return static_cast<int>(k);
#endif
        return -1;
    }
    bool contains(int id) const { return find(id) >= 0; }
#if defined(__SSE2__)
    // A list's first eight entries in two groups of four, loaded once for comparing many
    // ids with them; every list has room for eight (in place, or spilled and zeroed).
    // Bit k of match is set where entry k equals the id, entries past the size included:
    // the caller masks them off.
    class FirstEight {
    public:
        explicit FirstEight(const int* p)
            : low_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
              high_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4))) {}
        uint32_t match(int id) const {
            const __m128i key = _mm_set1_epi32(id);
            return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low_, key)))) |
                   static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(high_, key)))) << 4;
        }

    private:
        __m128i low_, high_;
    };
    FirstEight firstEight() const { return FirstEight(data()); }
#endif
    // Bit k set where entry k equals id, for the first 32 entries.
    uint32_t matchBits(int id) const {
#if defined(__SSE2__)
        if (!spilled()) return firstEight().match(id) & ((1u << size_) - 1);
        const __m128i key = _mm_set1_epi32(id);
        uint32_t bits = 0;
        const uint32_t size = std::min(size_, 32u);
        for (uint32_t k = 0; k < size; k += 4)
            bits |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(
                        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(heap_ + k)), key))))
                    << k;
        return size == 32 ? bits : bits & ((1u << size) - 1);
#else
        uint32_t bits = 0;
        const int* p = data();
        for (uint32_t k = 0; k < size_ && k < 32; ++k) bits |= uint32_t(p[k] == id) << k;
        return bits;
#endif
    }

    void push_back(int id) {
        if (size_ == capacity_) grow(capacity_ * 2);
        data()[size_++] = id;
    }
    void pop_back() { --size_; }
    // Keeps the capacity, as std::vector does.
    void clear() { size_ = 0; }

private:
    bool spilled() const { return capacity_ > kInline; }
    int* data() { return spilled() ? heap_ : inline_; }
    const int* data() const { return spilled() ? heap_ : inline_; }

    // Capacities stay multiples of four, so find may read whole groups of four; blocks
    // start zeroed, so it never reads an unset value.
    void grow(uint32_t capacity) {
        capacity = (capacity + 3) & ~3u;
        int* block = new int[capacity]();
        std::memcpy(block, data(), size_ * sizeof(int));
        release();
        heap_ = block;
        capacity_ = capacity;
    }
    // Copies other's entries into this list, whose size is 0.
    void assign(const SimplifierIdList& other) {
        if (other.size_ > capacity_) grow(other.size_);
        std::memcpy(data(), other.data(), other.size_ * sizeof(int));
        size_ = other.size_;
    }
    void steal(SimplifierIdList& other) {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.spilled()) heap_ = other.heap_;
        else std::memcpy(inline_, other.inline_, size_ * sizeof(int));
        other.size_ = 0;
        other.capacity_ = kInline;
    }
    void release() {
        if (spilled()) delete[] heap_;
        capacity_ = kInline;
    }

    uint32_t size_ = 0;
    uint32_t capacity_ = kInline;
    union {
        int inline_[kInline] = {};
        int* heap_;
    };
};

}  // namespace velkora
