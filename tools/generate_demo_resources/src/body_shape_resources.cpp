// body_shapes: the linear body-shape model per gender (mean shape, its posed template and
// ten shape files) and one custom template with its own skeleton.

#include "body_context.h"
#include "body_shape_fields.h"
#include "resource_bytes.h"
#include "velkora/morph/skeleton.h"
#include "velkora/utils/path_utils.h"

namespace velkora::demo {

namespace {

constexpr char kFolder[] = "body_shapes";

// The mean shape as the model fit compares it: skinned with the gender's rest-pose
// rotations on the skeleton moved to fit it.
std::vector<cv::Point3f> posedTemplate(const Mannequin& m, const ShapedBody& body, BodyGender gender) {
    std::vector<NodeData> nodes = body.nodes;
    setDefaultJointRotations(nodes, gender);
    std::vector<cv::Point3f> posed = body.vertices;
    skinVertices(computeSkinningMatrices(nodes), m.links, m.joints, posed);
    return posed;
}

}  // namespace

void addBodyShapeModels(ResourceSet& out, const BodyContext& c) {
    const Mannequin& m = *c.mannequin;
    const std::vector<float> weights(m.vertices.size(), 1.f);
    for (const bool female : {true, false}) {
        const ShapedBody& mean = female ? c.female : c.male;
        const std::string folder = joinPath(kFolder, female ? "female" : "male");
        out[joinPath(folder, "vertices.ply")] = plyBytes(mean.vertices);
        const std::vector<cv::Point3f> posed = posedTemplate(m, mean, female ? BODY_GENDER_FEMALE : BODY_GENDER_MALE);
        out[joinPath(folder, "template.ply")] = plyBytes(posed, nullptr, nullptr, &weights);
        for (int i = 0; i < kShapeFieldCount; ++i)
            out[joinPath(folder, "blendshapes", "shape_" + std::to_string(i) + ".bin")] =
                vertexBytes(shapeField(i, m.vertices, m.vertexParts));
    }

    // A custom template replaces the body shape and skeleton, not the topology.
    const ShapedBody athletic = shapedBody(m, shapedVertices(athleticShape(), m.vertices, m.vertexParts));
    const std::string folder = joinPath(kFolder, "templates", "quorlith", "athletic");
    out[joinPath(folder, "vertices.ply")] = plyBytes(athletic.vertices, nullptr, nullptr, &weights);
    ModelData model;
    model.vertices = athletic.vertices;
    model.faces = m.faces;
    model.links = m.links;
    addSkinnedGltf(out, folder, "skeleton.gltf", "skeleton.bin", "", model, athletic.nodes, {});
}

}  // namespace velkora::demo
