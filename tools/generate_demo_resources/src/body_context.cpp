/*
 * Builds the data that the body resource writers share, from one mannequin. The rest vertices and
 * both gender shapes go through shapedBody, which fits a skeleton to each, while the coarse mesh
 * and the images come from the unshaped mannequin. Painted images live only until encodeAll has
 * turned them into file bytes, so the context carries no pixels. It does keep a pointer to the
 * mannequin, which therefore has to outlive it.
 */
#include "body_context.h"

#include <limits>

#include "atlas_images.h"
#include "atlas_layout.h"
#include "body_shape_fields.h"
#include "mannequin_rig.h"
#include "resource_bytes.h"
#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/mesh/mesh_simplifier.h"
#include "velkora/morph/skeleton.h"

namespace velkora::demo {

namespace {

constexpr size_t kCoarseFaces = 8000;

// The coarse level keeps every vertex of the template (unused ones included), as the
// export expects a level of detail to share the body's vertices.
void coarseLevel(const Mannequin& m, std::vector<Face>& faces, std::vector<std::vector<cv::Point2d>>& uv) {
    const SimplifierSettings settings(false, 0.2f, 8);
    std::vector<std::vector<cv::Point3f>> vertices;
    std::vector<std::vector<Face>> levels;
    std::vector<std::vector<size_t>> kept;
    simplifyMesh(settings, m.vertices, std::vector<float>(m.vertices.size(), 1.f), m.faces,
                 {SimplificationLevel(kCoarseFaces, 0, 0.f, std::numeric_limits<float>::max())}, vertices, levels,
                 nullptr, &kept);
    faces = levels[0];
    // The simplified faces index the simplifier's own vertex list, which is dropped here. kept[0]
    // leads back to the template: if kept[0][5] is 812, a corner 5 becomes 812.
    for (Face& f : faces)
        for (size_t& v : f) v = kept[0][v];
    // Placed by the full template's chart extents, so both levels share one texture.
    uv = atlasUv(m.vertices, faces, faceCharts(m.vertices, faces), chartBounds(m.vertices, m.faces, m.faceCharts));
}

// Encodes the named images side by side; the bytes do not depend on the thread count.
std::map<std::string, std::string> encodeAll(const std::vector<std::pair<std::string, const cv::Mat*>>& images) {
    // Sized before the loop, so each task writes its own slot and nothing reallocates. The map is
    // filled afterwards on one thread, since inserting into a std::map concurrently is a data
    // race.
    std::vector<std::string> bytes(images.size());
    parallelFor(cv::Range(0, int(images.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) bytes[i] = imageBytes(images[i].first, *images[i].second);
    });
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < images.size(); ++i) out[images[i].first] = std::move(bytes[i]);
    return out;
}

}  // namespace

// Needs `vertices` in the mannequin's order, as its links and joints are applied to them; the
// check can only compare the counts.
ShapedBody shapedBody(const Mannequin& m, std::vector<cv::Point3f> vertices) {
    VK_CHECK_EQ(vertices.size(), m.vertices.size());
    ShapedBody body;
    body.nodes = m.nodes;
    // Changes the copied nodes in place and reads `vertices`, so it has to come before the move
    // below empties them.
    updateSkeletonJoints(m.vertices, vertices, m.links, m.joints, body.nodes);
    body.vertices = std::move(vertices);
    return body;
}

BodyContext buildBodyContext() {
    BodyContext c;
    const Mannequin& m = mannequin();
    c.mannequin = &m;
    c.neutral = shapedBody(m, m.vertices);
    c.female = shapedBody(m, shapedVertices(femaleShape(), m.vertices, m.vertexParts));
    c.male = shapedBody(m, shapedVertices(maleShape(), m.vertices, m.vertexParts));
    c.animation = mannequinAnimation(m.nodes);
    coarseLevel(m, c.coarseFaces, c.coarseUv);

    // encodeAll receives pointers into this struct, so it stays a named local until the call
    // returns.
    const TemplateImages t = paintTemplateImages(m);
    c.templateImages = encodeAll({{"template_mask.png", &t.labels},
                                  {"AO.jpg", &t.ambientOcclusion},
                                  {"template_skin_blending_mask.jpg", &t.skinBlending},
                                  {"template_teeth_mask.png", &t.teeth},
                                  {"template_eyes_mask.png", &t.eyes}});
    for (const bool female : {true, false}) {
        const GenderImages g = paintGenderImages(m, female);
        c.genderImages[female ? "female" : "male"] = encodeAll({{"texture_1.jpg", &g.texture},
                                                                {"texture_2.jpg", &g.darkTexture},
                                                                {"metallic_map.png", &g.metallic},
                                                                {"roughness_map.png", &g.roughness},
                                                                {"normal_map.png", &g.normal},
                                                                {"cloth_mask.png", &g.cloth}});
    }
    return c;
}

}  // namespace velkora::demo
