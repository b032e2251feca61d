#include "velkora/demo_resources/mannequin.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>

#include "atlas_layout.h"
#include "landmark_faces.h"
#include "largest_component.h"
#include "mannequin_rig.h"
#include "mannequin_shape.h"
#include "mannequin_surface.h"
#include "velkora/core/check.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/morph/model_transform.h"

namespace velkora::demo {

namespace {

// The head and neck come first, top down: blendshape sets and the NICP template then
// cover a prefix of the vertices. Each prefix is the corners of one connected piece of
// faces, so that every one of its vertices lies on a face among the prefix.
constexpr double kHeadCut = 1.465, kNicpCut = 1.40;

bool inHeadColumn(const cv::Point3f& p, double cut) { return p.y > cut && std::fabs(p.x) < 0.2; }

// The largest edge-connected piece of the faces whose centroid is in the column.
std::vector<char> regionVertices(const TriangleSurface& s, double cut) {
    Faces chosen;
    for (const Face& f : s.faces) {
        const cv::Point3f c = (s.vertices[f[0]] + s.vertices[f[1]] + s.vertices[f[2]]) * (1.f / 3);
        if (inHeadColumn(c, cut)) chosen.push_back(f);
    }
    std::vector<char> in(s.vertices.size(), 0);
    for (size_t f : largestComponent(chosen))
        for (size_t v : chosen[f]) in[v] = 1;
    return in;
}

void orderHeadFirst(TriangleSurface& s, size_t& headCount, size_t& nicpCount) {
    const std::vector<char> head = regionVertices(s, kHeadCut);
    std::vector<char> nicp = regionVertices(s, kNicpCut);
    for (size_t v = 0; v < nicp.size(); ++v) nicp[v] = nicp[v] || head[v];
    auto rank = [&](size_t v) { return head[v] ? 0 : nicp[v] ? 1 : 2; };
    std::vector<size_t> order(s.vertices.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return rank(a) < 2 && s.vertices[a].y > s.vertices[b].y;
    });
    std::vector<size_t> newIndex(order.size());
    std::vector<cv::Point3f> vertices(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        newIndex[order[i]] = i;
        vertices[i] = s.vertices[order[i]];
    }
    for (auto& f : s.faces)
        for (auto& v : f) v = newIndex[v];
    s.vertices.swap(vertices);
    headCount = size_t(std::count(head.begin(), head.end(), 1));
    nicpCount = size_t(std::count(nicp.begin(), nicp.end(), 1));
}

// Rows of the built-in table that the landmark scheme fixes on its own template; the
// mannequin puts a face under each of them.
constexpr size_t kSchemeRows[] = {0, 8, 67};

std::vector<LandmarkSlot> schemeSlots() {
    std::vector<LandmarkSlot> slots;
    const auto& table = fullBodyTemplateLandmarkTable();
    for (size_t i : kSchemeRows)
        slots.push_back({table[i].face, {table[i].w0, table[i].w1, table[i].w2}, faceLandmarkPlaces()[i]});
    return slots;
}

double placesInterOcular() {
    const std::vector<cv::Point3d>& l = faceLandmarkPlaces();
    const cv::Point3d d = (l[42] + l[45] - l[36] - l[39]) * 0.5;
    return std::sqrt(d.dot(d));
}

// Every row names its landmark's place: a scheme row where its face lies close enough
// (2 % of the inter-ocular distance), otherwise the surface point nearest the place.
std::vector<TemplateLandmarkRow> landmarkTable(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces) {
    const std::vector<cv::Point3d>& places = faceLandmarkPlaces();
    const auto& builtIn = fullBodyTemplateLandmarkTable();
    std::vector<TemplateLandmarkRow> table(places.size());
    for (size_t i = 0; i < places.size(); ++i) {
        table[i] = landmarkRowAt(vertices, faces, places[i]);
        if (std::find(std::begin(kSchemeRows), std::end(kSchemeRows), i) == std::end(kSchemeRows)) continue;
        const TemplateLandmarkRow& row = builtIn[i];
        const Face& f = faces[row.face];
        const cv::Point3f p = vertices[f[0]] * row.w0 + vertices[f[1]] * row.w1 + vertices[f[2]] * row.w2;
        const cv::Point3d d = cv::Point3d(p.x, p.y, p.z) - places[i];
        if (std::sqrt(d.dot(d)) < 0.02 * placesInterOcular()) table[i] = row;
    }
    return table;
}

// Rows of the model transform's table that the landmark scheme fixes on its template; the
// NICP faces are ordered so that they name their places on the mannequin.
constexpr size_t kNicpSchemeRows[] = {18, 31, 32, 67};

bool isNicpSchemeRow(size_t i) {
    return std::find(std::begin(kNicpSchemeRows), std::end(kNicpSchemeRows), i) != std::end(kNicpSchemeRows);
}

std::vector<LandmarkSlot> nicpSlots() {
    std::vector<LandmarkSlot> slots;
    const auto& table = nicpTemplateLandmarkTable();
    for (size_t i : kNicpSchemeRows)
        slots.push_back({size_t(table[i].face), table[i].weights, faceLandmarkPlaces()[i]});
    return slots;
}

// A row on the vertex nearest place, as the last corner of a face that has it there or
// in the middle, the way the scheme puts its nose rows on corners.
NicpLandmarkRow nicpCornerRow(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces,
                              size_t vertexCount, const cv::Point3d& place) {
    size_t nearest = 0;
    double best = std::numeric_limits<double>::max();
    for (size_t v = 0; v < vertexCount; ++v) {
        const cv::Point3d d = cv::Point3d(vertices[v].x, vertices[v].y, vertices[v].z) - place;
        if (d.dot(d) < best) {
            best = d.dot(d);
            nearest = v;
        }
    }
    for (int corner : {2, 1})
        for (size_t f = 0; f < faces.size(); ++f)
            if (faces[f][size_t(corner)] == nearest)
                return {std::int64_t(f), corner == 2 ? std::array<float, 3>{0.f, 0.f, 1.f}
                                                     : std::array<float, 3>{0.f, 1.f, 0.f}};
    VK_CHECK(false) << "vertex " << nearest << " is on no NICP face";
    return {-1, {0.f, 0.f, 0.f}};
}

// The model transform's table on the NICP template: the scheme's rows keep theirs, the
// nose's lower rows sit on a corner and every other row names the surface point nearest
// its place.
std::vector<NicpLandmarkRow> nicpLandmarkTable(const std::vector<cv::Point3f>& vertices,
                                               const std::vector<Face>& faces, size_t vertexCount) {
    const std::vector<cv::Point3d>& places = faceLandmarkPlaces();
    const auto& builtIn = nicpTemplateLandmarkTable();
    std::vector<NicpLandmarkRow> table(places.size(), NicpLandmarkRow{-1, {0.f, 0.f, 0.f}});
    for (size_t i = 0; i < places.size(); ++i) {
        if (isNicpSchemeRow(i)) {
            table[i] = builtIn[i];
        } else if (i >= 31 && i <= 35) {
            table[i] = nicpCornerRow(vertices, faces, vertexCount, places[i]);
        } else {
            const TemplateLandmarkRow row = landmarkRowAt(vertices, faces, places[i]);
            table[i] = {std::int64_t(row.face), {row.w0, row.w1, row.w2}};
        }
    }
    return table;
}

Mannequin buildMannequin() {
    TriangleSurface surface = buildMannequinSurface(SurfaceSettings());
    Mannequin m;
    orderHeadFirst(surface, m.headVertexCount, m.nicpVertexCount);
    m.vertices = std::move(surface.vertices);
    m.faces = std::move(surface.faces);
    placeLandmarkFaces(m.vertices, m.faces, schemeSlots());
    m.landmarkTable = landmarkTable(m.vertices, m.faces);

    m.vertexParts.resize(m.vertices.size());
    for (size_t v = 0; v < m.vertices.size(); ++v) {
        const cv::Point3f& p = m.vertices[v];
        m.vertexParts[v] = static_cast<std::uint8_t>(mannequinDistance(cv::Point3d(p.x, p.y, p.z)).part);
    }
    m.faceCharts = faceCharts(m.vertices, m.faces);
    m.uvMapping = atlasUv(m.vertices, m.faces, m.faceCharts, chartBounds(m.vertices, m.faces, m.faceCharts));

    m.nodes = mannequinSkeleton();
    m.joints.resize(kJointCount);
    std::iota(m.joints.begin(), m.joints.end(), 0);
    m.links = mannequinLinks(m.vertices, m.vertexParts);

    for (const Face& f : m.faces)
        if (f[0] < m.nicpVertexCount && f[1] < m.nicpVertexCount && f[2] < m.nicpVertexCount) m.nicpFaces.push_back(f);
    placeLandmarkFaces(m.vertices, m.nicpFaces, nicpSlots());
    m.nicpLandmarkTable = nicpLandmarkTable(m.vertices, m.nicpFaces, m.nicpVertexCount);
    m.nicpWeights.resize(m.nicpVertexCount);
    for (size_t v = 0; v < m.nicpVertexCount; ++v) m.nicpWeights[v] = v < m.headVertexCount ? 1.f : 0.f;
    return m;
}

}  // namespace

const Mannequin& mannequin() {
    static const Mannequin m = buildMannequin();
    return m;
}

}  // namespace velkora::demo
