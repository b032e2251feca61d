#include "velkora/faces/texture_blending.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"

namespace velkora {
namespace {

using SparseMatrixF = Eigen::SparseMatrix<float>;
using Solver = Eigen::SimplicialLDLT<SparseMatrixF>;
using NeighborLists = std::vector<std::vector<size_t>>;

// Nearest integer, ties to even.
int rnd(float v) { return static_cast<int>(std::nearbyint(v)); }

// Differences texture - template, and the stencil neighbours of every free texel of its rows.
class ComputeTextureShiftsBody : public cv::ParallelLoopBody {
public:
    ComputeTextureShiftsBody(const cv::Mat& texture, const cv::Mat& templ, const cv::Mat& freeMask,
                             const std::vector<uint64_t>& reindexation, NeighborLists* neighbors, cv::Mat& difference,
                             bool wrapX, bool wrapY)
        : texture_(texture), template_(templ), freeMask_(freeMask), reindexation_(reindexation),
          neighbors_(neighbors), difference_(difference), wrapX_(wrapX), wrapY_(wrapY),
          offsets_{{-1, 0}, {1, 0}, {0, -1}, {0, 1}} {}

    void operator()(const cv::Range& range) const override {
        const int W = texture_.cols, H = texture_.rows;
        for (int y = range.start; y < range.end; ++y) {
            const cv::Vec3b* t = texture_.ptr<cv::Vec3b>(y);
            const cv::Vec3b* m = template_.ptr<cv::Vec3b>(y);
            cv::Vec3f* d = difference_.ptr<cv::Vec3f>(y);
            const uchar* free = freeMask_.ptr<uchar>(y);
            for (int x = 0; x < W; ++x) {
                for (int c = 0; c < 3; ++c) d[x][c] = float(t[x][c]) - float(m[x][c]);
                if (!neighbors_ || !free[x]) continue;
                const size_t self = reindexation_[static_cast<size_t>(y) * W + x];
                auto& list = (*neighbors_)[self];
                for (const cv::Point& o : offsets_) {
                    int nx = x + o.x, ny = y + o.y;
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
    const cv::Mat& texture_;
    const cv::Mat& template_;
    const cv::Mat& freeMask_;
    const std::vector<uint64_t>& reindexation_;
    NeighborLists* neighbors_;  // null: the neighbours are known already
    cv::Mat& difference_;
    bool wrapX_, wrapY_;
    std::vector<cv::Point> offsets_;
};

class SolveLDLTBody : public cv::ParallelLoopBody {
public:
    SolveLDLTBody(const Solver& solver, const std::vector<Eigen::VectorXf>& rhs, std::vector<Eigen::VectorXf>& x)
        : solver_(solver), rhs_(rhs), x_(x) {}
    void operator()(const cv::Range& range) const override {
        for (int c = range.start; c < range.end; ++c) {
            x_[c].resize(rhs_[c].size());
            x_[c] = solver_.solve(rhs_[c]);
        }
    }

private:
    const Solver& solver_;
    const std::vector<Eigen::VectorXf>& rhs_;
    std::vector<Eigen::VectorXf>& x_;
};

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
// plus the extra diagonal of its fidelity and damping weights.
template <typename ExtraDiagonal>
void factorizeMembrane(Solver& solver, const NeighborLists& neighbors, const ExtraDiagonal& extraDiagonal) {
    const Eigen::Index n = static_cast<Eigen::Index>(neighbors.size());
    SparseMatrixF A(n, n);
    Eigen::VectorXi reserve(n);
    for (Eigen::Index k = 0; k < n; ++k) reserve[k] = static_cast<int>(neighbors[k].size()) + 1;
    A.reserve(reserve);
    for (Eigen::Index k = 0; k < n; ++k) {
        for (size_t l : neighbors[k]) A.coeffRef(k, static_cast<Eigen::Index>(l)) = -1.f;
        A.coeffRef(k, k) = static_cast<float>(neighbors[k].size()) + extraDiagonal(k);
    }
    A.makeCompressed();
    solver.compute(A);
}

}  // namespace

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
            if (vertexMap) {
                VK_CHECK(a < vertexMap->size() && c < vertexMap->size()) << "vertex beyond the vertex map";
                a = (*vertexMap)[a];
                c = (*vertexMap)[c];
            }
            const cv::Point2d& pk = uv[j][k];
            const cv::Point2d& pn = uv[j][next];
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

void linkTexelsAcrossSeams(NeighborLists& neighborLists, const std::vector<uint64_t>& reindexation,
                           const cv::Mat& freeTexelMask, cv::Size fullSize, const UvSeams& seams) {
    const cv::Size size = freeTexelMask.size();
    VK_CHECK(reindexation.size() == static_cast<size_t>(size.area()));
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
        for (const UvSegment& s : seam)
            longest = std::max({longest, std::abs(rnd(gx * s.xA) - rnd(gx * s.xB)), std::abs(rnd(gy * s.yA) - rnd(gy * s.yB))});
        const int steps = 1 + longest;
        auto pointAt = [&](const UvSegment& s, float t) {
            return cv::Point(rnd(gx * ((1 - t) * s.xB + t * s.xA)), rnd(gy * ((1 - t) * s.yB + t * s.yA)));
        };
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
                    if (std::find(lu.begin(), lu.end(), v) != lu.end()) continue;
                    lu.push_back(v);
                    neighborLists[v].push_back(u);
                }
            }
    }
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
    for (const TextureAndTemplate& pair : textures) {
        // Named as the checks' messages name them.
        const cv::Mat& texture = pair.texture;
        const cv::Mat& templateTexture = pair.templateTexture;
        VK_CHECK(texture.size() == templateTexture.size());
        VK_CHECK_EQ(texture.type(), templateTexture.type());
        VK_CHECK_EQ(texture.type(), CV_8UC3);
    }
    const cv::Mat& texture = textures.front().texture;
    const cv::Size fullSize = texture.size();
    for (const TextureAndTemplate& pair : textures)
        VK_CHECK(pair.texture.size() == fullSize) << "textures blended together differ in size";
    VK_CHECK(workingSize.width > 0 && workingSize.height > 0) << "empty working size";
    const bool withWeights = !blendingWeights.empty();
    cv::Mat fullMask;
    if (withWeights) {
        VK_CHECK(texture.size() == blendingWeights.size());
        VK_CHECK_EQ(blendingWeights.type(), CV_32FC1);
        fullMask = blendingWeights < 1.f;
    }

    const bool fullSizeWork = workingSize == fullSize;
    cv::Mat workWeights, freeMask;
    if (fullSizeWork) {
        workWeights = blendingWeights;
        freeMask = fullMask;
    } else if (withWeights) {
        cv::resize(blendingWeights, workWeights, workingSize, 0, 0, cv::INTER_LINEAR);
        cv::resize(fullMask, freeMask, workingSize, 0, 0, cv::INTER_LINEAR);
        freeMask = freeMask == 255;
    }
    if (!withWeights) freeMask = cv::Mat(workingSize, CV_8UC1, cv::Scalar(255));

    const int W = workingSize.width, H = workingSize.height;
    std::vector<uint64_t> reindexation(static_cast<size_t>(W) * H, 0);
    std::vector<size_t> freeTexels;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (freeMask.at<uchar>(y, x)) {
                reindexation[static_cast<size_t>(y) * W + x] = freeTexels.size();
                freeTexels.push_back(static_cast<size_t>(y) * W + x);
            }
    if (freeTexels.empty()) return;
    const Eigen::Index n = static_cast<Eigen::Index>(freeTexels.size());
    auto texelAt = [&](Eigen::Index k) {
        return cv::Point(static_cast<int>(freeTexels[k] % W), static_cast<int>(freeTexels[k] / W));
    };

    // The system depends on the free texels and their neighbours only, so one factorisation
    // serves every texture; each texture is read only after the previous one was written.
    Solver solver;
    for (size_t i = 0; i < textures.size(); ++i) {
        cv::Mat& target = textures[i].texture;
        const cv::Mat& templ = textures[i].templateTexture;
        cv::Mat work, workTemplate;
        if (fullSizeWork) {
            work = target;
            workTemplate = templ;
        } else {
            cv::resize(target, work, workingSize, 0, 0, cv::INTER_LINEAR);
            cv::resize(templ, workTemplate, workingSize, 0, 0, cv::INTER_LINEAR);
        }
        NeighborLists neighbors(i == 0 ? freeTexels.size() : 0);
        cv::Mat difference(workingSize, CV_32FC3);
        parallelFor(cv::Range(0, H), ComputeTextureShiftsBody(work, workTemplate, freeMask, reindexation,
                                                              i == 0 ? &neighbors : nullptr, difference, wrapX,
                                                              wrapY));
        if (i == 0) {
            if (seams) linkTexelsAcrossSeams(neighbors, reindexation, freeMask, fullSize, *seams);
            factorizeMembrane(solver, neighbors, [&](Eigen::Index k) {
                if (!withWeights) return fidelityWeight + dampingWeight;
                const float w = workWeights.at<float>(texelAt(k));
                return fidelityWeight * w + dampingWeight * (1.f - w);
            });
            VK_CHECK(solver.info() == Eigen::Success);
        }

        std::vector<Eigen::VectorXf> rhs(3, Eigen::VectorXf(n));
        for (Eigen::Index k = 0; k < n; ++k) {
            const cv::Vec3f d = difference.at<cv::Vec3f>(texelAt(k));
            if (withWeights) {
                const float w = workWeights.at<float>(texelAt(k));
                for (int c = 0; c < 3; ++c) rhs[c][k] = fidelityWeight * w * d[c];
            } else {
                for (int c = 0; c < 3; ++c) rhs[c][k] = fidelityWeight * d[c];
            }
        }
        std::vector<Eigen::VectorXf> x(3);
        parallelFor(cv::Range(0, 3), SolveLDLTBody(solver, rhs, x));

        for (Eigen::Index k = 0; k < n; ++k) difference.at<cv::Vec3f>(texelAt(k)) = cv::Vec3f(x[0][k], x[1][k], x[2][k]);
        cv::Mat shift;
        if (fullSizeWork)
            shift = difference;
        else
            cv::resize(difference, shift, fullSize, 0, 0, cv::INTER_LINEAR);
        parallelFor(cv::Range(0, target.rows),
                    ApplyTextureShiftsBody(target, blendingWeights, templ, shift, withWeights));
    }
}

}  // namespace velkora
