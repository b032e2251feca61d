/*
 * Targets reach the new neutral mesh in two forms, and both are worked out in the template's own
 * scale and pose before being turned into offsets on the caller's mesh. Meshes of vertex positions
 * are moved in the load loop, while precomputed right sides are put aside and solved together
 * afterwards. An empty target list is the signal between the two steps, so the loop has to run
 * before the solve. Shape modifications sit on top: one with its own mesh is blended straight into
 * the current vertices, and the others go through the blendshape path as a set with a single
 * target.
 */
#include "velkora/morph/blendshape_transfer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include <Eigen/Sparse>
#include <glog/logging.h>
#include <Eigen/SparseCholesky>
#include <opencv2/core/persistence.hpp>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/io/ply_format.h"
#include "velkora/io/text_tables.h"
#include "velkora/morph/regularization.h"
#include "velkora/morph/similarity_alignment.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {

using namespace morph_internal;

namespace {

constexpr int verticesPerFace = 3;

// Exact, case-sensitive match on two spellings of the blink names. A match sends a mesh target
// through propagateDeformation instead of the per-vertex affine field.
bool isEyeBlink(const std::string& name) {
    return name == "eyeBlinkLeft" || name == "eyeBlinkRight" || name == "EyeBlink_L" || name == "EyeBlink_R";
}

std::vector<cv::Point3f> readPlyVertices(std::istream& stream) {
    std::vector<cv::Point3f> v;
    plintor::loadModelFromBinPLY(stream, &v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
    return v;
}

}  // namespace

// Everything is parsed into locals and swapped out at the end, so a failed check also leaves the
// outputs as they were. A pin listed twice passes here but is refused later by
// solveDeformationTransfer.
bool loadTransferStorage(const std::string& resourceName, size_t expectedCount, Faces& faces,
                         std::vector<int>& pinnedVertexIndices) {
    auto resource = resources().getResource(resourceName);
    if (!resource->good()) return false;
    const std::string bytes = resource->read();
    cv::FileStorage storageFile(bytes, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    VK_CHECK(storageFile.isOpened()) << resourceName;
    // The vertex count is optional. Without it, the range checks on the indices below still tie
    // the storage to the expected mesh.
    const cv::FileNode count = storageFile["verticesNum"];
    if (!count.empty()) {
        const int verticesNum = static_cast<int>(count);
        const int expectedVerticesNum = static_cast<int>(expectedCount);
        VK_CHECK_EQ(verticesNum, expectedVerticesNum);
    }
    std::vector<int> pinned;
    storageFile["fixedVertexIndices"] >> pinned;
    cv::Mat facesIntMat;
    storageFile["facesIntMat"] >> facesIntMat;
    storageFile.release();
    // A missing matrix reads as empty with 0 columns, so it already fails here.
    VK_CHECK_EQ(verticesPerFace, facesIntMat.cols);
    VK_CHECK(facesIntMat.empty() || facesIntMat.type() == CV_32SC1) << "facesIntMat must hold ints";

    // The storage comes from outside: every index must name an existing vertex.
    Faces read;
    for (int r = 0; r < facesIntMat.rows; ++r) {
        std::vector<size_t> f;
        for (int c = 0; c < verticesPerFace; ++c) {
            const int v = facesIntMat.at<int>(r, c);
            VK_CHECK(v >= 0 && static_cast<size_t>(v) < expectedCount) << "face vertex " << v << " in " << resourceName;
            f.push_back(static_cast<size_t>(v));
        }
        read.push_back(std::move(f));
    }
    for (int v : pinned)
        VK_CHECK(v >= 0 && static_cast<size_t>(v) < expectedCount) << "pinned vertex " << v << " in " << resourceName;
    VK_CHECK(!pinned.empty());
    VK_CHECK(!read.empty());
    faces.swap(read);
    pinnedVertexIndices.swap(pinned);
    return true;
}

// The numbers are copied in the machine's own byte order, and the length must match exactly: a 6 x
// 3 matrix needs 16 + 6 * 3 * 8 = 160 bytes. Longer input is refused just like shorter input.
Eigen::MatrixXd readRightSide(const std::string& bytes) {
    VK_CHECK_GE(bytes.size(), 16u) << "right side shorter than its header";
    std::int64_t rows = 0, cols = 0;
    std::memcpy(&rows, bytes.data(), 8);
    std::memcpy(&cols, bytes.data() + 8, 8);
    VK_CHECK(rows >= 0 && cols >= 0 && rows < (1ll << 31) && cols < (1ll << 31)) << "right side " << rows << " x " << cols;
    // Both factors are below 2^31, so the product with 8 can approach 2^65 and would wrap in 64
    // bits. The sign check above has to come first, because a negative count would turn into a
    // huge unsigned one.
    const unsigned __int128 need = static_cast<unsigned __int128>(rows) * static_cast<unsigned __int128>(cols) * 8u;
    VK_CHECK(need == bytes.size() - 16) << "right side of " << rows << " x " << cols << " holds " << bytes.size() - 16
                                        << " bytes";
    Eigen::MatrixXd m(rows, cols);  // column-major, as stored
    std::memcpy(m.data(), bytes.data() + 16, static_cast<size_t>(need));
    return m;
}

// Finds the free vertex positions whose per-face deformation gradients best match the stored ones
// in the least-squares sense. A right side has three rows per face, one for each gradient axis,
// and three columns for x, y and z. The matrix depends on the neutral mesh and the pins but not on
// the target, so one factorization serves the whole set.
void solveDeformationTransfer(const std::vector<cv::Point3f>& vertices, const Faces& faces,
                              const std::vector<int>& pinnedVertexIndices,
                              const std::vector<Eigen::MatrixXd>& preprocessedRightSides,
                              std::vector<std::vector<cv::Point3f>>& targetVertices) {
    VK_CHECK(!faces.empty());
    VK_CHECK(!pinnedVertexIndices.empty());
    VK_CHECK(!preprocessedRightSides.empty());
    VK_CHECK_EQ(targetVertices.size(), preprocessedRightSides.size());
    const size_t verticesNum = vertices.size();

    std::vector<char> pinned(verticesNum, 0);
    for (int v : pinnedVertexIndices) {
        VK_CHECK(v >= 0 && static_cast<size_t>(v) < verticesNum) << "pinned vertex " << v;
        pinned[v] = 1;
    }
    // Maps a vertex to its column among the unknowns, or -1 when pinned. With 5 vertices and pins
    // {0, 3}, vertices 1, 2 and 4 get columns 0, 1 and 2.
    std::vector<Eigen::Index> freeIndex(verticesNum, -1);
    size_t nonFixedVertexIndex = 0;
    for (size_t v = 0; v < verticesNum; ++v)
        if (!pinned[v]) freeIndex[v] = static_cast<Eigen::Index>(nonFixedVertexIndex++);
    // Catches repeated pins: 10 vertices with pins {2, 2} leave 9 free, while 10 - 2 gives 8.
    VK_CHECK_EQ(nonFixedVertexIndex, verticesNum - pinnedVertexIndices.size());

    const Eigen::Index rows = static_cast<Eigen::Index>(3 * faces.size());
    const Eigen::Index unknowns = static_cast<Eigen::Index>(nonFixedVertexIndex);
    std::vector<Eigen::Triplet<double>> triplets;
    Eigen::MatrixXd CorrectionMat = Eigen::MatrixXd::Zero(rows, 3);
    for (size_t f = 0; f < faces.size(); ++f) {
        const auto& face = faces[f];
        VK_CHECK(face.size() == 3 && face[0] < verticesNum && face[1] < verticesNum && face[2] < verticesNum)
            << "face " << f;
        const cv::Point3f e1 = vertices[face[1]] - vertices[face[0]], e2 = vertices[face[2]] - vertices[face[0]];
        const cv::Matx32f E(e1.x, e2.x, e1.y, e2.y, e1.z, e2.z);
        cv::Mat X;
        // X is the 2 x 3 least-squares inverse of the edge matrix, so the deformed edges times X
        // give the face's gradient. For the corners (0,0,0), (2,0,0), (0,1,0), its rows are (0.5,
        // 0, 0) and (0, 1, 0).
        cv::solve(cv::Mat(E), cv::Mat::eye(3, 3, CV_32F), X, cv::DECOMP_QR);
        for (int k = 0; k < 3; ++k) {
            const Eigen::Index r = static_cast<Eigen::Index>(3 * f + k);
            const float x0 = X.at<float>(0, k), x1 = X.at<float>(1, k);
            // Rewrites the edge differences as weights on the three corners. In the triangle
            // above, axis 0 gives {-0.5, 0.5, 0}. The weights sum to zero, so moving a whole face
            // changes nothing, and only pins fix where the mesh lies.
            const double alpha[3] = {-(x0 + x1), x0, x1};
            for (int c = 0; c < 3; ++c) {
                const size_t v = face[c];
                // A pinned corner is known, so its share is gathered here and later subtracted
                // from the right side; a free corner becomes a matrix entry.
                if (pinned[v]) {
                    CorrectionMat(r, 0) += alpha[c] * vertices[v].x;
                    CorrectionMat(r, 1) += alpha[c] * vertices[v].y;
                    CorrectionMat(r, 2) += alpha[c] * vertices[v].z;
                } else {
                    triplets.emplace_back(r, freeIndex[v], alpha[c]);
                }
            }
        }
    }
    Eigen::SparseMatrix<double> A(rows, unknowns);
    A.setFromTriplets(triplets.begin(), triplets.end());  // a corner listed twice in a face adds up
    const Eigen::SparseMatrix<double> At = A.transpose();
    // Normal equations. Each connected group of faces needs a pinned vertex and each free vertex
    // needs a face, otherwise this matrix is singular.
    const Eigen::SparseMatrix<double> AtA = At * A;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver;
    if (unknowns > 0) {
        solver.compute(AtA);
        VK_CHECK(solver.info() == Eigen::Success);
    }

    for (size_t j = 0; j < targetVertices.size(); ++j) {
        // Already filled by the caller: its length is checked and its right side, which may be
        // empty, is not looked at.
        if (!targetVertices[j].empty()) {
            VK_CHECK_EQ(targetVertices[j].size(), verticesNum) << "targetVertices[blendshapeIndex].size() == verticesNum";
            continue;
        }
        const Eigen::MatrixXd& B0 = preprocessedRightSides[j];
        VK_CHECK_EQ(CorrectionMat.rows(), B0.rows());
        VK_CHECK_EQ(CorrectionMat.cols(), B0.cols());
        const Eigen::MatrixXd B = B0 - CorrectionMat;
        // Starting from the neutral mesh puts the pinned vertices in place; the solution then
        // overwrites the free ones. The result holds positions, not offsets.
        std::vector<cv::Point3f> out = vertices;
        if (unknowns > 0) {  // all pinned: nothing to solve, the target is the neutral mesh
            const Eigen::MatrixXd Y = solver.solve(At * B);
            for (size_t v = 0; v < verticesNum; ++v)
                if (freeIndex[v] >= 0)
                    out[v] = cv::Point3f(float(Y(freeIndex[v], 0)), float(Y(freeIndex[v], 1)), float(Y(freeIndex[v], 2)));
        }
        targetVertices[j] = std::move(out);
    }
}

// `faces` drives the smoothing of mesh targets, while the solve uses the faces from the storage.
// When the set has no list, the names stay empty although one target is returned.
void transferBlendshapes(const std::vector<cv::Point3f>& vertices, const Faces& faces,
                         const std::vector<cv::Point3f>& templateVertices, const std::string& folder,
                         std::vector<std::string>& blendshapesNames,
                         std::vector<std::vector<cv::Point3f>>& deltaVertices) {
    VK_CHECK_EQ(vertices.size(), templateVertices.size());
    ResourceManager& manager = resources();

    double s = 1;
    PoseRT P;
    std::vector<cv::Point3f> A = vertices;
    // From here on A is the new neutral mesh laid over the template, which makes it comparable
    // with the set's meshes and lets the fixed radii below apply at template scale.
    estimateScaleAndPose(A, templateVertices, s, P);
    scaleAndTransformVertices(A, static_cast<float>(s), P);

    Faces storageFaces;
    std::vector<int> pinned;
    // A missing storage is tolerated at this point, since a set made of meshes alone does not need
    // it.
    const bool storageRead = loadTransferStorage(joinPath(folder, "data.yml"), templateVertices.size(), storageFaces, pinned);

    blendshapesNames.clear();
    std::vector<std::string> blendshapesPaths;
    {
        auto list = manager.getResource(joinPath(folder, "list.txt"));
        if (list->good()) {
            readWords(list->stream(), blendshapesNames);
            for (const auto& name : blendshapesNames) {
                // Names come from the store's list: refused when they would leave the set's folder.
                VK_CHECK(isSafeRelativeName(name)) << "blendshape name \"" << name << "\"";
                blendshapesPaths.push_back(joinPath(folder, "blendshapes", name));
            }
        } else {
            // Without a list the set is one unnamed target. If this resource is absent too, the
            // loop below tries the same path with ".ply" appended.
            blendshapesPaths.push_back(joinPath(folder, "right_side.bin"));
        }
    }
    VK_CHECK_GT(blendshapesPaths.size(), 0u);

    deltaVertices.assign(blendshapesPaths.size(), {});
    std::vector<Eigen::MatrixXd> rightSides(blendshapesPaths.size());
    cv::Mat affine;
    for (size_t blendshapeIndex = 0; blendshapeIndex < blendshapesPaths.size(); ++blendshapeIndex) {
        auto resource = manager.getResource(blendshapesPaths[blendshapeIndex]);
        // A right side takes precedence over a mesh of the same name. The target list stays empty,
        // which leaves it to the solve.
        if (resource->good()) {
            rightSides[blendshapeIndex] = readRightSide(resource->read());
            continue;
        }
        auto blendshapeMeshResource = manager.getResource(blendshapesPaths[blendshapeIndex] + ".ply");
        VK_CHECK(blendshapeMeshResource->good()) << blendshapesPaths[blendshapeIndex] << ".ply";
        auto& target = deltaVertices[blendshapeIndex];
        target = readPlyVertices(blendshapeMeshResource->stream());
        VK_CHECK_EQ(target.size(), templateVertices.size())
            << "deltaVertices[blendshapeIndex].size() == templateVertices.size()";
        const bool named = blendshapeIndex < blendshapesNames.size();
        if (named && isEyeBlink(blendshapesNames[blendshapeIndex])) {
            // Blink vertices that the target leaves at their template position land exactly on the
            // new neutral mesh, and the rest follow by a smooth field.
            propagateDeformation(templateVertices, A, target, faces, false, 1e-5f, 1e-3f, 1e-6f, 1.f, 0.f);
            continue;
        }
        // Computed at the first mesh target that needs it and then reused, as it depends on the
        // template and A but not on the target.
        if (affine.empty()) computeVertexAffineTransforms(templateVertices, faces, A, affine, 1e-3f, 1e-4f, -2);
        for (size_t v = 0; v < target.size(); ++v) {
            const float p[4] = {target[v].x, target[v].y, target[v].z, 1.f};
            cv::Vec3f d(0, 0, 0);
            // The transform yields a displacement, which is why it is added to the position. With
            // 0.1 on the diagonal and a constant row of (0, 0, 0.5), target (1, 2, 3) gets (0.1,
            // 0.2, 0.8) and ends at (1.1, 2.2, 3.8).
            for (int l = 0; l < 4; ++l) d += affine.at<cv::Vec3f>(static_cast<int>(4 * v + l)) * p[l];
            target[v] += cv::Point3f(d[0], d[1], d[2]);
        }
    }
    const bool anyRightSide = std::any_of(rightSides.begin(), rightSides.end(),
                                          [](const Eigen::MatrixXd& m) { return m.size() > 0; });
    // A right side means nothing without the storage that names its faces and pins.
    VK_CHECK(storageRead || !anyRightSide) << "right sides in " << folder << " without \"data.yml\"";
    if (storageRead) solveDeformationTransfer(A, storageFaces, pinned, rightSides, deltaVertices);

    // Alignment scaled first and posed second, so it is undone in reverse: pose, then scale. With
    // scale 2 and a shift of 1 along x, a vertex at x = 3 lies at 7 in template space; a target at
    // 9 goes back to 8, then 4, an offset of 1.
    const PoseRT inverse = P.inv();
    const float inverseScale = 1.f / static_cast<float>(s);
    for (auto& list : deltaVertices) {
        std::vector<cv::Point3f> back;
        project3dPoints(list, inverse, back);
        for (size_t v = 0; v < back.size(); ++v) back[v] = back[v] * inverseScale - vertices[v];
        list.swap(back);
    }
}

void applyShapeModifications(std::vector<cv::Point3f>& vertices, const Faces& faces,
                             const std::vector<cv::Point3f>& templateVertices, const std::string& folder,
                             const std::map<std::string, float>& modifications) {
    // Blendshape offsets are measured from this untouched copy, so they do not depend on
    // modifications applied earlier. Mesh modifications work on the current vertices, and for them
    // the order matters.
    const std::vector<cv::Point3f> O = vertices;
    for (const auto& [name, w] : modifications) {
        if (w == 0.f) continue;
        // Both branches change `vertices` only after their loads and checks have succeeded, so a
        // modification that throws leaves the result of the earlier ones intact.
        try {
            // Names come from the computation parameters.
            VK_CHECK(isSafeRelativeName(name)) << "shape modification \"" << name << "\"";
            const std::string modificationFolder = joinPath(folder, name);
            auto mesh = resources().getResource(joinPath(modificationFolder, "mesh.ply"));
            if (mesh->good()) {
                std::vector<cv::Point3f> blendshapeVertices;
                Faces G;
                std::vector<float> blendshapeWeights;
                plintor::loadModelFromBinPLY(mesh->stream(), &blendshapeVertices, nullptr, &G, nullptr, nullptr, nullptr,
                                             nullptr, &blendshapeWeights, nullptr, nullptr);
                VK_CHECK_EQ(blendshapeVertices.size(), blendshapeWeights.size());
                // The mesh may cover just the leading part of the body, and its vertices must then
                // match the first M in order. The range copy below relies on this bound.
                VK_CHECK(blendshapeVertices.size() <= vertices.size());
                const size_t M = blendshapeVertices.size();
                std::vector<cv::Point3f> Q(vertices.begin(), vertices.begin() + static_cast<long>(M));
                // Q becomes the full-strength shape: the modification's mesh is aligned to the
                // current vertices, and its weights decide which of them are kept, reset or
                // smoothed.
                regularizeVertices(blendshapeVertices, Q, blendshapeWeights, G, 1, 1e-6f, 1e-3f, 1e-4f);
                // Linear blend by weight: at 0.25, a coordinate going from 2 to 6 becomes 3.
                // Weights outside 0..1 are not clamped and extrapolate.
                for (size_t i = 0; i < M; ++i) Q[i] = vertices[i] * (1.f - w) + Q[i] * w;
                if (M == vertices.size()) {
                    vertices.swap(Q);
                } else {
                    std::vector<cv::Point3f> moved = vertices;
                    const std::vector<cv::Point3f> first(vertices.begin(), vertices.begin() + static_cast<long>(M));
                    // Carries the change over to the vertices beyond M. The first M equal their
                    // source positions and so jump to Q, while the others follow smoothly, which
                    // avoids a step at the boundary.
                    propagateDeformation(first, Q, moved, faces, false, 1e-5f, 1e-3f, 1e-4f, 0.f, 0.f);
                    vertices.swap(moved);
                }
            } else {
                std::vector<std::string> names;
                std::vector<std::vector<cv::Point3f>> deltaVertices;
                transferBlendshapes(O, faces, templateVertices, modificationFolder, names, deltaVertices);
                // A modification has to be a single target; a folder whose list names several is
                // refused.
                VK_CHECK_EQ(deltaVertices.size(), 1u);
                // A right side without elements and without storage leaves its list unfilled; this
                // check keeps the loop below from reading past it.
                VK_CHECK_EQ(deltaVertices[0].size(), vertices.size()) << "modification without a delta";
                for (size_t i = 0; i < vertices.size(); ++i) vertices[i] += deltaVertices[0][i] * w;
            }
        } catch (const std::exception&) {
            // One broken modification never stops the others.
            LOG(WARNING) << "Shape modification " << name << " not applied";
        }
    }
}

}  // namespace velkora
