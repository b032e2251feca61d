// body_shapes: the linear body-shape model per gender (mean shape, its posed template and
// ten shape files), the predictor fitted on it, and one custom template with its own
// skeleton.

#include "body_context.h"
#include "body_shape_fields.h"
#include "body_shape_fitting.h"
#include "resource_bytes.h"
#include "velkora/core/resource_names.h"
#include "velkora/morph/skeleton.h"
#include "velkora/utils/path_utils.h"

namespace velkora::demo {

namespace {

constexpr char kFolder[] = "body_shapes";
// Enough bodies for the boosters to follow the measurements to about a centimetre and
// a per cent of the weight: with 6000 they missed by up to 4 cm and 4 %.
constexpr int kPredictorSamples = 20000;

// The mean shape as the model fit compares it: skinned with the gender's rest-pose
// rotations on the skeleton moved to fit it.
std::vector<cv::Point3f> posedTemplate(const Mannequin& m, const ShapedBody& body, BodyGender gender) {
    std::vector<NodeData> nodes = body.nodes;
    setDefaultJointRotations(nodes, gender);
    std::vector<cv::Point3f> posed = body.vertices;
    skinVertices(computeSkinningMatrices(nodes), m.links, m.joints, posed);
    return posed;
}

// The female rest pose tilts the feet (heels up) and lifts her above the height she was
// scaled to; her mean is modelled with those joints turned back, so that she stands flat
// in the rest pose, as tall as the body the height was scaled on.
ShapedBody flatFootedInRestPose(const Mannequin& m, const ShapedBody& body) {
    std::vector<NodeData> female = body.nodes, male = body.nodes;
    setDefaultJointRotations(female, BODY_GENDER_FEMALE);
    setDefaultJointRotations(male, BODY_GENDER_MALE);
    std::vector<NodeData> feet = body.nodes;
    for (size_t k = 0; k < feet.size(); ++k)
        if (cv::norm(female[k].pose.rvec, male[k].pose.rvec) > 0) feet[k].pose.rvec = female[k].pose.rvec.clone();
    // The mannequin's joint i is node i, as applySkeletonPose reads the links.
    ModelData model;
    model.vertices = body.vertices;
    model.links = m.links;
    applySkeletonPose(model, feet, true);
    return shapedBody(m, model.vertices);
}

}  // namespace

void addBodyShapeModels(ResourceSet& out, const BodyContext& c) {
    const Mannequin& m = *c.mannequin;
    namespace names = resource_names::body_shape_predictor;
    const std::vector<float> weights(m.vertices.size(), 1.f);
    LinearBodyModel bodyModel;
    bodyModel.faces = &m.faces;
    bodyModel.links = &m.links;
    bodyModel.joints = &m.joints;
    for (int i = 0; i < kShapeFieldCount; ++i) bodyModel.fields.push_back(shapeField(i, m.vertices, m.vertexParts));
    for (const bool female : {true, false}) {
        const ShapedBody mean = female ? flatFootedInRestPose(m, c.female) : c.male;
        const std::string folder = joinPath(kFolder, female ? names::kFemale : names::kMale);
        out[joinPath(folder, "vertices.ply")] = plyBytes(mean.vertices);
        const std::vector<cv::Point3f> posed = posedTemplate(m, mean, female ? BODY_GENDER_FEMALE : BODY_GENDER_MALE);
        out[joinPath(folder, "template.ply")] = plyBytes(posed, nullptr, nullptr, &weights);
        for (int i = 0; i < kShapeFieldCount; ++i)
            out[joinPath(folder, "blendshapes", "shape_" + std::to_string(i) + ".bin")] = vertexBytes(bodyModel.fields[size_t(i)]);

        bodyModel.mean = &mean.vertices;
        bodyModel.meanNodes = &mean.nodes;
        const std::vector<BodyShapeSample> samples =
            sampleBodyShapes(bodyModel, female, kPredictorSamples, female ? 17u : 29u);
        for (auto& [file, bytes] : fitBodyShapePredictor(samples))
            out[joinPath(folder, names::kFolder, file)] = std::move(bytes);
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
