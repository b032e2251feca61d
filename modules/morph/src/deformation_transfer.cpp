/*
 * Carries a known deformation, given as source vertices before and after, over to another mesh.
 * Three routes exist: a sparse smoothness solve for displacements, a sparse solve that blends
 * per-vertex affine transforms, and a small dense solve per vertex against the source's tangent
 * planes. transferDeformation reduces its case to propagateDeformation by appending the source
 * vertices to the target and linking the two meshes. Both sparse routes number the unknown
 * vertices compactly, move known ones to the right-hand side, factorise once and solve one column
 * per component. Vertices are overwritten in place, and failed checks or solves surface through
 * the VK_ macros.
 */
#include "velkora/morph/deformation_transfer.h"

#include <cmath>
#include <exception>
#include <unordered_map>

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <glog/logging.h>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/core/mesh_normals.h"
#include "velkora/morph/closest_point_finder.h"
#include "velkora/morph/similarity_alignment.h"

namespace velkora {

using namespace morph_internal;

namespace {

using SparseMatrixF = Eigen::SparseMatrix<float>;
using Solver = Eigen::SimplicialLDLT<SparseMatrixF>;

// Exact-position lookup: the lowest source index at each position. -0 and +0 are equal
// positions, so keys are normalised; NaN never matches.
struct PositionKey {
    float x, y, z;
    bool operator==(const PositionKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct PositionHash {
    size_t operator()(const PositionKey& k) const {
        const std::hash<float> h;
        return h(k.x) * 73856093u ^ h(k.y) * 19349663u ^ h(k.z) * 83492791u;
    }
};
// Adding +0 turns -0 into +0 and leaves other values as they are, so both zeros give the same key
// bits.
PositionKey keyOf(const cv::Point3f& p) { return {p.x + 0.f, p.y + 0.f, p.z + 0.f}; }

// A dense row with the list of touched columns, so a row costs only its non-zeros.
class RowAccumulator {
public:
    explicit RowAccumulator(size_t n) : values_(n, 0.f), touched_(n, 0) {}
    void add(size_t column, float value) {
        // The flag is separate from the value because contributions can cancel to exactly 0;
        // testing the value instead would list such a column twice and forEach would then visit it
        // twice.
        if (!touched_[column]) {
            touched_[column] = 1;
            columns_.push_back(column);
        }
        values_[column] += value;
    }
    // Visits columns in the order they were first touched. The callback must not add to the same
    // accumulator, since that may reallocate the list being walked.
    template <typename Fn> void forEach(Fn fn) const {
        for (size_t c : columns_) fn(c, values_[c]);
    }
    float at(size_t column) const { return values_[column]; }
    void reset() {
        for (size_t c : columns_) {
            values_[c] = 0.f;
            touched_[c] = 0;
        }
        columns_.clear();
    }

private:
    std::vector<float> values_;
    std::vector<char> touched_;
    std::vector<size_t> columns_;
};

// SimplicialLDLT reads only the lower triangle by default, so callers must supply a symmetric
// matrix; an entry present only in the upper half would be ignored silently.
void factorize(Solver& solver, const SparseMatrixF& A) {
    solver.compute(A);
    VK_CHECK(solver.info() == Eigen::Success);
}

Eigen::VectorXf solveColumn(Solver& solver, const Eigen::VectorXf& rhs) {
    Eigen::VectorXf x = solver.solve(rhs);
    VK_CHECK(solver.info() == Eigen::Success);
    return x;
}

}  // namespace

// Vertices lying exactly on a source vertex become anchors and take its transformed position; the
// others are unknowns whose displacements are solved to vary smoothly between the anchors.
// Neighbourhoods and anchors are both taken from the incoming positions, before any prefit moves
// them. facesWithLinks may hold two-index entries, as transferDeformation passes, to connect
// separate meshes.
void propagateDeformation(const std::vector<cv::Point3f>& initialVertices,
                          const std::vector<cv::Point3f>& transformedVertices, std::vector<cv::Point3f>& vertices,
                          const Faces& facesWithLinks, bool rigidPrefit, float edgeWeight, float radius,
                          float minDistance, float smoothingOfPositions, float diagonalWeight) {
    VK_CHECK(transformedVertices.size() == initialVertices.size());
    const size_t n = vertices.size();
    Neighborhoods N;
    computeNeighborhoods(vertices, facesWithLinks, N, radius);

    std::unordered_map<PositionKey, size_t, PositionHash> firstAt;
    firstAt.reserve(initialVertices.size());
    for (size_t i = 0; i < initialVertices.size(); ++i)
        if (!hasNaN(initialVertices[i])) firstAt.emplace(keyOf(initialVertices[i]), i);  // keeps the lowest

    const size_t kFree = static_cast<size_t>(-1);
    std::vector<size_t> anchorOf(n, kFree), variableOf(n, kFree);
    size_t freeCount = 0;
    for (size_t v = 0; v < n; ++v) {
        const auto it = hasNaN(vertices[v]) ? firstAt.end() : firstAt.find(keyOf(vertices[v]));
        if (it != firstAt.end())
            anchorOf[v] = it->second;
        else
            variableOf[v] = freeCount++;
    }
    // With nothing to solve for, every vertex has an anchor and is simply replaced. The return
    // also avoids building a system of size zero.
    if (freeCount == 0) {
        LOG(WARNING) << "No new points!";
        for (size_t v = 0; v < n; ++v) vertices[v] = transformedVertices[anchorOf[v]];
        return;
    }

    // Must follow the anchor search, because moved vertices would no longer coincide with source
    // positions. From here on, displacements are measured from the prefitted positions, so the
    // solve only has to explain what the similarity transform leaves over.
    if (rigidPrefit) {
        double scale = 1;
        PoseRT pose;
        estimateScaleAndPose(initialVertices, transformedVertices, scale, pose);
        scaleAndTransformVertices(vertices, static_cast<float>(scale), pose);
    }
    const std::vector<cv::Point3f>& v = vertices;

    std::vector<Eigen::Triplet<float>> triplets;
    Eigen::MatrixXf rhs = Eigen::MatrixXf::Zero(static_cast<Eigen::Index>(freeCount), 3);
    RowAccumulator laplacian2(n), combined(n);
    for (size_t k = 0; k < n; ++k) {
        if (variableOf[k] == kFree) continue;
        const Eigen::Index row = static_cast<Eigen::Index>(variableOf[k]);
        const float invNk = N[k].empty() ? 0.f : 1.f / static_cast<float>(N[k].size());
        // Builds row k of L^T L, where L subtracts the mean of a vertex's neighbours from the
        // vertex. If k has 4 neighbours with 4 neighbours each, k itself gets 1 + 4 * 1/16 = 1.25,
        // and each neighbour gets -(1/4 + 1/4) = -0.5 before any shared second-ring terms of 1/16.
        laplacian2.add(k, 1.f);
        for (size_t j : N[k]) {
            checkNeighbor(k, j);
            // Relies on N[j] not being empty, which holds when neighbourhoods are symmetric, since
            // j then lists k. The symmetry of the whole matrix depends on the same property.
            const float invNj = 1.f / static_cast<float>(N[j].size());
            for (size_t m : N[j]) laplacian2.add(m, invNj * invNj);
            laplacian2.add(j, -(invNk + invNj));
        }
        laplacian2.forEach([&](size_t c, float value) { combined.add(c, value); });
        // Adds a first-order term that pulls linked vertices towards equal displacements, more
        // strongly the closer they are. minDistance caps the weight: with edgeWeight 1 and
        // minDistance 0.1, it cannot exceed 100 even for coincident vertices.
        if (edgeWeight > 0) {
            for (size_t j : N[k]) {
                const float d = std::max(distance(v[k], v[j]), minDistance);
                const float w = edgeWeight / (d * d);
                combined.add(k, w);
                combined.add(j, -w);
            }
        }
        // Penalises the displacement itself. A positive value also keeps the matrix non-singular
        // where a connected group of free vertices touches no anchor, as any constant shift of
        // that group would otherwise cost nothing.
        combined.add(k, diagonalWeight);
        combined.forEach([&](size_t m, float Q) {
            if (Q == 0.f) return;
            if (variableOf[m] != kFree) {
                triplets.emplace_back(row, static_cast<Eigen::Index>(variableOf[m]), Q);
            } else {
                // Known terms change sign when moved to the right, so this is the negated anchor
                // displacement, rest minus target. An anchor that moves from x = 1 to x = 3
                // contributes Q * -2.
                const cv::Point3f d = v[m] - transformedVertices[anchorOf[m]];
                rhs(row, 0) += Q * d.x;
                rhs(row, 1) += Q * d.y;
                rhs(row, 2) += Q * d.z;
            }
        });
        // At 0 the displacement field is smoothed and the shape's own detail survives. At 1 the
        // smoothness term acts on position plus displacement, so the final surface itself is
        // smoothed; values between blend the two.
        if (smoothingOfPositions != 0.f) {
            laplacian2.forEach([&](size_t m, float R) {
                if (R == 0.f) return;
                rhs(row, 0) -= smoothingOfPositions * R * v[m].x;
                rhs(row, 1) -= smoothingOfPositions * R * v[m].y;
                rhs(row, 2) -= smoothingOfPositions * R * v[m].z;
            });
        }
        laplacian2.reset();
        combined.reset();
    }

    SparseMatrixF A(static_cast<Eigen::Index>(freeCount), static_cast<Eigen::Index>(freeCount));
    A.setFromTriplets(triplets.begin(), triplets.end());
    Solver solver;
    factorize(solver, A);
    Eigen::MatrixXf displacement(rhs.rows(), 3);
    for (int c = 0; c < 3; ++c) displacement.col(c) = solveColumn(solver, rhs.col(c));

    for (size_t k = 0; k < n; ++k) {
        if (variableOf[k] == kFree) {
            vertices[k] = transformedVertices[anchorOf[k]];
        } else {
            const Eigen::Index r = static_cast<Eigen::Index>(variableOf[k]);
            vertices[k] += cv::Point3f(displacement(r, 0), displacement(r, 1), displacement(r, 2));
        }
    }
}

// Here target and source need not share any positions. Each target vertex close enough to the
// source surface is linked to the corners of its closest face, and the links carry the motion
// across.
void transferDeformation(const std::vector<cv::Point3f>& initialVertices, const Faces& sourceFaces,
                         const std::vector<cv::Point3f>& transformedVertices, std::vector<cv::Point3f>& vertices,
                         const Faces& faces, bool rigidPrefit, float edgeWeight, float linkDistance, float radius,
                         float minDistance, float smoothingOfPositions, float diagonalWeight) {
    VK_CHECK(initialVertices.size() == transformedVertices.size());
    if (vertices.empty()) return;
    const size_t n = vertices.size();

    ClosestPointFinder finder;
    finder.vertices = &initialVertices;
    finder.faces = &sourceFaces;
    finder.buildClosestPointFinder();

    Faces joined = faces;
    for (size_t i = 0; i < n; ++i) {
        // Starts as an invalid index, so a search that reports no face is rejected below.
        size_t face = sourceFaces.size();
        const cv::Point3f p = finder.findClosestPoint(vertices[i], &face);
        // The negated comparison also rejects a NaN distance.
        if (hasNaN(p) || face >= sourceFaces.size() || !(distance(p, vertices[i]) < linkDistance)) continue;
        // Source vertex c will sit at n + c after the append below. With n = 100, vertex 3 and
        // closest face {4, 7, 9} give the links {3, 104}, {3, 107} and {3, 109}.
        for (size_t c : sourceFaces[face]) joined.push_back({i, n + c});
    }
    // The appended copies match initialVertices exactly, so they become anchors, NaN positions
    // excepted. The resize at the end drops them again.
    vertices.insert(vertices.end(), initialVertices.begin(), initialVertices.end());
    propagateDeformation(initialVertices, transformedVertices, vertices, joined, rigidPrefit, edgeWeight, radius,
                         minDistance, smoothingOfPositions, diagonalWeight);
    vertices.resize(n);
}

// Each vertex is moved by an affine displacement, initially that of its matched source vertex. A
// NaN weight fixes the match's transform unchanged; otherwise the weight says how firmly the
// solved transform holds to the match against its neighbours, and 0 leaves it to the neighbours
// alone.
void deformByMatches(const cv::Mat& transforms, std::vector<cv::Point3f>& vertices,
                     const Neighborhoods& verticesNeighborhoods, const std::vector<size_t>& matchesIndices,
                     const std::vector<float>& matchWeights, std::vector<cv::Mat>* usedTransforms) {
    const size_t verticesCount = vertices.size();
    VK_CHECK(verticesNeighborhoods.size() == verticesCount);
    VK_CHECK(matchesIndices.size() == verticesCount);
    VK_CHECK(matchWeights.size() == verticesCount);
    VK_CHECK(transforms.type() == CV_32FC1 && transforms.isContinuous()) << "12 floats per source vertex";
    const size_t sourceCount = transforms.total() / 12;
    for (size_t m : matchesIndices) VK_CHECK_LT(m, sourceCount) << "match beyond the transforms";
    const float* T = transforms.ptr<float>();

    const size_t kFixed = static_cast<size_t>(-1);
    std::vector<size_t> variableOf(verticesCount, kFixed);
    size_t freeCount = 0;
    for (size_t v = 0; v < verticesCount; ++v)
        if (!std::isnan(matchWeights[v])) variableOf[v] = freeCount++;

    Eigen::MatrixXf solved;
    if (freeCount > 0) {
        std::vector<Eigen::Triplet<float>> triplets;
        Eigen::MatrixXf rhs = Eigen::MatrixXf::Zero(static_cast<Eigen::Index>(freeCount), 12);
        for (size_t k = 0; k < verticesCount; ++k) {
            if (variableOf[k] == kFixed) continue;
            const Eigen::Index row = static_cast<Eigen::Index>(variableOf[k]);
            float diagonal = 0.f;
            for (size_t j : verticesNeighborhoods[k]) {
                checkNeighbor(k, j);
                VK_CHECK_LT(j, verticesCount);
                // The floor bounds lambda: a distance of 0.01 gives 0.1, while anything at or
                // below 1e-4 gives 1000.
                const float d = std::max(distance(vertices[k], vertices[j]), 1e-4f);
                const float lambda = 1e-5f / (d * d);
                diagonal += lambda;
                if (variableOf[j] != kFixed) {
                    triplets.emplace_back(row, static_cast<Eigen::Index>(variableOf[j]), -lambda);
                } else {
                    const float* t = T + 12 * matchesIndices[j];
                    for (int e = 0; e < 12; ++e) rhs(row, e) += lambda * t[e];
                }
            }
            const float w = matchWeights[k];
            triplets.emplace_back(row, row, w + diagonal);
            const float* t = T + 12 * matchesIndices[k];
            for (int e = 0; e < 12; ++e) rhs(row, e) += w * t[e];
        }
        SparseMatrixF A(static_cast<Eigen::Index>(freeCount), static_cast<Eigen::Index>(freeCount));
        A.setFromTriplets(triplets.begin(), triplets.end());
        Solver solver;
        factorize(solver, A);
        solved.resize(rhs.rows(), 12);
        for (int e = 0; e < 12; ++e) solved.col(e) = solveColumn(solver, rhs.col(e));
    }

    if (usedTransforms) usedTransforms->resize(verticesCount);
    for (size_t v = 0; v < verticesCount; ++v) {
        float t[12];
        if (variableOf[v] != kFixed) {
            for (int e = 0; e < 12; ++e) t[e] = solved(static_cast<Eigen::Index>(variableOf[v]), e);
        } else {
            std::copy(T + 12 * matchesIndices[v], T + 12 * matchesIndices[v] + 12, t);
        }
        // The 12 floats are four columns of three: the images of x, y and z, then the translation.
        // The product is an offset added to the vertex, so all zeros means no movement.
        const float p[4] = {vertices[v].x, vertices[v].y, vertices[v].z, 1.f};
        float d[3] = {0.f, 0.f, 0.f};
        for (int l = 0; l < 4; ++l)
            for (int k = 0; k < 3; ++k) d[k] += p[l] * t[3 * l + k];
        vertices[v] += cv::Point3f(d[0], d[1], d[2]);
        // The Mat only wraps the local array, which dies with this iteration, so clone is needed
        // to keep the values.
        if (usedTransforms) (*usedTransforms)[v] = cv::Mat(3, 4, CV_32F, t).clone();
    }
}

// Places each vertex so that its height over every moved source tangent plane matches, in the
// weighted least-squares sense, its height over the original plane plus offset. The cost is
// vertices times sources. Each iteration reads and writes only its own vertex, so the order of
// threads does not matter.
void transferDeformationByLocalFrames(const std::vector<cv::Point3f>& initialVertices, const Faces& sourceFaces,
                                      const std::vector<cv::Point3f>& transformedVertices,
                                      std::vector<cv::Point3f>& vertices, float offset) {
    VK_CHECK(transformedVertices.size() == initialVertices.size());
    std::vector<cv::Point3f> n0, n1;
    computeNormals(initialVertices, sourceFaces, n0);
    computeNormals(transformedVertices, sourceFaces, n1);

    const long count = static_cast<long>(vertices.size());
    const size_t sources = initialVertices.size();
    // An exception must not leave the OpenMP region: the first one is kept and rethrown.
    std::exception_ptr failure;
#pragma omp parallel for schedule(static)
    for (long i = 0; i < count; ++i) {
        try {
            const cv::Point3f p = vertices[i];
            cv::Matx33f A = cv::Matx33f::zeros();
            cv::Vec3f b(0.f, 0.f, 0.f);
            for (size_t j = 0; j < sources; ++j) {
                const cv::Point3f& nj = n0[j];
                const cv::Point3f& mj = n1[j];
                // The target value of mj.dot(x). With unit normals, a vertex 0.2 above the source
                // plane and an offset of 0.01 should end 0.21 above the moved plane.
                const float M = (p - initialVertices[j]).dot(nj) + offset + mj.dot(transformedVertices[j]);
                // One source with a NaN normal or position would otherwise spoil both sums for
                // this vertex.
                if (std::isnan(M)) continue;
                const float d = std::max(distance(p, initialVertices[j]), 0.001f);
                const float w = 1.f / (d * d * d);
                const cv::Vec3f m(mj.x, mj.y, mj.z);
                A += w * (m * m.t());
                b += (w * M) * m;
            }
            cv::Mat x;
            // A is singular when the usable normals do not span three dimensions, as with a flat
            // source, or when every source was skipped and A stays zero. LU then reports failure
            // and the transfer raises an error.
            if (!cv::solve(cv::Mat(A), cv::Mat(b), x, cv::DECOMP_LU)) VK_FATAL() << "Check failed: cv::solve(A, b, x) ";
            vertices[i] = cv::Point3f(x.at<float>(0), x.at<float>(1), x.at<float>(2));
        } catch (...) {
#pragma omp critical(velkora_local_frames_failure)
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velkora
