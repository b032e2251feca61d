/*
 * Solves a linear system over the nodes of a tree from coarse to fine, giving one coefficient per
 * sorted node. solvePoissonSystem drives it: the base depth goes through conjugate gradients on an
 * assembled matrix, each deeper depth through Gauss-Seidel sweeps whose rows are built in batches.
 * Two arrays indexed by sorted node link the depths: solution holds each depth's own coefficients,
 * accumulated the sum of the solved depths carried down to each depth. Control never returns to a
 * coarser depth, so accumulated must be complete for depth d - 1 before depth d is relaxed.
 */
#include "velkora/poisson/multigrid_solver.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/poisson/fem_system.h"
#include "velkora/poisson/poisson_error.h"
#include "velkora/poisson/solution_evaluator.h"

namespace velkora::poisson {
namespace {

// Rows of several consecutive blocks, built together so the row building
// runs in parallel over more than one slice.
struct Batch {
    // Sorted index of row 0: row r belongs to node begin + r, and the sweep shifts the solution
    // pointer by the same amount.
    int begin = 0;
    SystemRows rows;
    // Constraint of each row less the coarser depths' contribution; it stays fixed through all
    // sweeps.
    std::vector<float> rhs;
    std::vector<std::vector<std::vector<int>>> colours;  // per block: 8 colour classes of batch rows
};

}  // namespace

// Interleaves all sweeps in one walk over the blocks, so rows are built once and only batches
// still in use stay in memory. The valid flags and the accumulated values of the coarser depths
// must be ready beforehand.
int relaxDepthGaussSeidel(FEMTree& tree, int L, std::vector<float>& solution, const std::vector<float>& accumulated,
                          const std::vector<float>& constraints, int sweeps, int blockSlices,
                          const ApproximatePointInterpolationInfo* info) {
    if (sweeps <= 0) return 0;
    SystemIntegrator system;
    system.setDepth(L);
    const CCStencil stencil = computeSameDepthStencil(system);
    const int R = L + tree.depthOffset();
    const int inset = tree.localInset(R);
    const int slices = (1 << L) + 1;
    const int k = std::max(1, blockSlices);
    // Rounded up so a short last block takes the rest: L = 3 gives 9 slices, and 4 slices per
    // block give (9 + 3) / 4 = 3 blocks.
    const int blocks = (slices + k - 1) / k;
    constexpr int kBatchBlocks = 16;
    auto sliceBegin = [&](int s) {
        // The last block may reach past the final slice; the clamp turns the excess into empty
        // ranges.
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
        buildSystemRows(tree, system, stencil, batch.begin, end, L > 0 ? &accumulated : nullptr, info, batch.rows);
        const size_t n = static_cast<size_t>(end - batch.begin);
        batch.rhs.resize(n);
        batch.colours.assign(static_cast<size_t>(hi - lo), std::vector<std::vector<int>>(8));
        for (int b = lo; b < hi; ++b)
            for (int i = blockBegin(b); i < blockBegin(b + 1); ++i) {
                const size_t r = static_cast<size_t>(i - batch.begin);
                batch.rhs[r] = constraints[static_cast<size_t>(i)] - batch.rows.coarserTerm[r];
                const RegularTreeNode* node = tree.sortedNodes()[static_cast<size_t>(i)];
                // Rows that are not valid join no colour class, so no sweep visits them, but they
                // keep their place in the batch numbering.
                if (!FEMTree::isValid(node, kSolutionFlag)) continue;
                // One parity bit per axis: offset (3, 2, 5) gives 1 + 0 + 4 = colour 5. Two nodes
                // of one colour are thus at least two cells apart along some axis.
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
    // Block j of the walk (j = 0 is the last block) gets its sweep k (1..s) at
    // time j + 2k. It then sees block j - 1 after sweep k and block j + 1 after
    // sweep k - 1, just as in s whole-depth sweeps walking the blocks in order,
    // and the blocks of one time are two apart, so they share no row.
    for (int time = 2; time <= blocks - 1 + 2 * sweeps; ++time) {
        const int entering = blocks - 1 - (time - 2);
        // Building comes before the sweeps of this time because it inserts into the map, which
        // parallel sweeps then only look up.
        if (entering >= 0 && !batches.count(entering / kBatchBlocks)) build(entering / kBatchBlocks);
        std::vector<int> group;
        for (int pass = 1; pass <= sweeps; ++pass) {
            const int j = time - 2 * pass;
            if (j >= 0 && j < blocks) group.push_back(blocks - 1 - j);
        }
        // Ascending, so the entering block comes first.
        if (group.size() <= 1 || blockBegin(group.back() + 1) - blockBegin(group.front()) < 4096) {
            // An empty group also lands here, as with one block and two sweeps at time 3; testing
            // the size first keeps front and back from being called on it.
            for (int b : group) sweep(b);
        } else {
            velkora::parallelFor(cv::Range(0, static_cast<int>(group.size())), [&](const cv::Range& r) {
                for (int g = r.start; g < r.end; ++g) sweep(group[static_cast<size_t>(g)]);
            }, static_cast<double>(group.size()));
        }
        // Blocks past the oldest one still due a sweep are done.
        const int oldest = std::min(blocks - 1, blocks - 1 - (time - 2 * sweeps + 1));
        // With 40 blocks and 2 sweeps, time 11 gives block 32 its last sweep and oldest is 39 - 8
        // = 31. Since 31 / 16 = 1, batch 2 with blocks 32 to 39 is freed.
        for (auto it = batches.begin(); it != batches.end();)
            it = it->first > oldest / kBatchBlocks ? batches.erase(it) : std::next(it);
    }
    return sweeps;
}

// Takes the minimum depth over the leaves among the space nodes; a node with the ghost flag counts
// as a leaf even if it has children. Leaves at depths 5 and 8 give 5.
int completeDepth(const FEMTree& tree) {
    int best = tree.maxDepth();
    for (const RegularTreeNode* n = tree.spaceRoot(); n; n = nextNode(tree.spaceRoot(), n)) {
        const bool leaf = !n->children || (n->nodeData.flags & kGhostFlag);
        if (leaf && tree.isSpaceNode(n)) best = std::min(best, tree.localDepth(n));
    }
    return best;
}

// Improves x in place and returns the number of completed iterations. The method presumes a
// symmetric, positive definite matrix.
int solveConjugateGradient(const SparseMatrix& m, const std::vector<float>& b, int maxIterations,
                           std::vector<float>& x, double accuracy) {
    const size_t n = b.size();
    VK_CHECK_EQ(m.rows(), n) << "conjugate gradients: matrix rows";
    VK_CHECK_EQ(x.size(), n) << "conjugate gradients: start vector";
    VK_CHECK_LE(m.columns(), int64_t(n)) << "conjugate gradients: matrix columns";
    std::vector<float> r(n), d(n), q(n);
    auto dot = [n](const std::vector<float>& u, const std::vector<float>& v) {
        float sum = 0.f;
        for (size_t i = 0; i < n; ++i) sum += u[i] * v[i];
        return sum;
    };
    auto residual = [&] {
        m.multiply(x.data(), q.data());
        for (size_t i = 0; i < n; ++i) r[i] = b[i] - q[i];
    };
    residual();
    d = r;
    float delta = dot(r, r);
    const double accuracy2 = accuracy * accuracy;
    // This test is absolute, the one in the loop relative to the starting residual. It also
    // catches a zero residual, so delta is positive whenever beta divides by it.
    if (accuracy2 >= double(delta)) return 0;
    // Squared like delta: accuracy 0.001 and a starting delta of 4 stop at 0.000004.
    const double stop = accuracy2 * double(delta);
    int i = 0;
    for (; i < maxIterations && double(delta) > stop; ++i) {
        m.multiply(d.data(), q.data());
        const float dq = dot(d, q);
        // No step length exists along such a direction; x keeps its value and the round is not
        // counted.
        if (dq == 0.f) break;
        const float alpha = delta / dq;
        for (size_t k = 0; k < n; ++k) x[k] += alpha * d[k];
        // The updated residual drifts from the true one; refresh it now and then.
        if (i % 50 == 49) {
            // x is already updated here, and q may be overwritten because alpha is known and the
            // next round recomputes q.
            residual();
        } else {
            for (size_t k = 0; k < n; ++k) r[k] -= alpha * q[k];
        }
        const float deltaOld = delta;
        delta = dot(r, r);
        const float beta = delta / deltaOld;
        for (size_t k = 0; k < n; ++k) d[k] = r[k] + beta * d[k];
    }
    return i;
}

// Works on copies of the depth's range, so matrix row 0 is node depthBegin(depth). No coarser term
// is subtracted, since no coarser depth has been solved.
int solveBaseDepth(FEMTree& tree, int depth, std::vector<float>& solution, const std::vector<float>& constraints,
                   int vCycles, double accuracy, const ApproximatePointInterpolationInfo* info) {
    const SparseMatrix m = getSystemMatrix(tree, depth, info);
    const int begin = tree.depthBegin(depth), end = tree.depthEnd(depth);
    VK_CHECK_LE(size_t(end), constraints.size()) << "base solve: constraints";
    VK_CHECK_LE(size_t(end), solution.size()) << "base solve: solution";
    int nonEmptyRows = 0;
    // Serves as the iteration cap: in exact arithmetic the method needs no more steps than there
    // are unknowns.
    for (size_t r = 0; r < m.rows(); ++r) nonEmptyRows += m.rowSize(r) ? 1 : 0;
    const std::vector<float> b(constraints.begin() + begin, constraints.begin() + end);
    std::vector<float> x(solution.begin() + begin, solution.begin() + end);
    int iterations = 0;
    // Each cycle restarts from the current x with a fresh residual and direction, and measures its
    // relative stop from that residual.
    for (int cycle = 0; cycle < vCycles; ++cycle)
        iterations += solveConjugateGradient(m, b, nonEmptyRows, x, double(float(accuracy)));
    std::copy(x.begin(), x.end(), solution.begin() + begin);
    return iterations;
}

// Entries of depths that are not solved stay zero, which is all of them if depth lies below the
// base depth.
std::vector<float> solvePoissonSystem(FEMTree& tree, const std::vector<float>& constraints, int depth,
                                      const MultigridSettings& settings, ApproximatePointInterpolationInfo* info) {
    tree.setValidFEMFlags();
    const int complete = completeDepth(tree);
    // Equality passes: a complete depth of 5 accepts base depth 5 but not 6.
    if (complete < settings.baseDepth)
        raisePoissonErrorf("[ERROR] Base depth cannot excceed full depth: %d <= %d\n", settings.baseDepth, complete);
    const int top = std::min(tree.maxDepth(), depth);
    const size_t N = static_cast<size_t>(tree.sortedCount());
    std::vector<float> solution(N, 0.f), accumulated(N, 0.f);
    for (int d = settings.baseDepth; d <= top; ++d) {
        if (d > settings.baseDepth && info) updateCoarserPointValues(tree, d, accumulated, *info);
        const int begin = tree.depthBegin(d), end = tree.depthEnd(d);
        if (d == settings.baseDepth) {
            solveBaseDepth(tree, d, solution, constraints, settings.baseVCycles, settings.cgAccuracy, info);
        } else {
            relaxDepthGaussSeidel(tree, d, solution, accumulated, constraints, settings.iters, settings.blockSlices, info);
        }
        if (d < tree.maxDepth()) {
            std::fill(accumulated.begin() + begin, accumulated.begin() + end, 0.f);
            // The range becomes the prolonged sum of depth d - 1 plus this depth's solution: 0.5
            // from above and 0.2 here give 0.7. The base depth has nothing above it to prolong.
            if (d > settings.baseDepth) prolongCoefficients(tree, d, accumulated);
            for (int i = begin; i < end; ++i) accumulated[static_cast<size_t>(i)] += solution[static_cast<size_t>(i)];
        }
    }
    return solution;
}

}  // namespace velkora::poisson
