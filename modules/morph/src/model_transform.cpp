/*
 * Reshapes a model so that it follows a scanned head, using a NICP template as the go-between.
 * prepareNicpTemplate loads the template, places its landmarks and makes a second copy of it that
 * follows the model's current shape. transformModel aligns the head to the template, lets
 * fitTemplateByNicp deform the template onto the head and carry that change over to the model,
 * then moves the model back into the head's space. The template's vertex order links these steps,
 * so its vertex copies must keep the same length and order.
 */
#include "velkora/morph/model_transform.h"

#include <cmath>
#include <limits>

#include <glog/logging.h>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/io/ply_format.h"
#include "velkora/morph/nicp.h"
#include "velkora/morph/similarity_alignment.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {

using namespace morph_internal;

// Row order is landmark order, and it must match the order of the landmarks detected on the head,
// since the two lists are later paired by index. The table is built on the first call and shared
// by reference afterwards.
const std::vector<NicpLandmarkRow>& nicpTemplateLandmarkTable() {
    // The rows of the NICP template the program ships, the generated mannequin's head: each
    // names the point of its surface where that landmark lies, as the generator computes it
    // from the mannequin's face (a test of the generator keeps the two equal). Rows 18, 31,
    // 32 and 67 are the landmark scheme's own placement, which the template's face order
    // honours.
    static const std::vector<NicpLandmarkRow> table = {
        {8839, {0.279829919f, 0.174099192f, 0.546070874f}},
        {11203, {0.656718552f, 0.293595046f, 0.0496863946f}},
        {11416, {0.477075279f, 0.485375106f, 0.0375496261f}},
        {11780, {0.474614799f, 0.116506010f, 0.408879220f}},
        {11775, {0.376342177f, 0.571698189f, 0.0519596301f}},
        {12729, {0.0444748700f, 0.823712230f, 0.131812900f}},
        {12392, {0.209847152f, 0.283311248f, 0.506841600f}},
        {13527, {0.946600378f, 0.00592182856f, 0.0474777892f}},
        {5902, {0.167488337f, 0.832511663f, 0.00000000f}},
        {13718, {0.0936901569f, 0.185831189f, 0.720478654f}},
        {12572, {0.233982235f, 0.699010491f, 0.0670072660f}},
        {12050, {0.559775591f, 0.389784604f, 0.0504398458f}},
        {11870, {0.320494056f, 0.104836836f, 0.574669123f}},
        {11692, {0.635693491f, 0.227719039f, 0.136587426f}},
        {11523, {0.354104102f, 0.500074625f, 0.145821273f}},
        {11326, {0.340332359f, 0.212669209f, 0.446998447f}},
        {11330, {0.00285619497f, 0.649961352f, 0.347182453f}},
        {12478, {0.199106753f, 0.192072913f, 0.608820319f}},
        {12289, {0.361568004f, 0.518045008f, 0.120387003f}},
        {13637, {0.434373796f, 0.244191438f, 0.321434796f}},
        {14043, {0.190311611f, 0.701786041f, 0.107902348f}},
        {14035, {0.0152181387f, 0.459868908f, 0.524912953f}},
        {14221, {0.0151057541f, 0.525128663f, 0.459765583f}},
        {14256, {0.106465101f, 0.703268111f, 0.190266788f}},
        {13861, {0.434546292f, 0.321440816f, 0.244012892f}},
        {13511, {0.0109867975f, 0.920137048f, 0.0688761547f}},
        {12671, {0.200431347f, 0.608457208f, 0.191111445f}},
        {14694, {0.919801235f, 0.0799394026f, 0.000259311200f}},
        {14934, {0.881934226f, 0.00106480508f, 0.117001019f}},
        {15043, {0.436772943f, 0.00000000f, 0.563227057f}},
        {15121, {0.00000000f, 0.495614469f, 0.504385531f}},
        {9504, {0.00000000f, 0.00000000f, 1.00000000f}},
        {9708, {0.00000000f, 1.00000000f, 0.00000000f}},
        {14636, {0.00000000f, 0.00000000f, 1.00000000f}},
        {14770, {0.00000000f, 0.00000000f, 1.00000000f}},
        {14485, {0.00000000f, 0.00000000f, 1.00000000f}},
        {12196, {0.0133742094f, 0.198178753f, 0.788447022f}},
        {12806, {0.143115729f, 0.428494215f, 0.428390056f}},
        {12854, {0.0892227292f, 0.558313847f, 0.352463424f}},
        {12849, {0.0140384585f, 0.740859628f, 0.245101914f}},
        {12826, {0.531123519f, 0.0890014172f, 0.379875064f}},
        {12789, {0.451767653f, 0.365338206f, 0.182894140f}},
        {13032, {0.0140388608f, 0.245364681f, 0.740596473f}},
        {13048, {0.0824815035f, 0.291772366f, 0.625746131f}},
        {13092, {0.428837180f, 0.142150626f, 0.429012179f}},
        {12321, {0.197586775f, 0.0133366687f, 0.789076567f}},
        {13075, {0.452768922f, 0.183880582f, 0.363350511f}},
        {13023, {0.0888706446f, 0.531033754f, 0.380095601f}},
        {13928, {0.0883247852f, 0.621088505f, 0.290586710f}},
        {14589, {0.522583187f, 0.107096270f, 0.370320559f}},
        {14620, {0.137911320f, 0.116652399f, 0.745436311f}},
        {14836, {0.0144413114f, 0.985558689f, 0.00000000f}},
        {14745, {0.137357831f, 0.579994202f, 0.282647967f}},
        {14758, {0.129310429f, 0.470897347f, 0.399792254f}},
        {14125, {0.625706911f, 0.0830700025f, 0.291223139f}},
        {14725, {0.270994723f, 0.663667142f, 0.0653381273f}},
        {14698, {0.309520513f, 0.285160512f, 0.405318946f}},
        {14567, {1.76951289e-08f, 0.989546239f, 0.0104537429f}},
        {14566, {0.143987298f, 0.249836132f, 0.606176555f}},
        {14556, {0.271884501f, 0.0644126385f, 0.663702846f}},
        {13933, {0.303970516f, 0.682407856f, 0.0136216395f}},
        {14578, {0.404162139f, 0.391191930f, 0.204645902f}},
        {14606, {0.00000000f, 0.994340122f, 0.00565990387f}},
        {14723, {0.403480083f, 0.204291970f, 0.392227978f}},
        {14116, {0.681580722f, 0.304094434f, 0.0143248364f}},
        {14718, {0.740523219f, 0.0591367707f, 0.200340018f}},
        {14711, {0.00000000f, 0.670828402f, 0.329171598f}},
        {10362, {0.218713999f, 0.163470000f, 0.617816985f}},
    };
    return table;
}

// Gives exactly one point per table row, with NaN standing in for a row whose face does not exist,
// so later rows keep their index.
void computeNicpTemplateLandmarks(const std::vector<cv::Point3f>& vertices, const Faces& faces,
                                  std::vector<cv::Point3f>& landmarks, const std::vector<NicpLandmarkRow>& table) {
    landmarks.clear();
    for (const NicpLandmarkRow& row : table) {
        // The unsigned cast lets one comparison cover both ends: a negative index such as -1 turns
        // into a huge number and counts as missing.
        const uint64_t face = static_cast<uint64_t>(row.face);
        if (face >= faces.size()) {
            // One NaN coordinate is enough, because hasNaN treats the point as missing if any of
            // the three is NaN.
            landmarks.emplace_back(std::numeric_limits<float>::quiet_NaN(), 0.f, 0.f);
            continue;
        }
        const auto& f = faces[face];
        // A face that exists but is no valid triangle is an error, not a missing landmark, as it
        // means the table and the template do not belong together.
        VK_CHECK(f.size() == 3 && f[0] < vertices.size() && f[1] < vertices.size() && f[2] < vertices.size())
            << "landmark face " << face << " is not a triangle of the template";
        // The weights blend the three corners. Weights 0, 0, 1 give the third corner itself, and
        // 0.5, 0.5, 0 the middle of the first edge.
        landmarks.push_back(vertices[f[0]] * row.weights[0] + vertices[f[1]] * row.weights[1] +
                            vertices[f[2]] * row.weights[2]);
    }
}

// Works in two stages. NICP first bends the template onto the target, then the change from
// templateAlignedVertices to the bent template is applied to the model. The target and its
// landmarks must already lie in template space, and model.vertices must be in the shape that
// templateAlignedVertices was made for.
void fitTemplateByNicp(const std::vector<cv::Point3f>& targetVertices, const Faces& targetFaces,
                       const std::vector<cv::Point3f>& targetLandmarks, Mesh& model,
                       const std::vector<cv::Point3f>& templateAlignedVertices,
                       const std::vector<cv::Point3f>& templateNicpVertices, const Faces& templateFaces,
                       std::vector<cv::Point3f>& transformedNicpVertices,
                       const std::vector<float>& templateNicpVerticesWeights,
                       const std::vector<cv::Point3f>& templateLandmarks, const float params[2]) {
    VK_CHECK(targetLandmarks.size() == templateLandmarks.size());
    VK_CHECK(templateNicpVertices.size() == templateAlignedVertices.size());

    std::vector<PresetMatch> presets;
    // A pair is used only if both ends are present, so a landmark that was not found on the head
    // simply gives no constraint.
    for (size_t i = 0; i < templateLandmarks.size(); ++i)
        if (!hasNaN(templateLandmarks[i]) && !hasNaN(targetLandmarks[i]))
            presets.emplace_back(templateLandmarks[i], targetLandmarks[i]);

    computeNicp(templateNicpVertices, templateNicpVerticesWeights, templateFaces, presets, targetVertices, targetFaces,
                transformedNicpVertices, 30, 0.1f, false);
    // The transfer below pairs the bent and the aligned template by vertex index, so the fit may
    // not add or drop vertices.
    VK_CHECK(templateNicpVertices.size() == transformedNicpVertices.size());

    // Faces touching a vertex of zero or negative weight are left out of the transfer, so those
    // parts of the template do not steer the model. Corner weights 1, 1, 0 drop a face, while 1,
    // 1, 0.2 keep it.
    Faces kept;
    for (const auto& f : templateFaces) {
        bool keep = true;
        for (size_t v : f) {
            VK_CHECK_LT(v, templateNicpVerticesWeights.size());
            if (templateNicpVerticesWeights[v] <= 0.f) keep = false;  // NaN keeps the face
        }
        if (keep) kept.push_back(f);
    }
    // The model's vertices are both input and output here, so a second call would start from the
    // already deformed shape.
    transferDeformation(templateAlignedVertices, kept, transformedNicpVertices, model.vertices, model.faces, true,
                        0.001f, 0.01f, params[0], params[1], 0.f, 0.f);
}

// The result depends on the template folder, the model's initial and current vertices and params,
// but not on any head. It can therefore serve several heads, as long as each fit starts from a
// model with the same vertices as here.
NicpTemplate prepareNicpTemplate(const std::string& templateFolder,
                                 const std::vector<cv::Point3f>& modelInitialVertices, const Mesh& model,
                                 const float params[2]) {
    LOG(INFO) << "Loading resourses...";
    ResourceManager* manager = ResourceManager::getInstance();
    VK_CHECK(manager != nullptr) << "no resource manager is registered";
    std::unique_ptr<Resource> resource = requireResource(joinPath(templateFolder, "template_nicp.ply"));
    NicpTemplate t;
    plintor::loadModelFromBinPLY(resource->stream(), &t.vertices, nullptr, &t.faces, nullptr, nullptr, nullptr,
                                 nullptr, &t.weights, nullptr, nullptr);
    // The weights are looked up by vertex index during the fit, so there must be one for each
    // vertex.
    VK_CHECK(t.vertices.size() == t.weights.size());

    // Landmarks are placed on the template as loaded, not on the aligned copy, because NICP starts
    // from those vertices and its landmark pairs must lie in the same space.
    computeNicpTemplateLandmarks(t.vertices, t.faces, t.landmarks);

    // The copy goes in as the template and comes out following the model's change from
    // modelInitialVertices to its current vertices. t.vertices must stay as loaded, since the fit
    // needs both versions.
    t.alignedVertices = t.vertices;
    transferDeformation(modelInitialVertices, model.faces, model.vertices, t.alignedVertices, t.faces, true, 0.001f,
                        0.01f, params[0], params[1], 0.f, 0.f);
    return t;
}

void transformModel(const Mesh& headMesh, const std::vector<cv::Point3f>& meshLandmarks,
                    const std::string& templateFolder, const std::vector<cv::Point3f>& modelInitialVertices,
                    Mesh& model, const float params[2]) {
    // The template is prepared from the model before the call changes it, so the aligned copy and
    // the model agree.
    transformModel(headMesh, meshLandmarks, prepareNicpTemplate(templateFolder, modelInitialVertices, model, params),
                   model, params);
}

// Takes a prepared template and only reads it. The model is overwritten and ends up in the space
// of headMesh, not in that of the template.
void transformModel(const Mesh& headMesh, const std::vector<cv::Point3f>& meshLandmarks,
                    const NicpTemplate& nicpTemplate, Mesh& model, const float params[2]) {
    const std::vector<cv::Point3f>& templateNicpVertices = nicpTemplate.vertices;
    const Faces& templateFaces = nicpTemplate.faces;
    const std::vector<float>& templateNicpVerticesWeights = nicpTemplate.weights;
    const std::vector<cv::Point3f>& templateLandmarks = nicpTemplate.landmarks;
    const std::vector<cv::Point3f>& templateAlignedVertices = nicpTemplate.alignedVertices;

    LOG(INFO) << "Initial alignment...";
    // Both lists are paired by index, so they need the same length and the same landmark order.
    VK_CHECK(meshLandmarks.size() == templateLandmarks.size());
    double scale = 1;
    PoseRT pose;
    // The estimate goes from the head to the template, so the head is what gets moved; the
    // template and the model stay where they are.
    estimateScaleAndPose(meshLandmarks, templateLandmarks, scale, pose);
    std::vector<cv::Point3f> alignedLandmarks, alignedHead;
    scaleAndTransformVertices(meshLandmarks, alignedLandmarks, static_cast<float>(scale), pose);
    // The head needs exactly the scale and pose used for its landmarks, otherwise the landmark
    // pairs would pull away from the surface they lie on.
    scaleAndTransformVertices(headMesh.vertices, alignedHead, static_cast<float>(scale), pose);
    LOG(INFO) << "done.";

    LOG(INFO) << "NICP...";
    std::vector<cv::Point3f> transformedNicpVertices;
    fitTemplateByNicp(alignedHead, headMesh.faces, alignedLandmarks, model, templateAlignedVertices,
                      templateNicpVertices, templateFaces, transformedNicpVertices, templateNicpVerticesWeights,
                      templateLandmarks, params);
    LOG(INFO) << "done.";

    std::vector<cv::Point3f> back;
    // Undoes the alignment in reverse order, first the pose and then the scale. With scale 2 and a
    // shift of 5 along z, the point (1, 0, 0) had become (2, 0, 5); the inverse pose gives (2, 0,
    // 0), and the factor 0.5 restores (1, 0, 0).
    project3dPoints(model.vertices, pose.inv(), back);
    const float inverseScale = 1.f / static_cast<float>(scale);
    for (auto& p : back) p *= inverseScale;
    model.vertices.swap(back);
}

}  // namespace velkora
