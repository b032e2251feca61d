/*
 * Bends a template mesh onto a target mesh by alternating closest-point matching with a sparse
 * linear solve for one displacement per template vertex. Each pass matches the vertices reached so
 * far but solves again from the undeformed template, so positions carry over between passes
 * through the matches alone. Pass 0 has no matches yet and is steered by the preset point pairs.
 * From pass to pass the matching distance changes towards 0.005 while the smoothness and preset
 * weights fall, so the matches gain influence. The matching body fills two shared arrays in a
 * parallel loop, and the solve reads them once that loop has ended.
 */
#include "velkora/morph/nicp.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <glog/logging.h>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/core/mesh_normals.h"
#include "velkora/core/parallel.h"
#include "velkora/morph/vertex_neighborhoods.h"

namespace velkora {

using namespace morph_internal;

namespace {

bool isMatched(float weight) { return !(weight <= 0.f); }  // NaN takes part

}  // namespace

NicpMatchingBody::NicpMatchingBody(std::vector<cv::Point3f>& matchPoints, std::vector<float>& matchWeights,
                                   const std::vector<float>& templateWeights, const std::vector<cv::Point3f>& vertices,
                                   const ClosestPointFinder& finder, const std::vector<cv::Point3f>& templateNormals,
                                   const std::vector<cv::Point3f>& targetFaceNormals, float maxDist, float weightScale)
    : matchPoints_(matchPoints),
      matchWeights_(matchWeights),
      templateWeights_(templateWeights),
      vertices_(vertices),
      finder_(finder),
      templateNormals_(templateNormals),
      targetFaceNormals_(targetFaceNormals),
      maxDist_(maxDist),
      weightScale_(weightScale) {}

// For index j only slot j of the two output arrays is written, so separate ranges do not touch
// each other's results.
void NicpMatchingBody::operator()(const cv::Range& range) const {
    for (int j = range.start; j < range.end; ++j) {
        // A skipped vertex keeps what its slots already hold. computeNicp starts them at weight
        // zero, so such a vertex is moved by its neighbours and presets but not by the target.
        if (!isMatched(templateWeights_[j])) continue;
        // One past the last face stands for "no face found" and fails the index test below.
        size_t face = targetFaceNormals_.size();
        const cv::Point3f c = finder_.findClosestPoint(vertices_[j], &face);
        const float d = distance(c, vertices_[j]);
        float weight = 0.f;
        if (face < targetFaceNormals_.size() && maxDist_ > d) {
            const float g = targetFaceNormals_[face].dot(templateNormals_[j]);
            // Faces turned away from the template normal are refused. A zero-area face has a NaN
            // normal, which makes g NaN and is refused here too.
            if (!std::isnan(g) && g > 0) {
                // The weight fades linearly to zero at maxDist and shrinks as the normals diverge.
                // With d at a quarter of maxDist, g = 0.8 and both other factors 1, it is 0.75 *
                // 0.8 = 0.6.
                weight = (1.f - d / maxDist_) * (g * weightScale_) * templateWeights_[j];
                VK_CHECK(weight > 0.0f);
            }
        }
        matchPoints_[j] = c;
        matchWeights_[j] = weight;
    }
}

void computeNicp(const std::vector<cv::Point3f>& templateVertices,
                 const std::vector<float>& templateVerticesPresetMatchesWeights, const Faces& templateFaces,
                 const std::vector<PresetMatch>& presetMatches, const std::vector<cv::Point3f>& targetVertices,
                 const Faces& targetFaces, std::vector<cv::Point3f>& result, size_t iterations, float maxDist,
                 bool verbose) {
    // The last argument keeps the first pass's symbolic analysis and matrix slots for the later
    // passes; false rebuilds both in every pass.
    detail::computeNicp(templateVertices, templateVerticesPresetMatchesWeights, templateFaces, presetMatches,
                        targetVertices, targetFaces, result, iterations, maxDist, verbose, true);
}

void detail::computeNicp(const std::vector<cv::Point3f>& templateVertices,
                         const std::vector<float>& templateVerticesPresetMatchesWeights, const Faces& templateFaces,
                         const std::vector<PresetMatch>& presetMatches, const std::vector<cv::Point3f>& targetVertices,
                         const Faces& targetFaces, std::vector<cv::Point3f>& result, size_t iterations, float maxDist,
                         bool verbose, bool analyseOnce) {
    const size_t verticesCount = templateVertices.size();
    const auto& weights = templateVerticesPresetMatchesWeights;
    VK_CHECK(templateVerticesPresetMatchesWeights.size() == verticesCount);

    const float inv = 1.f / static_cast<float>(iterations);
    // Applied once per iteration, the factor brings maxDist to 0.005 for the last pass. From 0.5
    // with two iterations it is 0.1, so the matching passes use 0.05 and 0.005.
    const float distDecay = std::pow(0.005f / maxDist, inv);
    // Takes k from 10 down to 10 * 5e-5 = 5e-4 in the last pass.
    const float stiffnessDecay = std::pow(5e-5f, inv);

    Neighborhoods N;
    computeNeighborhoods(templateVertices, templateFaces, N, 0.001f);

    // For each vertex, the presets whose source point lies within 0.01 of it. One preset can hold
    // several vertices, and one vertex can follow several presets.
    std::vector<std::vector<size_t>> presetsOf(verticesCount);
    for (size_t p = 0; p < presetMatches.size(); ++p)
        for (size_t j = 0; j < verticesCount; ++j)
            if (distance(templateVertices[j], presetMatches[p].first) < 0.01f) presetsOf[j].push_back(p);

    ClosestPointFinder finder;
    finder.vertices = &targetVertices;
    finder.faces = &targetFaces;
    finder.buildClosestPointFinder();

    std::vector<cv::Point3f> templateNormals;
    computeNormals(templateVertices, templateFaces, templateNormals);
    std::vector<cv::Point3f> faceNormals(targetFaces.size());
    for (size_t f = 0; f < targetFaces.size(); ++f) {
        const cv::Point3f n = computeFaceNormal(targetVertices, targetFaces[f]);
        // A face without area gives 0 times infinity, hence NaN. It is logged and kept, because
        // faceNormals must stay indexed like targetFaces.
        faceNormals[f] = n * static_cast<float>(1.0 / cv::norm(n));
        const cv::Point3f& u = faceNormals[f];
        if (std::isnan(u.x) || std::isnan(u.y) || std::isnan(u.z))
            LOG(WARNING) << "[" << u.x << ", " << u.y << ", " << u.z << "]";
    }

    std::vector<cv::Point3f> current = templateVertices;
    std::vector<cv::Point3f> matchPoints(verticesCount, cv::Point3f(0, 0, 0));
    std::vector<float> matchWeights(verticesCount, 0.f);
    float k = 10.f;
    const Eigen::Index n = static_cast<Eigen::Index>(verticesCount);

    // Same pattern every pass (diagonal plus neighbours): the ordering is analysed once,
    // and after the first pass each entry is written in place, into the slot the first
    // pass's setFromTriplets gave it and in the same order, so duplicates sum alike.
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<float>> solver;
    bool analysed = false;
    Eigen::SparseMatrix<float> A(n, n);
    std::vector<Eigen::Index> slots;
    for (size_t pass = 0; pass <= iterations; ++pass) {
        // In pass 0 the match weights are still zero, so presets and smoothness alone shape the
        // first solution.
        if (pass > 0) {
            if (verbose) LOG(INFO) << "Matching...";
            parallelFor(cv::Range(0, static_cast<int>(verticesCount)),
                        NicpMatchingBody(matchPoints, matchWeights, weights, current, finder, templateNormals,
                                         faceNormals, maxDist));
        }
        if (verbose) LOG(INFO) << "Filling system...";
        std::vector<Eigen::Triplet<float>> triplets;
        size_t entry = 0;
        // Which entries are added, and in what order, depends on N alone. Matches and presets
        // change only the values, so a new conditional call to add would break the slot numbering.
        auto add = [&](Eigen::Index row, Eigen::Index column, float value) {
            if (slots.empty())
                triplets.emplace_back(row, column, value);
            else
                A.valuePtr()[slots[entry++]] += value;
        };
        if (!slots.empty()) A.coeffs().setZero();
        Eigen::MatrixXf rhs = Eigen::MatrixXf::Zero(n, 3);
        for (size_t j = 0; j < verticesCount; ++j) {
            const Eigen::Index row = static_cast<Eigen::Index>(j);
            float diagonal = 0.f;
            // Pulls the displacement, measured from the undeformed template, towards the matched
            // point. The diagonal and the right side must carry the same weight.
            if (matchWeights[j] > 0) {
                diagonal += matchWeights[j];
                const cv::Point3f d = (matchPoints[j] - templateVertices[j]) * matchWeights[j];
                rhs(row, 0) += d.x;
                rhs(row, 1) += d.y;
                rhs(row, 2) += d.z;
            }
            for (size_t p : presetsOf[j]) {
                const PresetMatch& m = presetMatches[p];
                const float dist = std::max(distance(templateVertices[j], m.first), 1e-4f);
                // Nearness to the preset's source point raises the pull steeply: with k = 10 it is
                // 5e5 at distance 0.01 and 5e9 at the 1e-4 floor, which also prevents a division
                // by zero.
                const float pi = 5.f * k / (dist * dist);
                diagonal += pi;
                // The preset's own offset is used rather than the way from the vertex to m.second,
                // so vertices around the source point shift in parallel instead of collapsing onto
                // one point.
                const cv::Point3f d = (m.second - m.first) * pi;
                rhs(row, 0) += d.x;
                rhs(row, 1) += d.y;
                rhs(row, 2) += d.z;
            }
            for (size_t nb : N[j]) {
                VK_CHECK(j != nb) << "vertexIndex != neighborIndex";
                const float dist = std::max(distance(templateVertices[j], templateVertices[nb]), 1e-4f);
                // Couples the displacements of two neighbours, not their positions, so a common
                // shift costs nothing. The value is the same seen from either end, which the
                // symmetric factorisation needs.
                float lambda = k / (dist * dist);
                // An edge with an end that takes no part in matching is 30 times stiffer, so those
                // regions follow their surroundings more rigidly.
                if (!(isMatched(weights[j]) && isMatched(weights[nb]))) lambda *= 30.f;
                add(row, static_cast<Eigen::Index>(nb), -lambda);
                diagonal += lambda;
            }
            add(row, row, diagonal);
        }
        if (!slots.empty()) {
            VK_CHECK_EQ(entry, slots.size()) << "the system's pattern changed between passes";
        } else {
            A.setFromTriplets(triplets.begin(), triplets.end());
            // Without analyseOnce the slots stay empty, which keeps add collecting triplets in
            // every pass.
            for (size_t t = 0; analyseOnce && t < triplets.size(); ++t) {
                // The matrix is compressed by column with sorted row indices, so a binary search
                // within the column finds the entry's slot.
                const int* begin = A.innerIndexPtr() + A.outerIndexPtr()[triplets[t].col()];
                const int* end = A.innerIndexPtr() + A.outerIndexPtr()[triplets[t].col() + 1];
                slots.push_back(std::lower_bound(begin, end, int(triplets[t].row())) - A.innerIndexPtr());
            }
        }
        if (verbose) LOG(INFO) << "Solving...";
        if (!analysed || !analyseOnce) {
            solver.analyzePattern(A);
            analysed = true;
        }
        // Reuses the ordering from analyzePattern, which is valid only while the nonzero pattern
        // stays the same.
        solver.factorize(A);
        VK_CHECK(solver.info() == Eigen::Success);
        if (verbose) LOG(INFO) << "done.";
        // The three coordinates side by side: a solve only reads the factor.
        Eigen::MatrixXf x(n, 3);
        parallelFor(cv::Range(0, 3), [&](const cv::Range& r) {
            for (int c = r.start; c < r.end; ++c) x.col(c) = solver.solve(rhs.col(c));
        }, 3);
        VK_CHECK(solver.info() == Eigen::Success);
        for (size_t j = 0; j < verticesCount; ++j) {
            const Eigen::Index r = static_cast<Eigen::Index>(j);
            current[j] = templateVertices[j] + cv::Point3f(x(r, 0), x(r, 1), x(r, 2));
        }
        maxDist *= distDecay;
        k *= stiffnessDecay;
    }
    // Written only after the last read of the inputs.
    result = current;
}

}  // namespace velkora
