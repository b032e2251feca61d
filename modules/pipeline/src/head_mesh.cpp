/*
 * Builds a textured head mesh from an image of radii unwrapped around a cylinder, with a dome of
 * hat rows on top. buildHeadMesh drives the steps: grid mesh, smoothing at the pole, optional neck
 * cap and surface reconstruction, optional simplification, then texture coordinates and padded
 * textures. The early steps find vertices by grid position, row * columns + column with the pole
 * last, so they must run before reconstruction or simplification replaces the vertices. Those two
 * steps also clear the texture coordinates, which is why the mapping comes after them.
 */
#include "velkora/pipeline/head_mesh.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "stage_timer.h"
#include "velkora/core/check.h"
#include "velkora/core/mesh_normals.h"
#include "velkora/core/parallel.h"
#include "velkora/mesh/cap_plane_cut.h"
#include "velkora/mesh/laplacian_smooth.h"
#include "velkora/mesh/mesh_cleanup.h"
#include "velkora/mesh/mesh_simplifier.h"
#include "velkora/pipeline/cylinder_texture.h"
#include "velkora/pipeline/cylinder_uv_mapping.h"
#include "velkora/poisson/poisson_reconstruction.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {
namespace {

void checkUnwrapping(const cv::Mat& geometry, const CylinderPipelineParameters& p) {
    VK_CHECK(!geometry.empty() && geometry.type() == CV_32FC1)
        << "the geometry image must be one channel of 32-bit floats, got type " << geometry.type();
    // Equal widths here and a full height below make a pixel's index also its vertex index, which
    // the ring arithmetic of smoothHatPole and capHeadMeshOpening relies on.
    VK_CHECK(p.hatColumns == geometry.cols && p.cylinderColumns == geometry.cols)
        << "hat and cylinder columns (" << p.hatColumns << ", " << p.cylinderColumns
        << ") must equal the geometry width " << geometry.cols;
    VK_CHECK(p.hatRows >= 1 && p.cylinderRows >= 1 && p.hatRows + p.cylinderRows == geometry.rows)
        << "hat rows " << p.hatRows << " and cylinder rows " << p.cylinderRows << " must fill the geometry height "
        << geometry.rows;
    VK_CHECK_GE(geometry.cols, 3) << "the unwrapping needs at least three columns";
    // Keeping the smoothed rings inside the hat means that smoothing cannot move the neck ring,
    // which has to stay flat for the cap.
    VK_CHECK(p.smoothedHatRings >= 0 && p.smoothedHatRings <= p.hatRows)
        << "smoothed hat rings " << p.smoothedHatRings << " outside [0, " << p.hatRows << "]";
    VK_CHECK_GE(p.hatSmoothingIterations, 0);
    const size_t face = headFaceReferenceIndex(p);
    VK_CHECK(face >= size_t(p.hatRows) * p.hatColumns && face < geometry.total())
        << "the face reference vertex " << face << " must lie in the cylinder part";
}

// A damaged network output must not become a mesh: say where the first bad radius is.
void checkFiniteRadii(const cv::Mat& geometry) {
    for (int y = 0; y < geometry.rows; ++y) {
        const float* row = geometry.ptr<float>(y);
        for (int x = 0; x < geometry.cols; ++x)
            VK_CHECK(std::isfinite(row[x])) << "the geometry image has a non-finite radius (" << row[x] << ") at row "
                                            << y << ", column " << x;
    }
}

// An angle in radians about the x axis, as a 3 x 1 rotation vector.
cv::Mat rotationVector(double angleX) { return (cv::Mat_<double>(3, 1) << angleX, 0.0, 0.0); }

}  // namespace

size_t headFaceReferenceIndex(const CylinderPipelineParameters& parameters) {
    // With 200 columns, row 40 and column 100 give 200 * 40 + 100 = 8100. The sum is formed in
    // float and truncated, and the range check comes first because converting a negative or too
    // large float to an integer is undefined.
    const float index = static_cast<float>(parameters.hatColumns) * parameters.faceCenterRow + parameters.faceCenterColumn;
    VK_CHECK(index >= 0.f && index < static_cast<float>(std::numeric_limits<uint32_t>::max()))
        << "face reference index " << index << " out of range";
    return static_cast<size_t>(index);
}

// Places one vertex per radius and one more for the pole. Both image checks come before the mesh
// is touched, and the result is swapped in at the end.
void buildCylinderGridMesh(const cv::Mat& geometry, const CylinderPipelineParameters& parameters, Mesh& mesh) {
    const CylinderPipelineParameters& p = parameters;
    checkUnwrapping(geometry, p);
    checkFiniteRadii(geometry);

    const int rows = geometry.rows, columns = geometry.cols;
    const float cx = p.cylinderCenter.x, cy = p.cylinderCenter.y, cz = p.cylinderCenter.z;
    std::vector<float> angles(columns);
    for (int i = 0; i < columns; ++i) angles[i] = cylinderColumnAngle(static_cast<float>(i), columns);

    std::vector<cv::Point3f> vertices(geometry.total() + 1);
    // Each range writes just the vertices of its own rows, so the workers need no lock.
    parallelFor(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int row = range.start; row < range.end; ++row) {
            const float* radii = geometry.ptr<float>(row);
            cv::Point3f* out = &vertices[size_t(row) * columns];
            if (row < p.hatRows) {
                // phi runs from one step below the pole to the horizontal. With 4 hat rows it is
                // 22.5, 45, 67.5 and 90 degrees, so the last hat ring lies level with the cylinder
                // centre. Row 0 is not the pole itself, which is added later.
                const float ratio = static_cast<float>(row + 1) / static_cast<float>(p.hatRows);
                const float phi = static_cast<float>(ratio * CV_PI / 2);
                const float sinPhi = std::sin(phi), cosPhi = std::cos(phi);
                for (int i = 0; i < columns; ++i) {
                    const float r = radii[i];
                    out[i] = {cx + r * std::sin(angles[i]) * sinPhi, cy - r * cosPhi, cz + r * std::cos(angles[i]) * sinPhi};
                }
            } else {
                const int l = row - p.hatRows;
                // The first cylinder ring lies one step past cylinderTopY and the last exactly at
                // cylinderBottomY. With 10 rows from 0 to 5, they lie at 0.5 and 5.
                const float y = static_cast<float>(l + 1) / static_cast<float>(p.cylinderRows) *
                                    (p.cylinderBottomY - p.cylinderTopY) +
                                p.cylinderTopY;
                for (int i = 0; i < columns; ++i) {
                    const float r = radii[i];
                    out[i] = {cx + r * std::sin(angles[i]), y, cz + r * std::cos(angles[i])};
                }
            }
        }
    });

    const size_t c = size_t(columns), pole = geometry.total();
    Faces faces;
    // Two triangles per grid cell and one per column around the pole: 3 rows of 4 columns give 16
    // + 4 = 20.
    faces.reserve(2 * (rows - 1) * c + c);
    for (size_t q = 0; q + 1 < size_t(rows); ++q)
        for (size_t j = 0; j < c; ++j) {
            // The modulo joins the last column to the first, so the surface closes around the head
            // without duplicate seam vertices.
            const size_t a = q * c + j, b = q * c + (j + 1) % c;
            faces.push_back({b, a, a + c});
            faces.push_back({b + c, b, a + c});
        }
    // The pole is the mean of the first ring, so it has to wait until the rows are filled. Summing
    // in double limits the rounding error.
    cv::Point3d sum(0, 0, 0);
    for (size_t i = 0; i < c; ++i) sum += cv::Point3d(vertices[i]);
    vertices[pole] = cv::Point3f(sum * (1.0 / double(c)));
    // The fan runs along the first ring from i to i + 1, while the grid triangles run along it the
    // other way. Opposite directions on a shared edge keep the winding consistent over the whole
    // surface.
    for (size_t i = 0; i < c; ++i) faces.push_back({i, (i + 1) % c, pole});

    mesh.vertices.swap(vertices);
    mesh.faces.swap(faces);
    // Normals and texture coordinates belong to the replaced vertices, so they are dropped.
    mesh.normals.clear();
    mesh.parametrization.uvMapping.clear();
}

// Smooths the rings nearest the pole together with the pole itself as a separate small mesh, then
// copies the positions back. This needs the numbering of the grid mesh, with those rings first and
// the pole last.
void smoothHatPole(Mesh& mesh, const CylinderPipelineParameters& parameters) {
    const size_t ring = size_t(parameters.smoothedHatRings) * parameters.hatColumns;
    VK_CHECK_LT(ring, mesh.vertices.size()) << "the smoothed rings and the pole must lie in the mesh";
    cv::Mat mask = cv::Mat::zeros(1, static_cast<int>(mesh.vertices.size()), CV_8UC1);
    mask.colRange(0, static_cast<int>(ring)).setTo(1);
    mask.at<uchar>(0, mask.cols - 1) = 1;

    Mesh poleArea;
    mesh.getMeshSubset(mask, poleArea);
    laplacianSmooth(poleArea.vertices, poleArea.faces, size_t(parameters.hatSmoothingIterations), true);
    // Copying by position relies on the subset listing its vertices in the order of the mesh.
    std::copy(poleArea.vertices.begin(), poleArea.vertices.begin() + ring, mesh.vertices.begin());
    mesh.vertices.back() = poleArea.vertices.back();
}

void capHeadMeshOpening(Mesh& mesh, const CylinderPipelineParameters& parameters) {
    const size_t n = size_t(parameters.cylinderColumns);
    // The neck ring is the last one before the pole. With 2 hat rows, 3 cylinder rows and 4
    // columns it starts at 8 + 8 = 16, and the pole is vertex 20.
    const size_t first = size_t(parameters.hatRows) * parameters.hatColumns + size_t(parameters.cylinderRows - 1) * n;
    VK_CHECK_LE(first + n, mesh.vertices.size()) << "the neck ring must lie in the mesh";

    // Turned so that the neck ring lies in a plane of constant z: (x, y, z) -> (x, z, -y).
    applyInverseRotation(mesh.vertices, rotationVector(CV_PI / 2));
    // Just x and y go into the contour, because all ring vertices share one z after the turn.
    std::vector<ContourPoint> contour(n);
    for (size_t j = 0; j < n; ++j) {
        ContourPoint& point = contour[j];
        const cv::Point3f& v = mesh.vertices[first + j];
        point.x = v.x;
        point.y = v.y;
        point.type = -1;
        // Adding n before subtracting 1 keeps the unsigned value from wrapping below zero: with n
        // = 4, the point before 0 is 3.
        point.prev = static_cast<int>((j + n - 1) % n);
        point.next = static_cast<int>((j + 1) % n);
        point.vertex = static_cast<int>(first + j);
        point.spare = -1;
        point.anchor = 0;
    }
    CutPlaneParameters cut;
    cut.qualityRatio = 0.3;
    cut.capUv = cv::Point2d(0, 0);
    const CutMeshPlaneModifier modifier(mesh, cut, 5.0, 1.5);
    const bool status = CapPlaneCut(modifier.parameters(), contour, mesh.vertices, mesh.faces);
    applyInverseRotation(mesh.vertices, rotationVector(-CV_PI / 2));
    // Checked after turning back, so the vertices have their original orientation even if capping
    // failed.
    VK_CHECK(status);
}

// Replaces the mesh by a Poisson surface fitted to its vertices and normals. The work is done in
// local containers, so a failure that throws leaves the mesh as it was. Afterwards grid indices no
// longer mean anything.
void reconstructHeadSurface(Mesh& mesh) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<cv::Point3f> normals;
    computeNormals(mesh.vertices, mesh.faces, normals);
    std::vector<cv::Point3f> vertices;
    std::vector<std::vector<uint64_t>> polygons;
    try {
        poisson::poissonReconstruction(mesh.vertices, normals, vertices, polygons, 2);
    } catch (const poisson::PoissonError& e) {
        // Trailing white space is trimmed so that the cause ends the new message cleanly.
        std::string cause = e.what();
        while (!cause.empty() && std::isspace(static_cast<unsigned char>(cause.back()))) cause.pop_back();
        throw poisson::PoissonError("the surface reconstruction of the head failed: " + cause);
    }

    Faces faces(polygons.size());
    for (size_t f = 0; f < polygons.size(); ++f) faces[f].assign(polygons[f].begin(), polygons[f].end());
    // Merging comes before the emptiness test, so a surface that collapses in the merge is caught
    // as well.
    mergeDuplicateVertices(vertices, faces, 0.01f);
    // An empty head would only fail later, far from its cause.
    if (faces.empty()) throw poisson::PoissonError("the surface reconstruction of the head gave no surface");

    mesh.vertices.swap(vertices);
    mesh.faces.swap(faces);
    mesh.normals.clear();
    mesh.parametrization.uvMapping.clear();
    LOG(INFO) << "poisson time: " << secondsSince(t0) << "s";
}

void simplifyHeadMesh(Mesh& mesh, const cv::Point3f& faceCenter, float faceRadius, size_t targetFaceCount) {
    // A target of 0 means no simplification, and a mesh already at or below the target is left
    // alone, with its normals and texture coordinates.
    if (targetFaceCount == 0 || targetFaceCount >= mesh.faces.size()) return;
    LOG(INFO) << "mesh simplification...";
    std::vector<float> weights(mesh.vertices.size());
    const float radius2 = faceRadius * faceRadius;
    for (size_t i = 0; i < weights.size(); ++i) {
        const cv::Point3f d = mesh.vertices[i] - faceCenter;
        const float distance = static_cast<float>(std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z));
        // The weight falls with the squared distance: 5 at the face centre, 4 at half the radius
        // (t = 0.25), and 1 from the radius outwards.
        const float t = std::min(distance * distance / radius2, 1.f);
        weights[i] = 5.f - 4.f * t;
    }
    const SimplifierSettings settings(true, 0.f, 2);
    // One level is requested, so the result is read from index 0 of the outputs.
    const std::vector<SimplificationLevel> levels{
        SimplificationLevel(targetFaceCount, targetFaceCount, 1e-4f, std::numeric_limits<float>::max())};
    std::vector<std::vector<cv::Point3f>> outVertices;
    std::vector<Faces> outFaces;
    simplifyMesh(settings, mesh.vertices, std::move(weights), mesh.faces, levels, outVertices, outFaces);
    mesh.vertices.swap(outVertices[0]);
    mesh.faces.swap(outFaces[0]);
    mesh.normals.clear();
    mesh.parametrization.uvMapping.clear();
    LOG(INFO) << "done.";
}

void buildHeadMesh(const cv::Mat& texture, const cv::Mat& geometry, Mesh& mesh, cv::Point2d* fillBandCenter,
                   cv::Rect* textureRect, const CylinderPipelineParameters& parameters, bool fillWithMedianColor,
                   bool padTo1024, bool reconstruct, size_t targetFaceCount, bool withNormalMap,
                   const cv::Mat& clothMask) {
    const CylinderPipelineParameters& p = parameters;
    VK_CHECK(texture.depth() == CV_8U && (texture.channels() == 3 || texture.channels() == 4))
        << "the head texture must be 8-bit BGR or BGRA, got type " << texture.type();
    VK_CHECK(texture.size() == p.cylinderWithHatTextureImageSize)
        << "head texture of " << texture.size() << ", the unwrapping's is " << p.cylinderWithHatTextureImageSize;
    VK_CHECK(geometry.size() == p.cylinderWithHatGeometryImageSize)
        << "geometry image of " << geometry.size() << ", the unwrapping's is " << p.cylinderWithHatGeometryImageSize;
    VK_CHECK(clothMask.empty() || (clothMask.depth() == CV_8U && clothMask.size() == texture.size()))
        << "the cloth mask must be 8-bit and of the texture's size";

    // The work is done on a local mesh, so the caller's mesh stays unchanged until the swaps at
    // the end.
    Mesh head;
    buildCylinderGridMesh(geometry, p, head);
    // Read while the index still refers to the grid. It is kept as a position because
    // reconstruction replaces the vertices, and simplification needs the centre after that.
    const cv::Point3f faceCenter = head.vertices[headFaceReferenceIndex(p)];
    smoothHatPole(head, p);
    // The cap comes first because it closes the neck opening for the reconstruction. Without
    // reconstruction the neck stays open.
    if (reconstruct) {
        capHeadMeshOpening(head, p);
        reconstructHeadSurface(head);
    }
    simplifyHeadMesh(head, faceCenter, p.faceRadius, targetFaceCount);

    const CylinderUvParameters uv = makeCylinderUvParameters(p, texture.size());
    computeCylinderUvMapping(head, uv);
    addCylinderTextureMargins(head.parametrization.texture, texture, fillWithMedianColor, p.textureWrapFraction,
                              p.texturePadRows, padTo1024);
    // The place of the unpadded texture inside the padded one.
    const cv::Rect rect(uv.marginLeft, uv.marginTop, texture.cols, texture.rows);
    if (withNormalMap) {
        cv::Mat normalMap;
        computeNormalMapFromTexture(head.parametrization.texture, normalMap, true);
        // The normal map is computed from the padded texture, cut back to the texture's own area
        // and padded again, so that its margins are made from its own pixels and match the layout
        // of the main texture.
        addCylinderTextureMargins(head.additionalTextures["normal_map"], normalMap(rect), false, p.textureWrapFraction,
                                  p.texturePadRows, padTo1024);
    }
    if (!clothMask.empty())
        addCylinderTextureMargins(head.additionalTextures["cloth_mask"], clothMask, false, p.textureWrapFraction,
                                  p.texturePadRows, padTo1024);

    mesh.vertices.swap(head.vertices);
    mesh.faces.swap(head.faces);
    mesh.normals.clear();
    mesh.parametrization.uvMapping.swap(head.parametrization.uvMapping);
    mesh.parametrization.texture = head.parametrization.texture;
    // Entries of the same name are replaced; other additional textures of the caller's mesh
    // remain.
    for (auto& entry : head.additionalTextures) mesh.additionalTextures[entry.first] = entry.second;
    // In pixels of the padded texture. With a texture of 1000 x 800, margins of 50 left and 20 on
    // top and 40 pad rows, the centre is x = 1100 / 2 = 550 and y = 800 + 20 + 40 + 20 = 880. Both
    // output pointers may be null.
    if (fillBandCenter)
        *fillBandCenter = cv::Point2d((texture.cols + 2.0 * uv.marginLeft) * 0.5,
                                      texture.rows + uv.marginTop + p.texturePadRows + p.texturePadRows * 0.5);
    if (textureRect) *textureRect = rect;
}

}  // namespace velkora
