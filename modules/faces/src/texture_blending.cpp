/*
 * Fits a texture to a template by solving for a smooth colour offset: the offset follows texture
 * minus template loosely, varies little between neighbouring texels, and is added to the template.
 * The constructor of TextureBlendingSystem numbers the free texels, links neighbours, wraps and
 * seams, and factorises the matrix. blend then only builds right-hand sides and solves, so one
 * system serves many textures of the same size. findUvSeams supplies the seams that
 * linkTexelsAcrossSeams turns into extra neighbours.
 */
#include "velkora/faces/texture_blending.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

#include <Eigen/Sparse>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/core/supernodal_cholesky.h"

namespace velkora {
namespace {

using SparseMatrixD = Eigen::SparseMatrix<double>;
using NeighborLists = std::vector<std::vector<size_t>>;

// Nearest integer, ties to even.
int rnd(float v) { return static_cast<int>(std::nearbyint(v)); }

// The stencil neighbours of every free texel of its rows.
class FindNeighborsBody : public cv::ParallelLoopBody {
public:
    // Keeps references only, so the mask, the numbering and the lists must outlive the parallel
    // run.
    FindNeighborsBody(const cv::Mat& freeMask, const std::vector<uint64_t>& reindexation, NeighborLists& neighbors,
                      bool wrapX, bool wrapY)
        : freeMask_(freeMask), reindexation_(reindexation), neighbors_(neighbors), wrapX_(wrapX), wrapY_(wrapY) {}

    // A row adds only to the lists of its own texels, so rows can run in parallel without a lock.
    // The lists must already be sized to the number of free texels.
    void operator()(const cv::Range& range) const override {
        static const cv::Point offsets[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        const int W = freeMask_.cols, H = freeMask_.rows;
        for (int y = range.start; y < range.end; ++y) {
            const uchar* free = freeMask_.ptr<uchar>(y);
            for (int x = 0; x < W; ++x) {
                if (!free[x]) continue;
                const size_t self = reindexation_[static_cast<size_t>(y) * W + x];
                auto& list = neighbors_[self];
                for (const cv::Point& o : offsets) {
                    int nx = x + o.x, ny = y + o.y;
                    // With W = 4, column -1 becomes 3 and column 4 becomes 0. Without wrapping,
                    // the index stays out of range and the test below drops it.
                    if (wrapX_) nx = nx < 0 ? W - 1 : nx == W ? 0 : nx;
                    if (wrapY_) ny = ny < 0 ? H - 1 : ny == H ? 0 : ny;
                    if (nx < 0 || nx >= W || ny < 0 || ny >= H || !freeMask_.at<uchar>(ny, nx)) continue;
                    const size_t other = reindexation_[static_cast<size_t>(ny) * W + nx];
                    if (other != self) list.push_back(other);  // a one-texel wrap is no neighbour
                }
            }
        }
    }

private:
    const cv::Mat& freeMask_;
    const std::vector<uint64_t>& reindexation_;
    NeighborLists& neighbors_;
    bool wrapX_, wrapY_;
};

// Differences texture - template of its rows.
class ComputeTextureShiftsBody : public cv::ParallelLoopBody {
public:
    ComputeTextureShiftsBody(const cv::Mat& texture, const cv::Mat& templ, cv::Mat& difference)
        : texture_(texture), template_(templ), difference_(difference) {}

    // Writes into difference_ row by row, so it must already be allocated with three float
    // channels. Floats are needed because the result runs from -255 to 255.
    void operator()(const cv::Range& range) const override {
        for (int y = range.start; y < range.end; ++y) {
            const cv::Vec3b* t = texture_.ptr<cv::Vec3b>(y);
            const cv::Vec3b* m = template_.ptr<cv::Vec3b>(y);
            cv::Vec3f* d = difference_.ptr<cv::Vec3f>(y);
            for (int x = 0; x < texture_.cols; ++x)
                for (int c = 0; c < 3; ++c) d[x][c] = float(t[x][c]) - float(m[x][c]);
        }
    }

private:
    const cv::Mat& texture_;
    const cv::Mat& template_;
    cv::Mat& difference_;
};

// Writes template plus shift into the texture, mixed with the old value by weight: 0 takes the new
// colour and 1 keeps the old one. With template 100, shift 20, old value 60 and weight 0.25 the
// result is 120 * 0.75 + 60 * 0.25 = 105.
class ApplyTextureShiftsBody : public cv::ParallelLoopBody {
public:
    ApplyTextureShiftsBody(cv::Mat& texture, const cv::Mat& weights, const cv::Mat& templ, const cv::Mat& shift,
                           bool withWeights)
        : texture_(texture), weights_(weights), template_(templ), shift_(shift), withWeights_(withWeights) {}
    void operator()(const cv::Range& range) const override {
        for (int y = range.start; y < range.end; ++y) {
            cv::Vec3b* t = texture_.ptr<cv::Vec3b>(y);
            const cv::Vec3b* m = template_.ptr<cv::Vec3b>(y);
            const cv::Vec3f* s = shift_.ptr<cv::Vec3f>(y);
            const float* w = withWeights_ ? weights_.ptr<float>(y) : nullptr;
            for (int x = 0; x < texture_.cols; ++x) {
                // Skipping texels of full weight leaves their bytes exactly as they were.
                if (w && w[x] >= 1.f) continue;
                for (int c = 0; c < 3; ++c) {
                    const float blended = float(m[x][c]) + s[x][c];
                    const float v = w ? blended * (1.f - w[x]) + float(t[x][c]) * w[x] : blended;
                    t[x][c] = cv::saturate_cast<uchar>(v);
                }
            }
        }
    }

private:
    cv::Mat& texture_;
    const cv::Mat& weights_;
    const cv::Mat& template_;
    const cv::Mat& shift_;
    bool withWeights_;
};

// Each free texel pulled towards its neighbours (-1 to each, their count on the diagonal)
// plus the extra diagonal of its fidelity and damping weights. Only the lower triangle is
// stored: the factorisation reads no more.
template <typename ExtraDiagonal>
SparseMatrixD membraneMatrix(const NeighborLists& neighbors, const ExtraDiagonal& extraDiagonal) {
    const Eigen::Index n = static_cast<Eigen::Index>(neighbors.size());
    std::vector<int> starts(static_cast<size_t>(n) + 1, 0);
    std::vector<std::vector<int>> rows(static_cast<size_t>(n));
    // Column k keeps only neighbours with a larger number, the part below the diagonal. The part
    // above is implied, which is right only because the neighbour lists are symmetric.
    for (Eigen::Index k = 0; k < n; ++k) {
        auto& r = rows[k];
        for (size_t l : neighbors[k])
            if (static_cast<Eigen::Index>(l) > k) r.push_back(static_cast<int>(l));
        // Compressed columns hold their row indices in ascending order. The diagonal entry can go
        // first, since the others in the column are larger than k.
        std::sort(r.begin(), r.end());
        r.erase(std::unique(r.begin(), r.end()), r.end());  // a wrap may list a neighbour twice
        // Each column takes one diagonal entry plus its neighbours: with 2 neighbours in column 0
        // and 1 in column 1, starts begins 0, 3, 5.
        starts[k + 1] = starts[k] + 1 + static_cast<int>(r.size());
    }
    SparseMatrixD A(n, n);
    A.resizeNonZeros(starts.back());
    std::copy(starts.begin(), starts.end(), A.outerIndexPtr());
    int* inner = A.innerIndexPtr();
    double* values = A.valuePtr();
    for (Eigen::Index k = 0; k < n; ++k) {
        int at = starts[k];
        inner[at] = static_cast<int>(k);
        // An inner texel with four neighbours and an extra weight of 0.05 gets 4.05. Without extra
        // weight a group of linked texels could be shifted by any constant, and the matrix could
        // not be factorised.
        values[at] = double(static_cast<float>(neighbors[k].size()) + extraDiagonal(k));
        for (int l : rows[k]) {
            inner[++at] = l;
            values[at] = -1.0;
        }
    }
    return A;
}

}  // namespace

// Collects the UV segments of each mesh edge under its pair of vertices; an edge with two or more
// different segments is a seam. Two faces that share an edge and its UVs add the same segment
// twice, which is stored once and so dropped at the end.
void findUvSeams(const Mesh& mesh, UvSeams& seams, const std::vector<size_t>* vertexMap) {
    const auto& uv = mesh.parametrization.uvMapping;
    VK_CHECK_EQ(uv.size(), mesh.faces.size());
    std::map<std::pair<size_t, size_t>, std::vector<UvSegment>> edges;
    for (size_t j = 0; j < mesh.faces.size(); ++j) {
        const auto& face = mesh.faces[j];
        VK_CHECK_EQ(uv[j].size(), face.size());
        for (size_t k = 0; k < face.size(); ++k) {
            const size_t next = (k + 1) % face.size();
            size_t a = face[k], c = face[next];
            // The map is applied before edges are paired, so vertices that map to the same number
            // are treated as one.
            if (vertexMap) {
                VK_CHECK(a < vertexMap->size() && c < vertexMap->size()) << "vertex beyond the vertex map";
                a = (*vertexMap)[a];
                c = (*vertexMap)[c];
            }
            const cv::Point2d& pk = uv[j][k];
            const cv::Point2d& pn = uv[j][next];
            // Segments run from the lower vertex number to the higher. Adjacent faces usually walk
            // their common edge in opposite directions, so without this equal segments would look
            // different and the ends of a seam's segments would not correspond.
            const bool ordered = a < c;
            const std::pair<size_t, size_t> key = ordered ? std::make_pair(a, c) : std::make_pair(c, a);
            const cv::Point2d& A = ordered ? pk : pn;
            const cv::Point2d& B = ordered ? pn : pk;
            const UvSegment s{float(A.x), float(A.y), float(B.x), float(B.y)};
            auto& list = edges[key];
            if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
        }
    }
    seams.clear();
    for (auto& entry : edges)
        if (entry.second.size() >= 2) seams.push_back(std::move(entry.second));
}

// Walks the segments of a seam side by side and makes the texels met at the same fraction of the
// way neighbours of each other, so the offset stays smooth across the cut. Links go into both
// lists, because membraneMatrix reads just one half of them.
void linkTexelsAcrossSeams(NeighborLists& neighborLists, const std::vector<uint64_t>& reindexation,
                           const cv::Mat& freeTexelMask, cv::Size fullSize, const UvSeams& seams) {
    const cv::Size size = freeTexelMask.size();
    VK_CHECK(reindexation.size() == static_cast<size_t>(size.area()));
    // Segments are given in full-size texels: with a full width of 1024 and a working width of
    // 256, gx is 0.25 and x = 400 lands on column 100.
    const float gx = float(size.width) / float(fullSize.width);
    const float gy = float(size.height) / float(fullSize.height);
    auto freeAt = [&](const cv::Point& p) {
        return p.x >= 0 && p.y >= 0 && p.x < size.width && p.y < size.height && freeTexelMask.at<uchar>(p) != 0;
    };
    auto number = [&](const cv::Point& p) { return reindexation[static_cast<size_t>(p.y) * size.width + p.x]; };
    // A segment is placed when its scaled ends are finite and small enough to round to an
    // int; others (missing or broken UVs) would overflow the step count and couple nothing.
    const float kMaxTexel = 16777216.f;
    auto placed = [&](const UvSegment& s) {
        // Written as a negation so that NaN counts as not placed, too.
        for (float v : {gx * s.xA, gy * s.yA, gx * s.xB, gy * s.yB})
            if (!(std::fabs(v) <= kMaxTexel)) return false;
        return true;
    };
    UvSeam kept;
    for (const UvSeam& all : seams) {
        kept.clear();
        std::copy_if(all.begin(), all.end(), std::back_inserter(kept), placed);
        const UvSeam& seam = kept;
        if (seam.size() < 2) continue;
        int longest = 0;
        // The longest extent on either axis sets the step count for the whole seam, so no segment
        // skips texels and shorter ones repeat some. Extents of 10 and 4 texels give 11 steps,
        // which is 12 sample points.
        for (const UvSegment& s : seam)
            longest = std::max({longest, std::abs(rnd(gx * s.xA) - rnd(gx * s.xB)), std::abs(rnd(gy * s.yA) - rnd(gy * s.yB))});
        const int steps = 1 + longest;
        auto pointAt = [&](const UvSegment& s, float t) {
            return cv::Point(rnd(gx * ((1 - t) * s.xB + t * s.xA)), rnd(gy * ((1 - t) * s.yB + t * s.yA)));
        };
        // Pairs each segment with the ones before it, so three segments are linked as 1-0, 2-0 and
        // 2-1.
        for (size_t i = 1; i < seam.size(); ++i)
            for (int j = 0; j <= steps; ++j) {
                const float t = float(j) / float(steps);
                const cv::Point P = pointAt(seam[i], t);
                if (!freeAt(P)) continue;
                for (size_t q = 0; q < i; ++q) {
                    const cv::Point Q = pointAt(seam[q], t);
                    if (!freeAt(Q)) continue;
                    const size_t u = number(P), v = number(Q);
                    if (u == v) continue;  // both ends on one texel: nothing to couple
                    auto& lu = neighborLists[u];
                    // Looking in one list is enough: grid neighbours and seam links are both
                    // recorded on either side.
                    if (std::find(lu.begin(), lu.end(), v) != lu.end()) continue;
                    lu.push_back(v);
                    neighborLists[v].push_back(u);
                }
            }
    }
}

// Everything blend needs after construction. It is only read there, so calls for different
// textures do not influence each other.
struct TextureBlendingSystem::State {
    cv::Size fullSize, workingSize;
    float fidelityWeight = 0;
    bool withWeights = false;
    // blendingWeights has the full size and workWeights the working size; both stay empty when no
    // weights are given. freeMask is nonzero where an offset is solved for.
    cv::Mat blendingWeights, workWeights, freeMask;
    // The position in this list is the number of the unknown, and the value is the texel's index y
    // * W + x. With W = 4, the texel at x = 1, y = 2 is stored as 9.
    std::vector<size_t> freeTexels;
    SupernodalCholesky solver;
};

TextureBlendingSystem::TextureBlendingSystem(cv::Size fullSize, const cv::Mat& blendingWeights, cv::Size workingSize,
                                             float fidelityWeight, float dampingWeight, bool wrapX, bool wrapY,
                                             const UvSeams* seams)
    : state_(std::make_unique<State>()) {
    VK_CHECK(workingSize.width > 0 && workingSize.height > 0) << "empty working size";
    State& s = *state_;
    s.fullSize = fullSize;
    s.workingSize = workingSize;
    s.fidelityWeight = fidelityWeight;
    s.withWeights = !blendingWeights.empty();
    cv::Mat fullMask;
    if (s.withWeights) {
        VK_CHECK(fullSize == blendingWeights.size()) << "weights of another size than the textures'";
        VK_CHECK_EQ(blendingWeights.type(), CV_32FC1);
        // cv::Mat assignment shares the caller's pixels, and blend reads them again, so the
        // weights must not change while the system is in use.
        s.blendingWeights = blendingWeights;
        fullMask = blendingWeights < 1.f;
    }
    if (workingSize == fullSize) {
        s.workWeights = blendingWeights;
        s.freeMask = fullMask;
    } else if (s.withWeights) {
        cv::resize(blendingWeights, s.workWeights, workingSize, 0, 0, cv::INTER_LINEAR);
        // Interpolating the mask and keeping only 255 leaves out working texels that mix free and
        // fixed sources: half of each gives about 128 and counts as fixed.
        cv::resize(fullMask, s.freeMask, workingSize, 0, 0, cv::INTER_LINEAR);
        s.freeMask = s.freeMask == 255;
    }
    if (!s.withWeights) s.freeMask = cv::Mat(workingSize, CV_8UC1, cv::Scalar(255));

    const int W = workingSize.width, H = workingSize.height;
    // Fixed texels keep 0, which is also the number of the first free texel, so an entry means
    // something only where freeMask is set. Both users test the mask first.
    std::vector<uint64_t> reindexation(static_cast<size_t>(W) * H, 0);
    for (int y = 0; y < H; ++y) {
        const uchar* free = s.freeMask.ptr<uchar>(y);
        for (int x = 0; x < W; ++x)
            if (free[x]) {
                reindexation[static_cast<size_t>(y) * W + x] = s.freeTexels.size();
                s.freeTexels.push_back(static_cast<size_t>(y) * W + x);
            }
    }
    // With no unknowns the solver is never computed; blend makes the same test before it would use
    // it.
    if (s.freeTexels.empty()) return;

    NeighborLists neighbors(s.freeTexels.size());
    parallelFor(cv::Range(0, H), FindNeighborsBody(s.freeMask, reindexation, neighbors, wrapX, wrapY));
    if (seams) linkTexelsAcrossSeams(neighbors, reindexation, s.freeMask, fullSize, *seams);
    // The weight shares the diagonal between fidelity and damping. With weight 0.25, fidelity 0.2
    // and damping 0.04 the sum is 0.05 + 0.03 = 0.08.
    const SparseMatrixD A = membraneMatrix(neighbors, [&](Eigen::Index k) {
        if (!s.withWeights) return fidelityWeight + dampingWeight;
        const float w = s.workWeights.ptr<float>()[s.freeTexels[k]];
        return fidelityWeight * w + dampingWeight * (1.f - w);
    });
    // Assigning a new object releases the lists' memory before the factorisation; clear would keep
    // the outer capacity.
    neighbors = NeighborLists();
    // Supernodal: the fill of a 512 x 512 membrane with seams is too large for a
    // column-by-column factorisation (seconds instead of a fraction of one).
    SupernodalCholesky& solver = s.solver;
    solver.compute(A);
    VK_CHECK(solver.info() == Eigen::Success);
}

// Defined where State is complete, because destroying or replacing the owned state needs the full
// type.
TextureBlendingSystem::~TextureBlendingSystem() = default;
// A moved-from system has no state left; it may only be assigned to or destroyed.
TextureBlendingSystem::TextureBlendingSystem(TextureBlendingSystem&&) noexcept = default;
TextureBlendingSystem& TextureBlendingSystem::operator=(TextureBlendingSystem&&) noexcept = default;

cv::Size TextureBlendingSystem::fullSize() const { return state_->fullSize; }

// Overwrites texture in place. The size must be the one the system was built for, since the free
// texels and weights are tied to it.
void TextureBlendingSystem::blend(cv::Mat& texture, const cv::Mat& templateTexture) const {
    VK_CHECK(texture.size() == templateTexture.size());
    VK_CHECK_EQ(texture.type(), templateTexture.type());
    VK_CHECK_EQ(texture.type(), CV_8UC3);
    const State& s = *state_;
    VK_CHECK(texture.size() == s.fullSize) << "the texture differs in size from the blending system's";
    if (s.freeTexels.empty()) return;
    const bool fullSizeWork = s.workingSize == s.fullSize;
    cv::Mat work, workTemplate;
    if (fullSizeWork) {
        // Shares pixels with texture, which works because reading work is finished before the last
        // step writes to texture.
        work = texture;
        workTemplate = templateTexture;
    } else {
        cv::resize(texture, work, s.workingSize, 0, 0, cv::INTER_LINEAR);
        cv::resize(templateTexture, workTemplate, s.workingSize, 0, 0, cv::INTER_LINEAR);
    }
    cv::Mat difference(s.workingSize, CV_32FC3);
    parallelFor(cv::Range(0, s.workingSize.height), ComputeTextureShiftsBody(work, workTemplate, difference));

    // The three channels in one solve: the right-hand sides share every pass over the factor.
    const Eigen::Index n = static_cast<Eigen::Index>(s.freeTexels.size());
    // difference was just allocated in one block, so the flat indices in freeTexels address it
    // directly.
    cv::Vec3f* d = difference.ptr<cv::Vec3f>();
    Eigen::MatrixXd rhs(n, 3);
    for (Eigen::Index k = 0; k < n; ++k) {
        const size_t p = s.freeTexels[k];
        const float w = s.withWeights ? s.workWeights.ptr<float>()[p] : 1.f;
        // Damping adds nothing here because it pulls the offset towards 0. With the weights 0.25,
        // 0.2 and 0.04, a difference of 40 gives 0.05 * 40 = 2, and a texel without neighbours
        // ends at 2 / 0.08 = 25.
        for (int c = 0; c < 3; ++c) rhs(k, c) = s.withWeights ? s.fidelityWeight * w * d[p][c] : s.fidelityWeight * d[p][c];
    }
    const Eigen::MatrixXd x = s.solver.solve(rhs);
    // Free texels now hold the solved offset, while fixed ones keep their raw difference, which
    // the enlargement below can mix into texels near the border.
    for (Eigen::Index k = 0; k < n; ++k)
        d[s.freeTexels[k]] = cv::Vec3f(float(x(k, 0)), float(x(k, 1)), float(x(k, 2)));

    cv::Mat shift;
    if (fullSizeWork)
        shift = difference;
    else
        cv::resize(difference, shift, s.fullSize, 0, 0, cv::INTER_LINEAR);
    parallelFor(cv::Range(0, texture.rows),
                ApplyTextureShiftsBody(texture, s.blendingWeights, templateTexture, shift, s.withWeights));
}

void blendTextureWithTemplate(cv::Mat& texture, const cv::Mat& templateTexture, const cv::Mat& blendingWeights,
                              cv::Size workingSize, float fidelityWeight, float dampingWeight, bool wrapX, bool wrapY,
                              const UvSeams* seams) {
    blendTextureWithTemplate({{texture, templateTexture}}, blendingWeights, workingSize, fidelityWeight, dampingWeight,
                             wrapX, wrapY, seams);
}

void blendTextureWithTemplate(const std::vector<TextureAndTemplate>& textures, const cv::Mat& blendingWeights,
                              cv::Size workingSize, float fidelityWeight, float dampingWeight, bool wrapX, bool wrapY,
                              const UvSeams* seams) {
    VK_CHECK(!textures.empty()) << "no texture to blend";
    // All pairs are checked before the first one is blended, so a mismatch further down the list
    // leaves the earlier textures unchanged.
    for (const TextureAndTemplate& pair : textures) {
        // Named as the checks' messages name them.
        const cv::Mat& texture = pair.texture;
        const cv::Mat& templateTexture = pair.templateTexture;
        VK_CHECK(texture.size() == templateTexture.size());
        VK_CHECK_EQ(texture.type(), templateTexture.type());
        VK_CHECK_EQ(texture.type(), CV_8UC3);
    }
    const cv::Size fullSize = textures.front().texture.size();
    for (const TextureAndTemplate& pair : textures)
        VK_CHECK(pair.texture.size() == fullSize) << "textures blended together differ in size";
    // Empty weights are allowed and mean that each texel is free.
    if (!blendingWeights.empty()) {
        const cv::Mat& texture = textures.front().texture;
        VK_CHECK(texture.size() == blendingWeights.size());
        VK_CHECK_EQ(blendingWeights.type(), CV_32FC1);
    }
    // The system depends on the free texels and their neighbours only, so one factorisation
    // serves every texture; each texture is read only after the previous one was written.
    const TextureBlendingSystem system(fullSize, blendingWeights, workingSize, fidelityWeight, dampingWeight, wrapX,
                                       wrapY, seams);
    for (const TextureAndTemplate& pair : textures) system.blend(pair.texture, pair.templateTexture);
}

}  // namespace velkora
