/*
 * Smooths meshes by solving sparse least-squares systems in which each vertex is tied to its own
 * data and to its neighbours. One function fits a smooth field of affine displacements, two others
 * regularize vertex positions, either directly or through blended skinning matrices, and the last
 * pushes an outer mesh clear of an inner one by calling the direct regularizer repeatedly. They
 * share one scheme: number the unknowns, add the same edge weight to the diagonal and with
 * opposite sign to the off-diagonal, then solve. The solvers expect symmetric matrices, so an edge
 * must weigh the same from both ends.
 */
#include "velkora/morph/regularization.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <glog/logging.h>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/core/mesh_normals.h"
#include "velkora/core/parallel.h"
#include "velkora/core/point_bounds.h"
#include "velkora/core/supernodal_cholesky.h"
#include "velkora/morph/closest_point_finder.h"
#include "velkora/morph/similarity_alignment.h"
#include "velkora/morph/vertex_neighborhoods.h"

namespace velkora {

using namespace morph_internal;

namespace {

using SparseMatrixF = Eigen::SparseMatrix<float>;

// Factorises once and then solves column by column, so further right-hand sides cost little.
// Failure of the factorisation or of a solve ends in a failed check, not in a return value.
template <typename Scalar>
Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic> solveAll(
    const Eigen::SparseMatrix<Scalar>& A, const Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>& rhs) {
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<Scalar>> solver;
    solver.compute(A);
    VK_CHECK(solver.info() == Eigen::Success);
    Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic> x(rhs.rows(), rhs.cols());
    for (Eigen::Index c = 0; c < rhs.cols(); ++c) {
        x.col(c) = solver.solve(rhs.col(c));
        VK_CHECK(solver.info() == Eigen::Success);
    }
    return x;
}

// The affine fields of a whole mesh, 4 unknowns a vertex, fill in too much for the
// simplicial factorisation to be quick. A system that rounding still leaves without a
// Cholesky factor (a tiny diagonal under huge smoothness weights) has its LDLT one.
Eigen::MatrixXd solveAll(const Eigen::SparseMatrix<double>& A, const Eigen::MatrixXd& rhs) {
    SupernodalCholesky solver;
    solver.compute(A);
    // The explicit template argument selects the simplicial version above; a plain call would
    // choose this overload again and recurse without end.
    if (solver.info() != Eigen::Success) return solveAll<double>(A, rhs);
    return solver.solve(rhs);
}

}  // namespace

// Fits four rows of unknowns X per vertex, so that (x, y, z, 1) times X gives the vertex's
// displacement, while neighbouring X stay alike. The result describes the offset and not the new
// position: an unmoved mesh gives zeros rather than identity matrices.
void computeVertexAffineTransforms(const std::vector<cv::Point3f>& initialVertices, const Faces& faces,
                                   const std::vector<cv::Point3f>& transformedVertices, cv::Mat& transforms,
                                   float radius, float smoothnessWeight, int power) {
    VK_CHECK(initialVertices.size() == transformedVertices.size());
    const size_t n = initialVertices.size();
    Neighborhoods N;
    computeNeighborhoods(initialVertices, faces, N, radius);

    // Built and solved in double: the 1e6 data weight against smoothness near 1 leaves the
    // smoothness below single precision. Entries rounded to float at the data weight's scale
    // (a tenth at 1e6) outweigh the smallest eigenvalues of the system, which then has no
    // Cholesky factor, and the fitted transforms would be wrong by percents.
    const Eigen::Index rows = static_cast<Eigen::Index>(4 * n);
    std::vector<Eigen::Triplet<double>> triplets;
    Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(rows, 3);
    for (size_t s = 0; s < n; ++s) {
        const cv::Point3f& P = initialVertices[s];
        const double p[4] = {P.x, P.y, P.z, 1.0};
        // The data weight is far above the usual smoothness, so known displacements are met almost
        // exactly and the smoothness settles what one point leaves open in its twelve unknowns.
        double omega = 1e6;
        cv::Point3f q = transformedVertices[s];
        // A vertex without a known target gets its transform from its neighbours alone. The target
        // must also be reset, since zero times NaN would still put NaN into the right side.
        if (hasNaN(q)) {
            omega = 0;
            q = cv::Point3f(0, 0, 0);
        }
        // A faint pull towards zero keeps the matrix positive definite even for a group of
        // vertices with no known target.
        double diagonal = 1e-6;
        for (size_t j : N[s]) {
            checkNeighbor(s, j);
            // The floor keeps a negative power finite for coinciding vertices.
            const double length = std::max(distance(P, initialVertices[j]), 1e-4f);
            // The sign of power decides which edges bind more: with -2, an edge of length 0.1
            // weighs 100 times the smoothness weight, one of length 1 just once.
            const double h = double(smoothnessWeight) * std::pow(length, power);
            // Each of the four coefficient rows is coupled to the same row of the neighbour, never
            // to another one.
            for (int l = 0; l < 4; ++l)
                triplets.emplace_back(static_cast<Eigen::Index>(4 * s + l), static_cast<Eigen::Index>(4 * j + l), -h);
            diagonal += h;
        }
        const double d[3] = {double(q.x) - P.x, double(q.y) - P.y, double(q.z) - P.z};
        for (int l = 0; l < 4; ++l) {
            const Eigen::Index row = static_cast<Eigen::Index>(4 * s + l);
            // omega * (p_l p_m): the product of the pair first keeps the block symmetric.
            for (int m = 0; m < 4; ++m)
                triplets.emplace_back(row, static_cast<Eigen::Index>(4 * s + m),
                                      omega * (p[l] * p[m]) + (l == m ? diagonal : 0.0));
            for (int k = 0; k < 3; ++k) rhs(row, k) += omega * p[l] * d[k];
        }
    }
    Eigen::SparseMatrix<double> A(rows, rows);
    A.setFromTriplets(triplets.begin(), triplets.end());
    // An empty mesh skips the solver and gives a matrix without rows.
    const Eigen::MatrixXd x = n ? solveAll(A, rhs) : Eigen::MatrixXd(0, 3);

    // Row 4 * s + l holds what coefficient l of vertex s adds to x, y and z; l = 3 is the
    // translation.
    transforms.create(static_cast<int>(4 * n), 1, CV_32FC3);
    for (Eigen::Index r = 0; r < rows; ++r)
        transforms.at<cv::Vec3f>(static_cast<int>(r)) = cv::Vec3f(float(x(r, 0)), float(x(r, 1)), float(x(r, 2)));
}

// Solves for offsets from a reference shape and adds them back at the end. The vertex weight
// selects the treatment: NaN leaves the vertex where it is, a negative weight puts it on the
// reference, and zero or more makes it an unknown drawn to its input position with that strength.
// With weight 0 the neighbours alone decide.
void regularizeVertices(const std::vector<cv::Point3f>& templateVertices, std::vector<cv::Point3f>& vertices,
                        const std::vector<float>& verticesWeights, const Faces& faces, int mode,
                        float smoothnessWeight, float radius, float minDistance) {
    VK_CHECK(vertices.size() == templateVertices.size());
    VK_CHECK(vertices.size() == verticesWeights.size());
    VK_CHECK(mode >= 0 && mode <= 2) << "unknown regularization mode " << mode;
    const size_t n = vertices.size();
    Neighborhoods N;
    computeNeighborhoods(templateVertices, faces, N, radius);

    std::vector<cv::Point3f> reference;
    // Mode 0 brings the vertices into the template's frame and the result stays there. Mode 1
    // brings the template to the vertices and keeps their frame. Mode 2 compares the two as they
    // are.
    if (mode == 0) {
        double scale = 1;
        PoseRT pose;
        estimateScaleAndPose(vertices, templateVertices, scale, pose);
        scaleAndTransformVertices(vertices, static_cast<float>(scale), pose);
        reference = templateVertices;
    } else if (mode == 1) {
        double scale = 1;
        PoseRT pose;
        estimateScaleAndPose(templateVertices, vertices, scale, pose);
        scaleAndTransformVertices(templateVertices, reference, static_cast<float>(scale), pose);
    } else {
        reference = templateVertices;
    }

    const size_t kFixed = static_cast<size_t>(-1);
    std::vector<size_t> variableOf(n, kFixed);
    size_t count = 0;
    // This pass must finish before the assembly: a row refers to unknowns of higher-numbered
    // neighbours, and vertices placed on the reference must already be there when their offset is
    // read below.
    for (size_t i = 0; i < n; ++i) {
        const float w = verticesWeights[i];
        if (std::isnan(w)) continue;
        if (w < 0)
            vertices[i] = reference[i];
        else
            variableOf[i] = count++;
    }
    // With no unknowns the work is done; the alignment of mode 0 and the vertices set to the
    // reference remain in effect.
    if (count == 0) return;

    std::vector<Eigen::Triplet<float>> triplets;
    Eigen::MatrixXf rhs = Eigen::MatrixXf::Zero(static_cast<Eigen::Index>(count), 3);
    for (size_t i = 0; i < n; ++i) {
        if (variableOf[i] == kFixed) continue;
        const Eigen::Index row = static_cast<Eigen::Index>(variableOf[i]);
        float diagonal = verticesWeights[i];
        const cv::Point3f own = (vertices[i] - reference[i]) * verticesWeights[i];
        rhs(row, 0) += own.x;
        rhs(row, 1) += own.y;
        rhs(row, 2) += own.z;
        for (size_t j : N[i]) {
            checkNeighbor(i, j);
            // Lengths come from the unaligned template, so the scale estimated in mode 1 does not
            // alter the edge weights. minDistance limits the weight of very short edges.
            const float d = std::max(distance(templateVertices[i], templateVertices[j]), minDistance);
            const float eta = smoothnessWeight / (d * d);
            diagonal += eta;
            if (variableOf[j] != kFixed) {
                triplets.emplace_back(row, static_cast<Eigen::Index>(variableOf[j]), -eta);
            } else {
                // A fixed neighbour's offset is known, so its term moves to the right side. With
                // weight 1, own offset 0.4 and one fixed neighbour of offset 0 and eta 3, the
                // solution is 0.4 / (1 + 3) = 0.1.
                const cv::Point3f o = (vertices[j] - reference[j]) * eta;
                rhs(row, 0) += o.x;
                rhs(row, 1) += o.y;
                rhs(row, 2) += o.z;
            }
        }
        triplets.emplace_back(row, row, diagonal);
    }
    SparseMatrixF A(static_cast<Eigen::Index>(count), static_cast<Eigen::Index>(count));
    A.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::MatrixXf u = solveAll(A, rhs);
    for (size_t i = 0; i < n; ++i) {
        if (variableOf[i] == kFixed) continue;
        const Eigen::Index r = static_cast<Eigen::Index>(variableOf[i]);
        vertices[i] = reference[i] + cv::Point3f(u(r, 0), u(r, 1), u(r, 2));
    }
}

// Here the unknowns are positions before skinning, while smoothness is judged after it: the
// skinned vertex minus its template vertex should vary little along an edge. templateVertices must
// therefore be in the posed frame, and vertices in the unposed one.
void regularizeVerticesWithLinks(const std::vector<cv::Point3f>& templateVertices,
                                 std::vector<cv::Point3f>& vertices, const std::vector<float>& verticesWeights,
                                 const Faces& faces, const std::vector<cv::Matx44f>& skinningMatrices,
                                 const std::vector<std::vector<BoneLink>>& links,
                                 const std::vector<std::int32_t>& joints, float smoothnessWeight, float radius,
                                 float minDistance) {
    VK_CHECK(vertices.size() == templateVertices.size());
    VK_CHECK(vertices.size() == verticesWeights.size());
    VK_CHECK(vertices.size() == links.size());
    const size_t n = vertices.size();
    Neighborhoods N;
    computeNeighborhoods(templateVertices, faces, N, radius);

    const size_t kFixed = static_cast<size_t>(-1);
    std::vector<size_t> variableOf(n, kFixed);
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const float w = verticesWeights[i];
        if (std::isnan(w)) continue;
        if (w < 0) VK_CHECK(false) << "Not implemented yet!";
        variableOf[i] = count++;
    }
    if (count == 0) return;

    // Blended matrices; every link is checked before it is used.
    std::vector<cv::Matx33f> Sa(n);
    std::vector<cv::Vec3f> St(n);
    for (size_t i = 0; i < n; ++i) {
        if (variableOf[i] == kFixed) continue;
        // Link weights are used as given, without normalisation, so they scale the blended matrix
        // directly.
        cv::Matx44f S = cv::Matx44f::zeros();
        for (const BoneLink& link : links[i]) {
            VK_CHECK(link.joint >= 0 && static_cast<size_t>(link.joint) < joints.size()) << "joint index " << link.joint;
            const std::int32_t node = joints[link.joint];
            VK_CHECK(node >= 0 && static_cast<size_t>(node) < skinningMatrices.size()) << "skeleton node " << node;
            S += skinningMatrices[node] * link.weight;
        }
        Sa[i] = S.get_minor<3, 3>(0, 0);
        St[i] = cv::Vec3f(S(0, 3), S(1, 3), S(2, 3));
    }

    std::vector<Eigen::Triplet<float>> triplets;
    Eigen::VectorXf rhs = Eigen::VectorXf::Zero(static_cast<Eigen::Index>(3 * count));
    // Adds a 3x3 block at the scalar rows of two unknowns; variable 2 covers rows 6 to 8. Exact
    // zeros are left out to keep the factorisation sparse, and blocks added twice at one place
    // would sum.
    auto addBlock = [&](size_t rowVar, size_t colVar, const cv::Matx33f& B) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                if (B(r, c) != 0.f)
                    triplets.emplace_back(static_cast<Eigen::Index>(3 * rowVar + r),
                                          static_cast<Eigen::Index>(3 * colVar + c), B(r, c));
    };
    for (size_t i = 0; i < n; ++i) {
        if (variableOf[i] == kFixed) continue;
        const size_t vi = variableOf[i];
        const float w = verticesWeights[i];
        cv::Matx33f diagonal = cv::Matx33f::eye() * w;
        // The data term holds the unposed vertex to its input position, without passing through
        // the skinning matrix.
        cv::Vec3f b = cv::Vec3f(vertices[i].x, vertices[i].y, vertices[i].z) * w;
        for (size_t j : N[i]) {
            checkNeighbor(i, j);
            const float d = std::max(distance(templateVertices[i], templateVertices[j]), minDistance);
            const float eta = smoothnessWeight / (d * d);
            if (variableOf[j] == kFixed) {
                diagonal += cv::Matx33f::eye() * eta;
                b += cv::Vec3f(vertices[i].x, vertices[i].y, vertices[i].z) * eta;
            } else {
                // Follows from setting the derivative of eta * |(Sa_i x_i + St_i - t_i) - (Sa_j
                // x_j + St_j - t_j)|^2 to zero for x_i, with t the template vertices. The row of j
                // receives the transposed block, which keeps the system symmetric.
                diagonal += Sa[i].t() * Sa[i] * eta;
                addBlock(vi, variableOf[j], Sa[i].t() * Sa[j] * -eta);
                const cv::Point3f dt = templateVertices[i] - templateVertices[j];
                b += Sa[i].t() * (St[j] - St[i] + cv::Vec3f(dt.x, dt.y, dt.z)) * eta;
            }
        }
        addBlock(vi, vi, diagonal);
        for (int r = 0; r < 3; ++r) rhs[static_cast<Eigen::Index>(3 * vi + r)] = b[r];
    }
    const Eigen::Index m = static_cast<Eigen::Index>(3 * count);
    SparseMatrixF A(m, m);
    A.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::MatrixXf x = solveAll(A, Eigen::MatrixXf(rhs));
    for (size_t i = 0; i < n; ++i) {
        if (variableOf[i] == kFixed) continue;
        const Eigen::Index r = static_cast<Eigen::Index>(3 * variableOf[i]);
        vertices[i] = cv::Point3f(x(r, 0), x(r + 1, 0), x(r + 2, 0));
    }
}

// Changes the outer mesh in place over ten rounds. Each round collects wanted positions for outer
// vertices too close to the inner mesh, adds inner vertices too close to the outer surface as
// helper points, and smooths all the offsets together.
void removeMeshIntersections(const std::vector<cv::Point3f>& innerVertices, const Faces& innerFaces,
                             std::vector<cv::Point3f>& outerVertices, const Faces& outerFaces, float clearance,
                             float reach) {
    if (outerVertices.empty() || innerVertices.empty()) {
        LOG(WARNING) << "empty mesh!";
        return;
    }
    // The inner mesh does not move, so one search structure serves all rounds; the one for the
    // outer mesh is rebuilt in each round.
    ClosestPointFinder inner;
    inner.vertices = &innerVertices;
    inner.faces = &innerFaces;
    inner.buildClosestPointFinder();

    const size_t outerCount = outerVertices.size();
    for (int iteration = 0; iteration < 10; ++iteration) {
        std::vector<cv::Point3f> normals;
        computeNormals(outerVertices, outerFaces, normals);
        std::vector<cv::Point3f> reference = outerVertices, target = outerVertices;
        Faces faces = outerFaces;

        // The nearest-point searches side by side; each vertex's answer is its own, and the
        // inner vertices' pushes follow in their order.
        parallelFor(cv::Range(0, static_cast<int>(outerCount)), [&](const cv::Range& range) {
            for (int j = range.start; j < range.end; ++j) {
                const cv::Point3f c = inner.findClosestPoint(outerVertices[j]);
                // Written as a negation so that a NaN distance is skipped as well.
                if (!(distance(outerVertices[j], c) <= reach)) continue;
                // Signed height of the vertex over its closest inner point, along the outer
                // normal. With clearance 0.01 and u = -0.02 the vertex is pushed out by 0.03; one
                // already at 0.01 or more stays.
                const float u = (outerVertices[j] - c).dot(normals[j]);
                if (!std::isnan(u) && u < clearance) target[j] += normals[j] * (clearance - u);
            }
        });

        ClosestPointFinder outer;
        outer.vertices = &outerVertices;
        outer.faces = &outerFaces;
        outer.buildClosestPointFinder();
        const size_t noFace = outerFaces.size();
        std::vector<size_t> pushedFace(innerVertices.size(), noFace);
        std::vector<cv::Point3f> pushedTarget(innerVertices.size());
        // The outer surface lies inside its vertices' box: an inner vertex beyond the box
        // grown by the reach is out of reach, and most of a body is.
        cv::Point3f low, high;
        pointBounds(outerVertices, low, high);
        const cv::Point3f grow(reach, reach, reach);
        low -= grow;
        high += grow;
        parallelFor(cv::Range(0, static_cast<int>(innerVertices.size())), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                const cv::Point3f& p = innerVertices[i];
                if (p.x < low.x || p.y < low.y || p.z < low.z || p.x > high.x || p.y > high.y || p.z > high.z)
                    continue;
                size_t f = noFace;
                const cv::Point3f c = outer.findClosestPoint(p, &f);
                if (f >= noFace || !(distance(c, p) <= reach)) continue;
                const cv::Point3f normal = computeFaceNormal(outerVertices, outerFaces[f]);
                const cv::Point3f nf = normal * static_cast<float>(1.0 / cv::norm(normal));
                // Height of the outer surface over the inner vertex. The helper's target lies as
                // far along the face normal as the surface itself has to move, since offsets are
                // what the smoothing passes on.
                const float a = (c - p).dot(nf);
                if (std::isnan(a) || !(a < clearance)) continue;
                pushedFace[i] = f;
                pushedTarget[i] = p + nf * (clearance - a);
            }
        });
        for (size_t i = 0; i < innerVertices.size(); ++i) {
            if (pushedFace[i] == noFace) continue;
            const size_t k = reference.size();
            // Two-point faces tie the helper to each corner of the face it was found near, which
            // lets its offset drag those corners outwards. Helper indices start at outerCount and
            // cannot clash with mesh vertices.
            for (size_t corner : outerFaces[pushedFace[i]]) faces.push_back({k, corner});
            reference.push_back(innerVertices[i]);
            target.push_back(pushedTarget[i]);
        }

        const std::vector<float> weights(reference.size(), 1.f);
        // Mode 2 keeps both shapes in place, as an alignment would undo part of the push. At an
        // edge length of 0.01 the coupling is 1e-5 / 1e-4 = 0.1 against a data weight of 1.
        regularizeVertices(reference, target, weights, faces, 2, 1e-5f, 0.f, 1e-4f);
        // Helper points sit behind the real vertices and are dropped here.
        std::copy(target.begin(), target.begin() + static_cast<long>(outerCount), outerVertices.begin());
    }
}

}  // namespace velkora
