// The body stages on the demo store: which predictors each subtype and request runs,
// the custom template, screened measurements, eye colours the photo does not show, the
// fit onto the generated head and the teeth.

#include "velkora/pipeline/body_template_stages.h"
#include "velkora/pipeline/template_texturing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "body_stage_fixtures.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/core/resource_names.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/faces/xgboost_model_builders.h"
#include "velkora/io/gltf_save.h"
#include "velkora/io/ply_format.h"
#include "velkora/morph/closest_point_finder.h"
#include "velkora/morph/similarity_alignment.h"
#include "velkora/pipeline/custom_body_template.h"
#include "velkora/pipeline/eye_recoloring.h"
#include "velkora/resources/decode_image_resource.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::requestOf;

// The tests tell which predictors ran by counting what the recording store was asked for. One
// fetch of this network means one gender classification.
const std::string kGenderNetwork = joinPath(resource_names::gender_classification::kFolder,
                                            resource_names::gender_classification::kNetworkFolder,
                                            resource_names::gender_classification::kNetwork);
const std::string kBodyShapeNetwork =
    joinPath(resource_names::deep_learning::kFolder, resource_names::deep_learning::kBodyShapeNet);
// Each predictor reads its first model once.
std::string predictorModel(const char* gender) { return joinPath("body_shapes", gender, "ml", "models", "0.model"); }
// Only the refit reads the gender's posed template.
std::string refitTemplate(const char* gender) { return joinPath("body_shapes", gender, "template.ply"); }

// A fragment without its enclosing braces, to be spliced into the "body_shape" object by
// request(), alone or after other members and a comma.
const char* const kMeasurements = R"("height": 175, "weight": 70, "chest": 95, "waist": 80, "hips": 98)";

// Builds the text of a computation-parameters file. request("mobile", "", true) gives
// {"pipeline_subtype": "mobile", "body_shape": {}, "model_info": ["body_shape_coeffs_10",
// "gender"]}. The coefficients are always asked for, so that tests can read them from the model
// information.
std::string request(const std::string& subtype, const std::string& bodyShape, bool askGender = false) {
    return R"({"pipeline_subtype": ")" + subtype + R"(", "body_shape": {)" + bodyShape +
           R"(}, "model_info": ["body_shape_coeffs_10")" + (askGender ? R"(, "gender")" : "") + "]}";
}

// Reads the expected vertices straight from the store, independently of the stages under test. A
// missing resource fails the test without stopping it and gives an empty list, so callers that
// depend on the content check for that themselves.
std::vector<cv::Point3f> plyVertices(const std::string& name, std::vector<float>* weights = nullptr) {
    std::unique_ptr<Resource> resource = ResourceManager::getInstance()->getResource(name);
    EXPECT_TRUE(resource->good()) << name;
    std::vector<cv::Point3f> vertices;
    if (resource->good())
        plintor::loadModelFromBinPLY(resource->stream(), &vertices, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, weights, nullptr, nullptr);
    return vertices;
}

using Pipeline_BodyTemplateStages = testing::BodyStageTest;

// gender: the request's; the settled one for "auto".
struct PredictorCase {
    const char* subtype;
    const char* gender;
    bool measured;
    bool askGender;
    // How the body is shaped: 1 by the network from the photo, 2 by the models that take
    // measurements, 3 not at all, which keeps the subtype's template as it is.
    int version;
    bool classifies;
};

TEST_F(Pipeline_BodyTemplateStages, RunOnlyThePredictorsOfTheSubtypeAndRequest) {
    // Classification runs for two reasons: the gender is asked for in the model information, or a
    // "mobile" body has gender "auto" and needs one. Hence "female" with "auto" classifies only
    // when asked, while "mobile" with a given "male" still classifies when asked. Measurements
    // choose between versions 1 and 2 for "mobile" alone.
    const PredictorCase cases[] = {
        {"female", "auto", false, false, 3, false},  {"female", "male", true, false, 3, false},
        {"female", "auto", false, true, 3, true},    {"male", "auto", true, false, 3, false},
        {"male", "female", false, false, 3, false},  {"mobile", "auto", false, false, 1, true},
        {"mobile", "auto", true, false, 2, true},    {"mobile", "female", true, false, 2, false},
        {"mobile", "male", false, true, 1, true},    {"mobile", "non_binary", true, false, 2, false},
        {"mobile", "non_binary", false, false, 1, false},
    };
    for (const PredictorCase& c : cases) {
        SCOPED_TRACE(std::string(c.subtype) + ", gender " + c.gender + (c.measured ? ", measured" : "") +
                     (c.askGender ? ", gender asked" : ""));
        const HeadPipelineParameters parameters = requestOf(
            request(c.subtype, std::string(R"("gender": ")") + c.gender + "\"" + (c.measured ? ", " : "") +
                                   (c.measured ? kMeasurements : ""),
                    c.askGender));
        PipelineState state;
        fill(state, c.subtype);
        AvatarData avatar;
        std::vector<float> reported;
        // Clears the record, so that the counts below cover this case alone and not the earlier
        // rounds of the loop.
        store_->forget();
        prepareBodyTemplate(state, parameters, avatar, [&](float p) { reported.push_back(p); });

        const BodyShapeParameters& body = state.bodyShapeParameters;
        EXPECT_EQ(reported, std::vector<float>{0.55f});
        EXPECT_EQ(body.version, c.version);
        EXPECT_EQ(store_->fetches(kGenderNetwork), c.classifies ? 1 : 0);
        // A gender classified only to choose the body is not reported: the key appears just when
        // the request names it.
        EXPECT_EQ(avatar.modelInfo.isMember("gender"), c.askGender);
        const std::map<std::string, int> codes = {{"male", 1}, {"female", 2}, {"non_binary", 3}};
        const std::string subtype = c.subtype, gender = c.gender;
        // For the "female" and "male" subtypes the requested gender is overruled: "male" with
        // "female" asked still gives code 1.
        if (subtype != "mobile")
            EXPECT_EQ(body.gender, subtype == "female" ? 2 : 1) << "the subtype's gender";
        else if (gender == "auto")
            EXPECT_TRUE(body.gender == 1 || body.gender == 2) << "classified: " << body.gender;
        else
            EXPECT_EQ(body.gender, codes.at(gender));
        const int g = body.gender;
        // Code 3, non-binary, counts as both genders, so both predictors run for it.
        const bool female = g == 2 || g == 3, male = g == 1 || g == 3, shaped = c.version != 3;
        // The same network file serves both genders and is fetched once per prediction: twice for
        // a non-binary body built from the photo, once for a male or female one, and not at all
        // for versions 2 and 3.
        EXPECT_EQ(store_->fetches(kBodyShapeNetwork), c.version == 1 ? int(female) + int(male) : 0);
        EXPECT_EQ(store_->fetches(predictorModel("female")), c.version == 2 && female ? 1 : 0);
        EXPECT_EQ(store_->fetches(predictorModel("male")), c.version == 2 && male ? 1 : 0);
        // A non-binary body is built as the male one without the refit.
        EXPECT_EQ(store_->fetches(refitTemplate(g == 2 ? "female" : "male")), shaped && g != 3 ? 1 : 0);
        EXPECT_EQ(store_->fetches(refitTemplate(g == 2 ? "male" : "female")), 0);
        if (!shaped) {
            EXPECT_TRUE(store_->fetchedUnder("body_shapes").empty());
        }

        EXPECT_EQ(avatar.modelInfo.isMember("scale"), shaped);
        // For an absent key operator[] yields a null value, whose size is 0, so unshaped bodies go
        // through the same comparison.
        EXPECT_EQ(avatar.modelInfo["body_shape_coeffs_10"].size(), shaped ? 10u : 0u);
        EXPECT_EQ(state.initialTemplateVertices, plyVertices(joinPath(state.templateDir, "template_full.ply")));
        // bodyTemplateVertices is the template after shaping and before fitting;
        // initialTemplateVertices is the file as loaded. The two differ exactly when a shape was
        // predicted, which the next check relies on.
        EXPECT_EQ(state.bodyTemplateVertices, state.alignedTemplateMesh.vertices);
        EXPECT_EQ(state.bodyTemplateVertices != state.initialTemplateVertices, shaped);
        EXPECT_FALSE(avatar.nodes.empty());
        EXPECT_EQ(avatar.bonesData.links.size(), state.alignedTemplateMesh.vertices.size());
    }
}

TEST_F(Pipeline_BodyTemplateStages, BuildANonBinaryBodyFromTheMaleCoefficients) {
    // Predictors that tell the genders apart: coefficient i is (i + 1) / 10, negative for male.
    for (int i = 0; i < 10; ++i) {
        const std::string model = std::to_string(i) + ".model";
        const float c = 0.1f * float(i + 1);
        // Constant models make the source of a coefficient readable from its sign: coefficient 0
        // is 0.1 from the female set and -0.1 from the male set, and a blend of the two would be
        // near 0.
        store_->replace(joinPath("body_shapes", "female", "ml", "models", model), constantXgbModel(c, 5));
        store_->replace(joinPath("body_shapes", "male", "ml", "models", model), constantXgbModel(-c, 5));
    }
    const HeadPipelineParameters parameters =
        requestOf(request("mobile", std::string(R"("gender": "non_binary", )") + kMeasurements));
    PipelineState state;
    fill(state, "mobile");
    AvatarData avatar;
    prepareBodyTemplate(state, parameters, avatar, [](float) {});

    EXPECT_EQ(store_->fetches(predictorModel("female")), 1) << "both predictors run";
    EXPECT_EQ(store_->fetches(predictorModel("male")), 1);
    const Json::Value& listed = avatar.modelInfo["body_shape_coeffs_10"];
    ASSERT_EQ(listed.size(), 10u);
    // Both predictors ran, yet the negative values show that the male coefficients alone are
    // listed.
    for (Json::ArrayIndex i = 0; i < 10; ++i) EXPECT_NEAR(listed[i].asFloat(), -0.1f * float(i + 1), 1e-6f) << i;
    // The male body-shape model, without the refit.
    EXPECT_EQ(store_->fetches(joinPath("body_shapes", "male", "vertices.ply")), 1);
    EXPECT_EQ(store_->fetches(joinPath("body_shapes", "female", "vertices.ply")), 0);
    EXPECT_EQ(store_->fetches(refitTemplate("male")), 0);
}

TEST_F(Pipeline_BodyTemplateStages, GiveTheTemplateTheCustomTemplatesBodyAndSkeleton) {
    const std::string folder = joinPath("body_shapes", "templates", "quorlith", "athletic");
    std::vector<float> customWeights;
    // The weights are optional in a vertex file; when the list stays empty, the comparison of
    // weights below is skipped.
    const std::vector<cv::Point3f> custom = plyVertices(joinPath(folder, "vertices.ply"), &customWeights);
    ASSERT_FALSE(custom.empty());

    // The outcome must be the same with and without measurements: a custom template is a finished
    // body, so measurements given beside it shape nothing.
    for (const bool measured : {false, true}) {
        SCOPED_TRACE(measured ? "with measurements" : "without measurements");
        const HeadPipelineParameters parameters = requestOf(request(
            "mobile", std::string(R"("gender": "female", "template": "athletic")") + (measured ? ", " : "") +
                          (measured ? kMeasurements : "")));
        PipelineState state;
        fill(state, "mobile");
        AvatarData avatar;
        store_->forget();
        prepareBodyTemplate(state, parameters, avatar, [](float) {});

        EXPECT_EQ(state.alignedTemplateMesh.vertices, custom);
        EXPECT_EQ(state.bodyTemplateVertices, custom);
        // Keeps the check above meaningful: were the custom body equal to the subtype's own
        // template, a request that was ignored would pass as well.
        EXPECT_NE(state.initialTemplateVertices, custom) << "the subtype's template was loaded first";
        if (!customWeights.empty()) {
            EXPECT_EQ(state.alignedTemplateMesh.verticesWeights, customWeights);
        }
        EXPECT_EQ(avatar.bonesData.links.size(), custom.size());
        EXPECT_EQ(store_->fetches(joinPath(folder, "skeleton.gltf")), 1);
        // No body shape is predicted over it.
        EXPECT_EQ(store_->fetches(kBodyShapeNetwork), 0);
        EXPECT_TRUE(store_->fetchedUnder(joinPath("body_shapes", "female")).empty());
        EXPECT_FALSE(avatar.modelInfo.isMember("scale"));
    }

    // "female" and "male" keep their own template.
    PipelineState state;
    fill(state, "female");
    AvatarData avatar;
    // The same "template" member is given here, but only "mobile" acts on it, so the mesh stays
    // equal to the template file as loaded.
    prepareBodyTemplate(state, requestOf(request("female", R"("template": "athletic")")), avatar, [](float) {});
    EXPECT_EQ(state.alignedTemplateMesh.vertices, state.initialTemplateVertices);
}

TEST_F(Pipeline_BodyTemplateStages, RefuseACustomTemplateThatDoesNotFitTheSubtypesTemplate) {
    PipelineState state;
    fill(state, "mobile");
    AvatarData avatar;
    // The two first stages are run by hand, gender before template, to get a loaded mesh and
    // skeleton on which applyCustomBodyTemplate can be called directly.
    settleBodyGender(state, requestOf(request("mobile", R"("gender": "female")")), avatar);
    loadBodyTemplate(state, avatar);
    const size_t n = state.alignedTemplateMesh.vertices.size();
    // Copies of what a refusal must leave alone. The state is shared by the cases below, so a
    // change made by one would also disturb the next.
    const std::vector<cv::Point3f> vertices = state.alignedTemplateMesh.vertices;
    const size_t nodes = avatar.nodes.size(), joints = avatar.bonesData.joints.size();

    // A skeleton document of a one-triangle body.
    ModelData triangle;
    triangle.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.faces = {{0, 1, 2}};
    // Four links per vertex, the unused ones filled up with weight 0 on joint 0.
    triangle.links.assign(3, {BoneLink{0, 1.f}, BoneLink{0, 0.f}, BoneLink{0, 0.f}, BoneLink{0, 0.f}});
    NodeData root;
    root.name = "Root";
    root.isJoint = true;
    BonesData bones;
    bones.joints = {0};
    // The document refers to its buffer by the name given here, so both have to be stored in one
    // folder and the buffer as "skeleton.bin".
    const GltfFiles small = avatarGltfFiles("skeleton.bin", "", {triangle}, {root}, bones, {});
    const std::string quorlith = joinPath("body_shapes", "templates", "quorlith");
    store_->replace(joinPath(quorlith, "tiny", "skeleton.gltf"), small.document);
    store_->replace(joinPath(quorlith, "tiny", "skeleton.bin"), small.buffer);

    // The demo custom template's skeleton with a vertex file one vertex short, and
    // with none.
    for (const char* file : {"skeleton.gltf", "skeleton.bin"}) {
        // Read through manager_, the demo store underneath, while the altered copies go into
        // store_ on top of it.
        std::unique_ptr<Resource> r = manager_->getResource(joinPath(quorlith, "athletic", file));
        ASSERT_TRUE(r->good());
        const std::string bytes = r->read();
        for (const char* folder : {"short", "novertices"}) store_->replace(joinPath(quorlith, folder, file), bytes);
    }
    // One vertex less than the template is enough to be refused, since links, faces and texture
    // coordinates go by vertex index.
    std::vector<cv::Point3f> fewer = vertices;
    fewer.pop_back();
    store_->replace(joinPath(quorlith, "short", "vertices.ply"),
                    plintor::binPlyBytes(&fewer, nullptr, nullptr, nullptr, "", nullptr, nullptr, 1));

    const std::string counts = "(" + std::to_string(n - 1) + " vs. " + std::to_string(n) + ")";
    // The cases also fix the order of the checks. "tiny" has no vertices.ply but fails on its
    // skeleton, with 3 vertices * 3 floats = 9 against 3n; "missing" has neither file and names
    // the skeleton. So the skeleton is read and checked before the vertices. The last name climbs
    // out of the templates folder and is refused for its form, before a resource is looked up.
    const std::pair<const char*, std::string> cases[] = {
        {"tiny", "Check failed: verticesFloat.size() == alignedTemplateMesh.vertices.size() * 3 (9 vs. " +
                     std::to_string(3 * n) + ")"},
        {"short", "Check failed: vertices.size() == alignedTemplateMesh.vertices.size() " + counts},
        {"missing", "Check failed: resource->good() missing custom template resource " +
                        joinPath(quorlith, "missing", "skeleton.gltf")},
        {"novertices", "Check failed: resource->good() missing custom template resource " +
                           joinPath(quorlith, "novertices", "vertices.ply")},
        {"../../../templates/female", "Check failed: isSafeRelativeName(name) "},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        const std::string message = checkMessage(
            [&] { applyCustomBodyTemplate(name, state.alignedTemplateMesh, avatar.bonesData, avatar.nodes); });
        // rfind with position 0 tests for a prefix: the message must begin with the expected text
        // and may go on after it.
        EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
        EXPECT_EQ(state.alignedTemplateMesh.vertices, vertices) << "a refused template changes nothing";
        EXPECT_EQ(avatar.nodes.size(), nodes);
        EXPECT_EQ(avatar.bonesData.joints.size(), joints);
    }
}

TEST_F(Pipeline_BodyTemplateStages, DropMeasurementsOutsideTheBodyModelsRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        // A pointer to member lets one case address the same measurement in the request, where it
        // is set, and in the run's state, where it is checked.
        float BodyShapeParameters::*field;
        float value;
        const char* name;
    };
    // NaN needs a case of its own, because comparisons with it are false and a plain test for "too
    // small or too large" would let it through. The 1e28 and 5 are finite but outside the range.
    const Case cases[] = {{&BodyShapeParameters::height, nan, "height"},
                          {&BodyShapeParameters::weight, inf, "weight"},
                          {&BodyShapeParameters::height, 1e28f, "height"},
                          {&BodyShapeParameters::chest, 5.f, "chest"},
                          {&BodyShapeParameters::hips, -inf, "hips"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        HeadPipelineParameters parameters =
            requestOf(request("mobile", std::string(R"("gender": "female", )") + kMeasurements));
        // Set after parsing, as JSON has no way to write NaN or infinity.
        parameters.body_shape.*c.field = c.value;
        PipelineState state;
        fill(state, "mobile");
        AvatarData avatar;
        testing::LogCapture log;
        prepareBodyTemplate(state, parameters, avatar, [](float) {});

        EXPECT_EQ(log.countPrefix(google::GLOG_WARNING,
                                  std::string("Ignoring the body measurement \"") + c.name + "\""),
                  1)
            << log.all();
        EXPECT_EQ(state.bodyShapeParameters.*c.field, 0.f) << "dropped as if not given";
        // One refused value does not discard the request: the four that are left still select the
        // measurement models.
        EXPECT_EQ(state.bodyShapeParameters.version, 2) << "the other measurements still count";
        for (const Json::Value& v : avatar.modelInfo["body_shape_coeffs_10"]) EXPECT_TRUE(std::isfinite(v.asFloat()));
        // In two of the cases the height is the value dropped, and the scale must stay a plausible
        // number there too.
        const float scale = avatar.modelInfo["scale"].asFloat();
        EXPECT_TRUE(std::isfinite(scale) && scale > 0.5f && scale < 2.f) << scale;
        for (const cv::Point3f& p : state.alignedTemplateMesh.vertices)
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }

    // A request whose only measurement is refused is built from the photo.
    HeadPipelineParameters parameters = requestOf(request("mobile", R"("gender": "male")"));
    // With its single measurement dropped, the request counts as unmeasured: version 1 and one run
    // of the photo network.
    parameters.body_shape.height = 40.f;
    PipelineState state;
    fill(state, "mobile");
    AvatarData avatar;
    store_->forget();
    prepareBodyTemplate(state, parameters, avatar, [](float) {});
    EXPECT_EQ(state.bodyShapeParameters.version, 1);
    EXPECT_EQ(store_->fetches(kBodyShapeNetwork), 1);
    EXPECT_EQ(avatar.modelInfo["scale"].asFloat(), 1.f) << "no height, no scale";
}

TEST_F(Pipeline_BodyTemplateStages, MeasureTheEyesOrTakeTheTemplatesWhereThePhotoShowsTooLittle) {
    // Landmarks far outside the photo show no eye texel at all, like closed eyes.
    std::vector<cv::Point2f> unseen(68, cv::Point2f(-500.f, -500.f));
    struct Case {
        const char* what;
        bool relight;
        bool hideFromPhoto;
        bool hideFromFace;
        bool fallsBack;
    };
    // The eyes are measured in the photo, or in the face image when the run relights. The third
    // case hides the source that is not used, so there must be no fallback; the second and fourth
    // hide the one that is.
    const Case cases[] = {{"seen in the photo", false, false, false, false},
                          {"not seen in the photo", false, true, false, true},
                          {"relit: the face image's eyes count", true, true, false, false},
                          {"relit, not seen in the face image", true, false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipelineState state;
        fill(state, "female");
        state.relight = c.relight;
        if (c.hideFromPhoto) state.detectedLandmarks2d = unseen;
        if (c.hideFromFace) state.faceLandmarks = unseen;
        AvatarData avatar;
        settleBodyGender(state, HeadPipelineParameters(), avatar);
        loadBodyTemplate(state, avatar);
        testing::LogCapture log;
        // Parametric eyes are what makes the stage measure at all. The subtype need not be in this
        // request, because fill() has already set the template folder.
        findEyeColors(state, requestOf(R"({"avatar_modifications": {"parametric_eyes_texture": true}})"));

        EXPECT_TRUE(state.parametricEyes);
        // Checked in both outcomes: neither a measured colour nor a fallback may carry NaN into
        // the recolouring.
        for (int i = 0; i < 4; ++i) {
            EXPECT_FALSE(std::isnan(state.irisColor[i])) << state.irisColor;
            EXPECT_FALSE(std::isnan(state.scleraColor[i])) << state.scleraColor;
        }
        EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, "Too few iris texels seen"), c.fallsBack ? 1 : 0);
        EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, "Too few sclera texels seen"), c.fallsBack ? 1 : 0);
        // Measured colours depend on the photo, so exact values can be expected only where the
        // template's are used.
        if (!c.fallsBack) continue;
        EXPECT_EQ(state.irisColor, kTemplateIrisColor);
        // The template's sclera: bright, as the recolouring expects of a sclera.
        EXPECT_GT(std::max({state.scleraColor[0], state.scleraColor[1], state.scleraColor[2]}), 0.75 * 255);
        EXPECT_EQ(state.scleraColor[3], 0.0);
    }

    // Asked for nothing, nothing is measured.
    PipelineState state;
    fill(state, "female");
    findEyeColors(state, HeadPipelineParameters());
    EXPECT_FALSE(state.parametricEyes);
    EXPECT_EQ(state.irisColor, cv::Scalar(0, 0, 0, 0));
    EXPECT_EQ(state.scleraColor, cv::Scalar(0, 0, 0, 0));
}

// The template vertices that the NICP template fits to the head: those at the places
// of its vertices of positive weight.
std::vector<size_t> headRegion(const std::vector<cv::Point3f>& templateVertices, const std::string& templateDir) {
    // The two files number their vertices differently, so they are matched by position. The match
    // is exact to the bit, with no tolerance: a NICP vertex without an identical counterpart is
    // left out. Where several template vertices share a place, the last one stands for it.
    std::vector<float> weights;
    const std::vector<cv::Point3f> nicp = plyVertices(joinPath(templateDir, "template_nicp.ply"), &weights);
    std::map<std::tuple<float, float, float>, size_t> at;
    for (size_t i = 0; i < templateVertices.size(); ++i)
        at[{templateVertices[i].x, templateVertices[i].y, templateVertices[i].z}] = i;
    std::vector<size_t> region;
    // Stops at the shorter list, so a file without weights gives an empty region instead of a read
    // past the end; the caller asks for more than 100 vertices and would notice.
    for (size_t i = 0; i < nicp.size() && i < weights.size(); ++i) {
        const auto found = at.find({nicp[i].x, nicp[i].y, nicp[i].z});
        if (weights[i] > 0.f && found != at.end()) region.push_back(found->second);
    }
    return region;
}

// The extent along y, whichever way y points, so it serves for the upright template as well as for
// the body in the head's frame, where y runs down. At least one vertex is expected.
float heightOf(const std::vector<cv::Point3f>& vertices) {
    // lowest() and not min(), which for float is the smallest positive number and would be wrong
    // for a body lying below y = 0.
    float low = std::numeric_limits<float>::max(), high = std::numeric_limits<float>::lowest();
    for (const cv::Point3f& p : vertices) {
        low = std::min(low, p.y);
        high = std::max(high, p.y);
    }
    return high - low;
}

// How far the fitted body is turned away from the template's pose in the head's frame,
// where the face looks down -z with y down: a similarity over the lower three quarters of
// the body, in degrees.
double bodyTurn(const std::vector<cv::Point3f>& before, const std::vector<cv::Point3f>& after) {
    // before and after must list the same vertices in the same order, as they are paired by index.
    // The upper quarter is left out because the head is bent to the generated one and would
    // disturb the estimate: for a body from 0 to 1.6 m, the vertices below 1.2 m count.
    float low = std::numeric_limits<float>::max(), high = std::numeric_limits<float>::lowest();
    for (const cv::Point3f& p : before) {
        low = std::min(low, p.y);
        high = std::max(high, p.y);
    }
    std::vector<cv::Point3f> from, to;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i].y < low + 0.75f * (high - low)) {
            from.push_back(before[i]);
            to.push_back(after[i]);
        }
    double scale = 1;
    PoseRT pose;
    // The similarity takes up a change of size in its scale, so that only the rotation is left to
    // be measured.
    estimateScaleAndPose(from, to, scale, pose);
    cv::Matx33d R;
    cv::Rodrigues(pose.getRvec(), R);
    // The template stands y up and faces +z: half a turn about x takes it into the head's frame.
    const cv::Matx33d turn = R * cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
    // The trace of a rotation by angle a is 1 + 2 cos a. No turn gives trace 3, c = 1 and 0
    // degrees; a quarter turn gives trace 1, c = 0 and 90 degrees. The clamp is needed because
    // rounding can push c just above 1, where acos returns NaN.
    const double c = std::clamp((cv::trace(turn) - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c) * 180.0 / CV_PI;
}

TEST_F(Pipeline_BodyTemplateStages, FitTheTemplatesHeadOntoTheGeneratedHead) {
    // The NICP's last matching distance, 5 mm.
    constexpr double kTolerance = 0.005;
    for (const char* subtype : {"female", "male", "mobile"}) {
        SCOPED_TRACE(subtype);
        PipelineState state;
        fill(state, subtype);
        // Copied first: fill() put the texture's landmarks into this field, and the fitting
        // overwrites them with those it finds on the rendered head.
        const std::vector<cv::Point3f> textureLandmarks = state.headMeshLandmarks;
        AvatarData avatar;
        const HeadPipelineParameters parameters = requestOf(request(subtype, ""));
        prepareBodyTemplate(state, parameters, avatar, [](float) {});
        // As a run fits: on the landmarks the stage finds on the head mesh's rendering.
        fitBodyTemplate(state, parameters, [](float) {});

        ASSERT_EQ(state.headMeshLandmarks.size(), 68u);
        const std::vector<cv::Point3f>& l = textureLandmarks;
        // The distance between the eye centres, each the midpoint of two eye corners: 36 and 39
        // for one eye, 42 and 45 for the other. Taking the factor 0.5 out of both midpoints leaves
        // this sum. It makes the landmark error independent of the head's size.
        const double iod = cv::norm((l[36] + l[39] - l[42] - l[45]) * 0.5f);
        double landmarkError = 0;
        for (size_t i = 0; i < 68; ++i)
            landmarkError += cv::norm(state.headMeshLandmarks[i] - textureLandmarks[i]) / iod / 68;

        const std::vector<size_t> region = headRegion(state.initialTemplateVertices, state.templateDir);
        ASSERT_GT(region.size(), 100u);
        // The finder works on pointers into state.headMesh, so both must be set before the build,
        // and the mesh must stay unchanged as long as the finder is in use.
        ClosestPointFinder finder;
        finder.vertices = &state.headMesh.vertices;
        finder.faces = &state.headMesh.faces;
        finder.buildClosestPointFinder();
        double sum = 0, worst = 0;
        for (size_t v : region) {
            // Fitting moves vertices but keeps their numbering, so indices found on the initial
            // template are valid here.
            const cv::Point3f& p = state.alignedTemplateMesh.vertices[v];
            const double d = cv::norm(finder.findClosestPoint(p) - p);
            sum += d;
            worst = std::max(worst, d);
        }
        const double mean = sum / double(region.size());
        const float height = heightOf(state.alignedTemplateMesh.vertices);
        const double turn = bodyTurn(state.bodyTemplateVertices, state.alignedTemplateMesh.vertices);
        // Printed for comparing runs. The landmark error and the largest distance appear only
        // here; the checks below judge the mean distance, the height and the turn.
        std::printf("[ fit      ] %s: landmarks %.3f inter-ocular distances from the texture's; head region of %zu "
                    "vertices, mean distance %.5f m, largest %.5f m; body %.3f m tall, was %.3f m, turned %.1f "
                    "degrees\n",
                    subtype, landmarkError, region.size(), mean, worst, height, heightOf(state.bodyTemplateVertices),
                    turn);
        EXPECT_LT(mean, kTolerance);
        // The generated head is of human size, so the body keeps its height.
        EXPECT_NEAR(height / heightOf(state.bodyTemplateVertices), 1.f, 0.1f);
        // And faces the way the face does; the generated face is smooth where the
        // template's has a nose and lips, which leaves a few degrees.
        EXPECT_LT(turn, 10.0);
    }
}

TEST_F(Pipeline_BodyTemplateStages, FitInOrderFromTheHeadsLandmarksToTheTeeth) {
    PipelineState state;
    fill(state, "female");
    // Emptied, so that the 68 landmarks counted below can only come from the search on the
    // rendered head, not from fill().
    state.headMeshLandmarks.clear();
    AvatarData avatar;
    std::vector<float> reported;
    const auto progress = [&](float p) { reported.push_back(p); };
    const HeadPipelineParameters parameters =
        requestOf(R"({"pipeline_subtype": "female",
                      "avatar_modifications": {"teeth_color": {"blue": 240, "green": 240, "red": 250}}})");
    prepareBodyTemplate(state, parameters, avatar, progress);
    // A deep copy is needed: a plain cv::Mat copy would share its pixels with the mesh, take on
    // the painted teeth too and show no difference.
    const cv::Mat texture = state.alignedTemplateMesh.parametrization.texture.clone();
    fitBodyTemplate(state, parameters, progress);

    // 0.55 comes from preparing the template and 0.65 from fitting it, so one shared callback
    // shows that the stages ran in this order.
    EXPECT_EQ(reported, (std::vector<float>{0.55f, 0.65f}));
    ASSERT_EQ(state.headMeshLandmarks.size(), 68u);
    // The demo detectors extrapolate the jaw line from the inner features, and a point
    // beside the head's outline has no place on it: the brows, eyes, nose and mouth do.
    for (size_t i = 17; i < 68; ++i) EXPECT_TRUE(std::isfinite(state.headMeshLandmarks[i].x)) << "on the rendered head";
    EXPECT_GT(state.skinColor[0] + state.skinColor[1] + state.skinColor[2], 0.0) << state.skinColor;
    EXPECT_NE(state.alignedTemplateMesh.vertices, state.bodyTemplateVertices) << "fitted";
    EXPECT_GT(cv::norm(state.alignedTemplateMesh.parametrization.texture, texture, cv::NORM_INF), 0.0)
        << "teeth painted";
}

// The run finds the head mesh's landmarks and the skin colour on a second thread beside
// the body's steps: it must reach the very state of the two stages one after the other,
// and report a failure of either, the body's first as in that order.
TEST_F(Pipeline_BodyTemplateStages, FindTheHeadsLandmarksBesideTheBodyWithTheSameResult) {
    // Teeth painted: the skin tone beside the fitting must come after them.
    const HeadPipelineParameters parameters =
        requestOf(R"({"pipeline_subtype": "mobile", "body_shape": {)" + std::string(kMeasurements) +
                  R"(}, "model_info": ["body_shape_coeffs_10"],
                      "avatar_modifications": {"teeth_color": {"blue": 240, "green": 240, "red": 250}}})");
    // Two runs from equal inputs: inTurn calls the two stages one after the other and is the
    // reference, sideBySide makes the single call that works on two threads.
    PipelineState inTurn, sideBySide;
    fill(inTurn, "mobile");
    fill(sideBySide, "mobile");
    inTurn.headMeshLandmarks.clear();
    sideBySide.headMeshLandmarks.clear();
    AvatarData inTurnAvatar, sideBySideAvatar;
    std::vector<float> reported;
    prepareBodyTemplate(inTurn, parameters, inTurnAvatar, [](float) {});
    fitBodyTemplate(inTurn, parameters, [](float) {});
    prepareAndFitBodyTemplate(sideBySide, parameters, sideBySideAvatar, [&](float p) { reported.push_back(p); });

    EXPECT_EQ(reported, (std::vector<float>{0.55f, 0.65f}));
    ASSERT_EQ(sideBySide.headMeshLandmarks.size(), 68u);
    // Compared byte by byte, since jaw points beside the head's outline may hold NaN. NaN is
    // unequal to itself, so == would report a difference between identical results.
    EXPECT_EQ(0, std::memcmp(sideBySide.headMeshLandmarks.data(), inTurn.headMeshLandmarks.data(),
                             68 * sizeof(cv::Point3f)));
    EXPECT_EQ(sideBySide.alignedTemplateMesh.vertices, inTurn.alignedTemplateMesh.vertices);
    EXPECT_EQ(sideBySide.bodyTemplateVertices, inTurn.bodyTemplateVertices);
    EXPECT_EQ(sideBySide.skinColor, inTurn.skinColor);
    EXPECT_EQ(sideBySideAvatar.modelInfo, inTurnAvatar.modelInfo);

    // The texturing's masks and skin tone prepared beside the fitting, as after it.
    PipelineState withPaintings;
    fill(withPaintings, "mobile");
    withPaintings.headMeshLandmarks.clear();
    AvatarData withPaintingsAvatar;
    TemplateTexturing beside;
    // Starts the body's steps without waiting for them. The fitting is then called with a second
    // function, which prepares the texturing beside it and needs the teeth to be painted by that
    // time.
    startBodyTemplate(withPaintings, parameters, withPaintingsAvatar);
    fitBodyTemplateBesideBody(withPaintings, parameters, [](float) {},
                              [&] { beside = prepareTemplateTexturing(withPaintings, parameters); });
    const TemplateTexturing after = prepareTemplateTexturing(inTurn, parameters);
    EXPECT_EQ(withPaintings.alignedTemplateMesh.vertices, inTurn.alignedTemplateMesh.vertices);
    // Size and type are compared first because cv::norm throws on matrices that differ in them. A
    // largest difference of 0 then means equal pixels.
    const auto same = [](const cv::Mat& a, const cv::Mat& b) {
        return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
    };
    EXPECT_TRUE(same(withPaintings.alignedTemplateMesh.parametrization.texture,
                     inTurn.alignedTemplateMesh.parametrization.texture));
    EXPECT_TRUE(same(beside.recoloredTemplateTexture, after.recoloredTemplateTexture));
    EXPECT_TRUE(same(beside.templateMask, after.templateMask));
    EXPECT_EQ(withPaintings.alignedTemplateMesh.additionalTextures.count("texture_2"), 0u);

    // The landmark search fails (no detectors): after the body's steps, with its message.
    PipelineState noDetectors;
    fill(noDetectors, "female");
    // One missing detector is enough for the landmark search to fail, while the body's steps do
    // not use it and can still finish.
    noDetectors.faceDetector.reset();
    std::vector<float> beforeFailure;
    AvatarData avatar;
    EXPECT_NE(checkMessage([&] {
                  prepareAndFitBodyTemplate(noDetectors, requestOf(request("female", "")), avatar,
                                            [&](float p) { beforeFailure.push_back(p); });
              }).find("the run's detectors are not constructed"),
              std::string::npos);
    // The failure comes up after the body's 0.55 and before the fitting's 0.65, the place it would
    // have with one stage after the other.
    EXPECT_EQ(beforeFailure, std::vector<float>{0.55f});

    // Both fail: the body's failure is the one reported.
    noDetectors.templateDir = joinPath("templates", "nowhere");
    std::string both;
    // Both kinds of exception are caught because only the origin of the failure matters here: the
    // text must not be empty and must not be the landmark search's.
    try {
        prepareAndFitBodyTemplate(noDetectors, requestOf(request("female", "")), avatar, [](float) {});
    } catch (const CheckFailure& e) {
        both = e.message();
    } catch (const std::exception& e) {
        both = e.what();
    }
    EXPECT_FALSE(both.empty());
    EXPECT_EQ(both.find("the run's detectors are not constructed"), std::string::npos) << both;

    // The fitting's template, which the body's worker prepares, is missing: reported where
    // the fitting starts, after 0.55, with the message of the stages one after the other.
    PipelineState noNicp, noNicpInTurn;
    fill(noNicp, "mobile");
    fill(noNicpInTurn, "mobile");
    // Hiding goes by name and both states use the "mobile" folder, so this one call takes the file
    // away from both runs.
    store_->hide(joinPath(noNicp.templateDir, "template_nicp.ply"));
    const std::string inTurnFailure = checkMessage([&] {
        prepareBodyTemplate(noNicpInTurn, parameters, avatar, [](float) {});
        fitBodyTemplate(noNicpInTurn, parameters, [](float) {});
    });
    // Makes sure the reference message is about the hidden file; otherwise the comparison below
    // could hold between two empty or unrelated messages.
    EXPECT_NE(inTurnFailure.find("template_nicp.ply"), std::string::npos) << inTurnFailure;
    std::vector<float> beforeNicpFailure;
    EXPECT_EQ(checkMessage([&] {
                  prepareAndFitBodyTemplate(noNicp, parameters, avatar,
                                            [&](float p) { beforeNicpFailure.push_back(p); });
              }),
              inTurnFailure);
    EXPECT_EQ(beforeNicpFailure, std::vector<float>{0.55f});
}

TEST_F(Pipeline_BodyTemplateStages, PaintTheTeethOnlyWhenAColourIsGiven) {
    PipelineState state;
    fill(state, "female");
    AvatarData avatar;
    settleBodyGender(state, HeadPipelineParameters(), avatar);
    loadBodyTemplate(state, avatar);
    const cv::Mat original = state.alignedTemplateMesh.parametrization.texture.clone();
    const std::string maskName = joinPath("templates", "female", "template_teeth_mask.png");
    std::unique_ptr<Resource> maskResource = manager_->getResource(maskName);
    ASSERT_TRUE(maskResource->good());
    const cv::Mat mask = decodeImageResource(*maskResource);
    // With an empty mask the painted and the original texture would be equal, and the checks below
    // would pass without any painting.
    ASSERT_GT(cv::countNonZero(mask), 0);

    // Run before a colour is given, while the texture is still the original. It must stay so, as
    // the expected picture below is built from the original as well.
    paintTemplateTeeth(state, HeadPipelineParameters());
    EXPECT_EQ(cv::norm(state.alignedTemplateMesh.parametrization.texture, original, cv::NORM_INF), 0.0);

    const HeadPipelineParameters white =
        requestOf(R"({"avatar_modifications": {"teeth_color": {"blue": 255, "green": 255, "red": 255}}})");
    paintTemplateTeeth(state, white);
    const cv::Mat& painted = state.alignedTemplateMesh.parametrization.texture;
    // Hard replacement is expected: texels under the mask take the given colour exactly, without
    // blending, and the others keep their value.
    cv::Mat expected = original.clone();
    expected.setTo(cv::Scalar(255, 255, 255), mask);
    EXPECT_EQ(cv::norm(painted, expected, cv::NORM_INF), 0.0);

    // A mask that does not fit the texture.
    std::vector<uchar> png;
    const cv::Size size = original.size();
    // Half the size in both directions but of the right type, so that only the size check can
    // fire.
    cv::imencode(".png", cv::Mat(size / 2, CV_8UC1, cv::Scalar(255)), png);
    store_->replace(maskName, std::string(png.begin(), png.end()));
    std::ostringstream sizes;
    // Written with OpenCV's own output of cv::Size, mask first and texture second, as the check
    // prints its two operands.
    sizes << "(" << size / 2 << " vs. " << size << ")";
    EXPECT_NE(checkMessage([&] { paintTemplateTeeth(state, white); })
                  .find("Check failed: teethMask.size() == alignedTemplateMesh.parametrization.texture.size() " +
                        sizes.str()),
              std::string::npos);
    // Now the size fits and the channels do not, which lets the size check pass and brings the
    // type check into play. CV_8UC3 is (3 - 1) << 3 = 16 and CV_8UC1 is 0, hence "16 vs. 0"; the
    // long expression in the message is the latter macro written out.
    cv::imencode(".png", cv::Mat(size, CV_8UC3, cv::Scalar::all(255)), png);
    store_->replace(maskName, std::string(png.begin(), png.end()));
    EXPECT_NE(checkMessage([&] { paintTemplateTeeth(state, white); })
                  .find("Check failed: teethMask.type() == (((0) & ((1 << 3) - 1)) + (((1)-1) << 3)) (16 vs. 0)"),
              std::string::npos);
}

}  // namespace
}  // namespace velkora
