#include "velkora/poisson/multigrid_solver.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

#include "velkora/core/parallel.h"
#include "velkora/poisson/fem_system.h"
#include "velkora/poisson/poisson_error.h"
#include "velkora/poisson/solution_evaluator.h"

namespace velkora::poisson {
namespace {

// Rows of several consecutive blocks, built together so the row building
// runs in parallel over more than one slice.
struct Batch {
    int begin = 0;
    SystemRows rows;
    std::vector<float> rhs;
    std::vector<std::vector<std::vector<int>>> colours;  // per block: 8 colour classes of batch rows
};

void relaxDepthGaussSeidel(FEMTree& tree, int L, std::vector<float>& solution, const std::vector<float>& accumulated,
                           const std::vector<float>& constraints, int sweeps, int blockSlices,
                           const ApproximatePointInterpolationInfo* info) {
    SystemIntegrator system;
    system.setDepth(L);
    const CCStencil stencil = computeSameDepthStencil(system);
    const int R = L + tree.depthOffset();
    const int inset = tree.localInset(R);
    const int slices = (1 << L) + 1;
    const int k = std::max(1, blockSlices);
    const int blocks = (slices + k - 1) / k;
    constexpr int kBatchBlocks = 16;
    auto sliceBegin = [&](int s) {
        const int raw = std::min(s + inset, (1 << R));
        return tree.sliceStart(R, raw);
    };
    auto blockBegin = [&](int b) { return sliceBegin(b * k); };
    std::map<int, Batch> batches;
    auto build = [&](int id) {
        Batch& batch = batches[id];
        const int lo = id * kBatchBlocks, hi = std::min(blocks, lo + kBatchBlocks);
        batch.begin = blockBegin(lo);
        const int end = blockBegin(hi);
        buildSystemRows(tree, system, stencil, L, batch.begin, end, L > 0 ? &accumulated : nullptr, info, batch.rows);
        const size_t n = static_cast<size_t>(end - batch.begin);
        batch.rhs.resize(n);
        batch.colours.assign(static_cast<size_t>(hi - lo), std::vector<std::vector<int>>(8));
        for (int b = lo; b < hi; ++b)
            for (int i = blockBegin(b); i < blockBegin(b + 1); ++i) {
                const size_t r = static_cast<size_t>(i - batch.begin);
                batch.rhs[r] = constraints[static_cast<size_t>(i)] - batch.rows.coarserTerm[r];
                const RegularTreeNode* node = tree.sortedNodes()[static_cast<size_t>(i)];
                if (!FEMTree::isValid(node, kSolutionFlag)) continue;
                const int colour = (node->offset[0] & 1) | ((node->offset[1] & 1) << 1) | ((node->offset[2] & 1) << 2);
                batch.colours[static_cast<size_t>(b - lo)][static_cast<size_t>(colour)].push_back(static_cast<int>(r));
            }
    };
    auto sweep = [&](int b) {
        Batch& batch = batches.at(b / kBatchBlocks);
        batch.rows.matrix.gaussSeidelSweep(batch.colours[static_cast<size_t>(b % kBatchBlocks)],
                                           batch.rows.reciprocalDiagonal.data(), batch.rhs.data(),
                                           solution.data() + batch.begin, true, true);
    };
    // A wavefront from the last block to the first: each block gets its sweeps
    // right after its upper neighbour got the same sweep. Blocks two apart
    // share no row, so the even and then the odd ones of a step run together.
    for (int t = 0; t < blocks + sweeps - 1; ++t) {
        const int entering = blocks - 1 - t;
        if (entering >= 0 && !batches.count(entering / kBatchBlocks)) build(entering / kBatchBlocks);
        for (int parity = 0; parity < 2; ++parity) {
            std::vector<int> group;
            for (int s = parity; s < sweeps; s += 2) {
                const int b = entering + s;
                if (b >= 0 && b < blocks) group.push_back(b);
            }
            if (group.size() <= 1 || blockBegin(std::min(blocks, group.back() + 1)) - blockBegin(group.front()) < 4096) {
                for (int b : group) sweep(b);
            } else {
                velkora::parallelFor(cv::Range(0, static_cast<int>(group.size())), [&](const cv::Range& r) {
                    for (int g = r.start; g < r.end; ++g) sweep(group[static_cast<size_t>(g)]);
                }, static_cast<double>(group.size()));
            }
        }
        // Batches above the oldest block still being swept are done.
        const int oldest = std::min(blocks - 1, entering + sweeps - 1);
        for (auto it = batches.begin(); it != batches.end();)
            it = it->first > oldest / kBatchBlocks ? batches.erase(it) : std::next(it);
    }
}

}  // namespace

int completeDepth(const FEMTree& tree) {
    int best = tree.maxDepth();
    for (const RegularTreeNode* n = tree.spaceRoot(); n; n = nextNode(tree.spaceRoot(), n)) {
        const bool leaf = !n->children || (n->nodeData.flags & kGhostFlag);
        if (leaf && tree.isSpaceNode(n)) best = std::min(best, tree.localDepth(n));
    }
    return best;
}

int solveConjugateGradient(const SparseMatrix& m, const std::vector<float>& b, int maxIterations,
                           std::vector<float>& x, double accuracy) {
    const size_t n = b.size();
    std::vector<double> xd(x.begin(), x.end()), r(n), d(n), q(n);
    m.multiply(xd.data(), q.data());
    double delta = 0, b2 = 0;
    for (size_t i = 0; i < n; ++i) {
        r[i] = b[i] - q[i];
        d[i] = r[i];
        delta += r[i] * r[i];
        b2 += double(b[i]) * b[i];
    }
    const double stop = accuracy * accuracy * b2;
    int it = 0;
    for (; it < maxIterations && delta > stop && delta > 0; ++it) {
        m.multiply(d.data(), q.data());
        double dq = 0;
        for (size_t i = 0; i < n; ++i) dq += d[i] * q[i];
        if (!(dq > 0)) break;
        const double alpha = delta / dq;
        double next = 0;
        for (size_t i = 0; i < n; ++i) {
            xd[i] += alpha * d[i];
            r[i] -= alpha * q[i];
            next += r[i] * r[i];
        }
        const double beta = next / delta;
        delta = next;
        for (size_t i = 0; i < n; ++i) d[i] = r[i] + beta * d[i];
    }
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(xd[i]);
    return it;
}

std::vector<float> solvePoissonSystem(FEMTree& tree, const std::vector<float>& constraints, int depth,
                                      const MultigridSettings& settings, ApproximatePointInterpolationInfo* info) {
    tree.setValidFEMFlags();
    const int complete = completeDepth(tree);
    if (complete < settings.baseDepth)
        raisePoissonErrorf("[ERROR] Base depth cannot excceed full depth: %d <= %d\n", settings.baseDepth, complete);
    const int top = std::min(tree.maxDepth(), depth);
    const size_t N = static_cast<size_t>(tree.sortedCount());
    std::vector<float> solution(N, 0.f), accumulated(N, 0.f);
    for (int d = settings.baseDepth; d <= top; ++d) {
        if (d > settings.baseDepth && info) updateCoarserPointValues(tree, d, accumulated, *info);
        const int begin = tree.depthBegin(d), end = tree.depthEnd(d);
        if (d == settings.baseDepth) {
            const SparseMatrix m = getSystemMatrix(tree, d, info);
            std::vector<float> b(constraints.begin() + begin, constraints.begin() + end), x(b.size(), 0.f);
            if (d > 0) {
                // A base above depth 0 still sees the (zero) coarser solution only.
                SystemIntegrator system;
                system.setDepth(d);
                SystemRows rows;
                buildSystemRows(tree, system, computeSameDepthStencil(system), d, begin, end, &accumulated, info, rows);
                for (size_t i = 0; i < b.size(); ++i) b[i] -= rows.coarserTerm[i];
            }
            const int cap = std::max(static_cast<int>(b.size()), settings.iters) * std::max(1, settings.baseVCycles);
            solveConjugateGradient(m, b, cap, x, settings.cgAccuracy * 1e-3);
            std::copy(x.begin(), x.end(), solution.begin() + begin);
        } else {
            relaxDepthGaussSeidel(tree, d, solution, accumulated, constraints, settings.iters, settings.blockSlices, info);
        }
        if (d < tree.maxDepth()) {
            std::fill(accumulated.begin() + begin, accumulated.begin() + end, 0.f);
            if (d > settings.baseDepth) prolongCoefficients(tree, d, accumulated);
            for (int i = begin; i < end; ++i) accumulated[static_cast<size_t>(i)] += solution[static_cast<size_t>(i)];
        }
    }
    return solution;
}

}  // namespace velkora::poisson
