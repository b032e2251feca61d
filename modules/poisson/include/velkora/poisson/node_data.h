#pragma once
// Per-node values: sparse (only nodes that were touched) and dense (one value
// per sorted node index).

#include <cstdint>
#include <vector>

#include "velkora/poisson/blocked_vector.h"
#include "velkora/poisson/fem_tree_node.h"

namespace velkora::poisson {

template <typename Data>
class SparseNodeData {
public:
    SparseNodeData() : indices_(-1), entries_(Data()) {}

    size_t size() const { return entries_.size(); }

    // Get-or-create the value of a node with a non-negative index.
    Data& at(const RegularTreeNode* node) {
        const int idx = node->nodeData.nodeIndex;
        if (static_cast<size_t>(idx) >= indices_.size()) indices_.resize(static_cast<size_t>(idx) + 1, -1);
        int& slot = indices_[static_cast<size_t>(idx)];
        if (slot == -1) slot = static_cast<int>(entries_.push(Data()));
        return entries_[static_cast<size_t>(slot)];
    }
    Data* find(const RegularTreeNode* node) {
        const int slot = slotOf(node);
        return slot < 0 ? nullptr : &entries_[static_cast<size_t>(slot)];
    }
    const Data* find(const RegularTreeNode* node) const {
        const int slot = slotOf(node);
        return slot < 0 ? nullptr : &entries_[static_cast<size_t>(slot)];
    }
    Data& entry(size_t i) { return entries_[i]; }
    const Data& entry(size_t i) const { return entries_[i]; }
    size_t indexCount() const { return indices_.size(); }
    int slotOfIndex(size_t nodeIndex) const {
        return nodeIndex < indices_.size() ? indices_[nodeIndex] : -1;
    }
    void growIndices(size_t count) {
        if (count > indices_.size()) indices_.resize(count, -1);
    }

    // Renumbers the node indices: old index i moves to map[i] when that lies in
    // [0, newCount); the values themselves stay where they are.
    void reorder(const std::vector<int>& map, size_t newCount) {
        BlockedVector<int> fresh(-1);
        if (newCount) fresh.resize(newCount, -1);
        for (size_t i = 0; i < indices_.size() && i < map.size(); ++i) {
            const int m = map[i];
            if (m >= 0 && static_cast<size_t>(m) < newCount) fresh[static_cast<size_t>(m)] = indices_[i];
        }
        indices_ = std::move(fresh);
    }

private:
    int slotOf(const RegularTreeNode* node) const {
        if (!node) return -1;
        const int idx = node->nodeData.nodeIndex;
        if (idx < 0 || static_cast<size_t>(idx) >= indices_.size()) return -1;
        return indices_[static_cast<size_t>(idx)];
    }

    BlockedVector<int> indices_;
    BlockedVector<Data> entries_;
};

// One float per sorted node; the constraints and the solution.
class DenseNodeData {
public:
    DenseNodeData() = default;
    explicit DenseNodeData(size_t count) : values_(count, 0.f) {}
    size_t size() const { return values_.size(); }
    float& operator[](size_t i) { return values_[i]; }
    float operator[](size_t i) const { return values_[i]; }
    float* find(const RegularTreeNode* node) {
        if (!node || node->nodeData.nodeIndex < 0 || static_cast<size_t>(node->nodeData.nodeIndex) >= values_.size())
            return nullptr;
        return &values_[static_cast<size_t>(node->nodeData.nodeIndex)];
    }
    std::vector<float>& values() { return values_; }
    const std::vector<float>& values() const { return values_; }

private:
    std::vector<float> values_;
};

}  // namespace velkora::poisson
