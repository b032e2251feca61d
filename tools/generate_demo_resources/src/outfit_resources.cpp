// Outfits: a shirt and trousers, shells over the body skinned to its skeleton. The
// "female" and "male" subtypes load theirs as made (outfits/SUBTYPE/NAME); "mobile"
// fits its outfits like haircuts (haircuts/NAME), from the body they were made on.

#include <cmath>

#include "body_context.h"
#include "mannequin_shape.h"
#include "resource_bytes.h"
#include "shell_mesh.h"
#include "velkora/core/resource_names.h"
#include "velkora/mesh/mesh_cleanup.h"
#include "velkora/utils/path_utils.h"

namespace velkora::demo {

namespace {

namespace names = resource_names::haircuts;

struct OutfitStyle {
    const char* name;
    std::function<bool(const cv::Point3f&, BodyPart)> covers;  // on the rest mannequin
    cv::Vec3d colour, stripe;                                  // BGR
};

bool isUpperArm(BodyPart p) { return p == BodyPart::kUpperArmLeft || p == BodyPart::kUpperArmRight; }
bool isLegPart(BodyPart p) {
    return p == BodyPart::kThighLeft || p == BodyPart::kThighRight || p == BodyPart::kShinLeft ||
           p == BodyPart::kShinRight;
}

const std::vector<OutfitStyle>& outfitStyles() {
    static const std::vector<OutfitStyle> styles = {
        {"outfit_shirt",
         [](const cv::Point3f& p, BodyPart part) {
             return (part == BodyPart::kTorso && p.y > 0.98 && p.y < 1.47) || (isUpperArm(part) && std::fabs(p.x) < 0.34);
         },
         cv::Vec3d(150, 90, 40), cv::Vec3d(235, 235, 235)},
        {"outfit_trousers",
         [](const cv::Point3f& p, BodyPart part) {
             return (part == BodyPart::kTorso && p.y < 1.03) || (isLegPart(part) && p.y > 0.11);
         },
         cv::Vec3d(90, 60, 45), cv::Vec3d(110, 80, 60)},
    };
    return styles;
}

// In the atlas layout, so the shell keeps the body's UVs: plain cloth with stripes.
cv::Mat clothTexture(const OutfitStyle& style) {
    cv::Mat t(512, 1024, CV_8UC3);
    for (int y = 0; y < t.rows; ++y)
        for (int x = 0; x < t.cols; ++x) {
            const double band = std::sin(y * 0.35) > 0.6 ? 1.0 : 0.0;
            const double weave = 0.94 + 0.06 * std::sin(x * 1.3) * std::sin(y * 1.1);
            const cv::Vec3d c = (style.colour * (1 - band) + style.stripe * band) * weave;
            t.at<cv::Vec3b>(y, x) = cv::Vec3b(c);  // saturated per channel
        }
    return t;
}

// The shell over `body` as a skinned model, one UV per vertex as glTF stores it.
ModelData outfitModel(const Mannequin& m, const ShapedBody& body, const OutfitStyle& style) {
    auto inside = [&](size_t v) { return style.covers(m.vertices[v], static_cast<BodyPart>(m.vertexParts[v])); };
    const ShellMesh shell = liftShell(m.vertices, body.vertices, m.faces, inside, [](size_t) { return 0.008; });
    std::vector<std::vector<cv::Point2d>> uv;
    for (size_t f : shell.bodyFace) uv.push_back(m.uvMapping[f]);
    ModelData model;
    model.vertices = shell.vertices;
    model.faces = shell.faces;
    std::vector<size_t> source;
    splitVerticesByUv(model.vertices, model.faces, uv, nullptr, &source);
    model.uvMapping = uv;
    for (size_t v : source) model.links.push_back(m.links[shell.bodyVertex[v]]);
    return model;
}

void addOutfit(ResourceSet& out, const std::string& folder, const ModelData& model, const std::vector<NodeData>& nodes,
               const std::string& texture) {
    addSkinnedGltf(out, folder, "mesh.gltf", "buffer.bin", "", model, nodes, {});
    out[joinPath(folder, names::kTexture)] = texture;
}

}  // namespace

void addOutfits(ResourceSet& out, const BodyContext& c) {
    const Mannequin& m = *c.mannequin;
    for (const OutfitStyle& style : outfitStyles()) {
        const std::string texture = imageBytes(names::kTexture, clothTexture(style));
        for (const bool female : {true, false}) {
            const ShapedBody& body = female ? c.female : c.male;
            const std::string subtype = female ? "female" : "male";
            addOutfit(out, joinPath(names::kOutfitsFolder, subtype, style.name), outfitModel(m, body, style),
                      body.nodes, texture);
        }
        const std::string folder = joinPath(names::kFolder, style.name);
        addOutfit(out, folder, outfitModel(m, c.neutral, style), c.neutral.nodes, texture);
        out[joinPath(folder, names::kVertices)] = plyBytes(m.vertices);
    }
}

}  // namespace velkora::demo
