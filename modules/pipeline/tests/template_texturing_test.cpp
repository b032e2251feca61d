/*
 * Checks how the texture of a head photograph gets onto the fitted body template. The masks are
 * loaded into a TemplateTexturing, the template is matched to the skin tone, the head's texels are
 * transferred where the labels allow it, and the result is blended and ends up in headMesh. The
 * helpers build a synthetic template with flat colours, so a single texel tells which source it
 * came from. Separate tests cover the limits set by clothing, the blending system factorised ahead
 * of time and the refusal of unsuitable files. The last test calls the steps singly on the demo
 * store's template.
 */
#include "velkora/pipeline/template_texturing.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "head_fixtures.h"
#include "stage_test_support.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/pipeline/avatar_data.h"
#include "velkora/pipeline/head_mesh.h"
#include "velkora/resources/testing/memory_store.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::MemoryStore;

// Colours are in OpenCV's blue, green, red order; the fourth component stays 0.
const cv::Scalar kLight(140, 170, 220, 0), kDark(25, 40, 70, 0);

TEST(Pipeline_SkinToneWeight, PlacesTheSkinBetweenTheReferenceColours) {
    // The axis runs from light to dark, here (-115, -130, -150), so weight 0 is the light colour
    // and 1 the dark one. The cases 0.3 beyond either end must be clamped. The last case moves
    // along (-130, 115, 0), whose product with the axis is 14950 - 14950 = 0, so its weight stays
    // 0.
    const cv::Scalar axis = kDark - kLight;
    struct Case {
        const char* name;
        cv::Scalar skin;
        float t;
    } cases[] = {
        {"the light colour", kLight, 0.f},
        {"the dark colour", kDark, 1.f},
        {"halfway", kLight + axis * 0.5, 0.5f},
        {"darker than the dark colour", kDark + axis * 0.3, 1.f},
        {"lighter than the light colour", kLight - axis * 0.3, 0.f},
        {"off the axis", kLight + cv::Scalar(axis[1], -axis[0], 0, 0) * 0.1, 0.f},
    };
    for (const Case& c : cases) EXPECT_NEAR(skinToneWeight(c.skin, kLight, kDark), c.t, 1e-6) << c.name;
}

// 200 x 160, clothing from row 100 down.
cv::Mat clothFromRow100() {
    cv::Mat cloth(160, 200, CV_8UC1, cv::Scalar(0));
    cloth.rowRange(100, 160).setTo(200);
    // Were this texel taken for clothing, the one at row 20, column 30 would lie only 10 texels
    // from it and lose its value of 200 in the test below.
    cloth.at<uchar>(20, 20) = 127;  // below 128 is no clothing
    return cloth;
}

TEST(Pipeline_LimitBlendingNearCloth, ClearsTheHeadHalfNearClothing) {
    const cv::Mat distance = distanceFromCloth(clothFromRow100());
    EXPECT_FLOAT_EQ(distance.at<float>(60, 30), 40.f);
    cv::Mat mask(160, 200, CV_8UC1, cv::Scalar(255));
    // A value other than 255 shows that texels far from clothing keep what they had and are not
    // simply set to full.
    mask.at<uchar>(20, 30) = 200;
    limitBlendingNearCloth(mask, distance);
    // Clothing starts at row 100, so the distance is 100 minus the row. The limit climbs from 0 at
    // 32 texels to 255 at 48, which gives (40 - 32) x 255 / 16 = 127.5 at row 60, rounded to 128.
    // Column 150 lies in the right half of the 200 columns and keeps 255 although clothing is 20
    // texels away.
    struct Case {
        int row, column;
        int value;
    } cases[] = {
        {60, 30, 128},   // 40 texels: 8 x 255 / 16 = 127.5
        {80, 30, 0},     // 20 texels
        {68, 30, 0},     // 32 texels
        {52, 30, 255},   // 48 texels
        {20, 30, 200},   // far away: the mask's own value
        {80, 150, 255},  // the body half is left alone
    };
    for (const Case& c : cases) EXPECT_EQ(int(mask.at<uchar>(c.row, c.column)), c.value) << c.row << ", " << c.column;
}

TEST(Pipeline_LowerWeightsNearCloth, GivesRingsAroundClothingLowWeights) {
    // A chain of edges 0 - 1 - ... - 7, each vertex drawn 100 texels right of the last;
    // only vertex 0 lies within 64 texels of the clothing in columns 0 to 9. Vertex 8 is
    // used by no face.
    Mesh mesh;
    for (int i = 0; i < 9; ++i) mesh.vertices.emplace_back(float(i), 0.f, 0.f);
    // Vertex 0 lands on column 50, 41 texels from the last clothing column, 9. Vertex 1 on column
    // 150 is already 141 away.
    auto uv = [](size_t i) { return cv::Point2d(100.0 * i + 50, 50); };
    // Seven faces of two corners each, from 0 - 1 to 6 - 7. Faces and texture coordinates are
    // pushed together because the same index must name the same face in both lists.
    for (size_t i = 0; i + 1 < 8; ++i) {
        mesh.faces.push_back({i, i + 1});
        mesh.parametrization.uvMapping.push_back({uv(i), uv(i + 1)});
    }
    mesh.verticesWeights = {0.5f, 0.5f, 0.005f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.f};
    // Stays NaN only as long as no number is assigned to it, which shows that a vertex without a
    // face is left alone.
    mesh.verticesWeights[8] = std::numeric_limits<float>::quiet_NaN();
    cv::Mat cloth(100, 1000, CV_8UC1, cv::Scalar(0));
    cloth.colRange(0, 10).setTo(255);
    lowerWeightsNearCloth(mesh, distanceFromCloth(cloth));
    // Weights are capped by the number of edges from the clothing: 0 on the vertex near it, then
    // 0.001 and, at three edges, 0.1. Vertex 2 began at 0.005, below the cap of its ring, and must
    // not be raised. From vertex 4 on the weights of 0.5 stand.
    const float expected[] = {0.f, 0.001f, 0.005f, 0.1f, 0.5f, 0.5f, 0.5f, 0.5f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(mesh.verticesWeights[i], expected[i]) << "vertex " << i;
    // NaN equals nothing, not even itself, so it cannot be part of the comparison above.
    EXPECT_TRUE(std::isnan(mesh.verticesWeights[8]));

    // There must be one weight for each vertex. Leaving them out is refused and does not count as
    // zero weights.
    Mesh unweighted = mesh;
    unweighted.verticesWeights.clear();
    EXPECT_EQ(checkMessage([&] { lowerWeightsNearCloth(unweighted, distanceFromCloth(cloth)); }),
              "Check failed: mesh.verticesWeights.size() == mesh.vertices.size() (0 vs. 9) ");
}

std::string encoded(const char* extension, const cv::Mat& image) {
    std::vector<uchar> bytes;
    cv::imencode(extension, image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// The atlas: the head's layout scaled into the left half of 4096 x 2048.
const cv::Size kAtlas(4096, 2048);
// Three flat colours that cannot be mistaken for one another: the template's green, its darker
// variant and the blue of the head.
const cv::Scalar kTemplateColour(50, 150, 50), kDarkTemplateColour(20, 60, 20), kHeadColour(200, 60, 60);
// Label blocks of the head half: the hat keeps the template, and a block on the face
// stands for the eyes.
const cv::Rect kHatBlock(0, 0, 2048, 600), kEyeBlock(900, 950, 250, 100);

struct TemplateFiles {
    cv::Mat labels, ambientOcclusion, skinBlending;
};

// Builds new images on each call. Copies of cv::Mat share their pixels, so a test that paints on
// its files must not hold images that another one uses.
TemplateFiles defaultTemplateFiles() {
    TemplateFiles f;
    // Label 255 takes the photo. Only the head half has such texels, since the body half on the
    // right is labelled to keep the template further down.
    f.labels = cv::Mat(kAtlas, CV_8UC1, cv::Scalar(255));
    f.labels(kHatBlock).setTo(kKeepTemplateLabel);
    f.labels(kEyeBlock).setTo(kEyeLabel);
    f.labels(cv::Rect(2048, 0, 2048, 2048)).setTo(kKeepTemplateLabel);
    // Occlusion of 255 leaves colours as they are; a test that wants an effect lowers it.
    f.ambientOcclusion = cv::Mat(kAtlas, CV_8UC1, cv::Scalar(255));
    f.skinBlending = cv::Mat(kAtlas, CV_8UC1, cv::Scalar(255));
    return f;
}

void putTemplateFiles(MemoryStore& store, const TemplateFiles& f, bool withLabels = true) {
    // Labels are compared by exact value, so they need a lossless format. The two masks below may
    // pass through JPEG.
    if (withLabels) store.put("templates/mobile/template_mask.png", encoded(".png", f.labels));
    store.put("templates/mobile/AO.jpg", encoded(".jpg", f.ambientOcclusion));
    store.put("templates/mobile/template_skin_blending_mask.jpg", encoded(".jpg", f.skinBlending));
}

// The head mesh of the head stages, and the template fitted to it: the same surface
// in the atlas's layout, with the additional textures the template loads.
void fittedTemplate(PipelineState& state) {
    state.templateDir = "templates/mobile";
    state.transformParameters = makeTransformModelParameters(HeadPipelineSubtype::mobile);
    // The light reference colour leaves the template's own colours unchanged, so tests can expect
    // them exactly unless they set another skin.
    state.skinColor = kLight;
    const cv::Mat headTexture(512, 512, CV_8UC3, kHeadColour);
    const CylinderPipelineParameters p;
    // Fills headMesh and textureRect. It must run before the template is set up, because the
    // template copies its vertices, faces and coordinates from this mesh.
    buildHeadMesh(headTexture, testing::headGeometry(), state.headMesh, nullptr, &state.textureRect, p, false, false,
                  false, std::numeric_limits<size_t>::max(), true);
    Mesh& t = state.alignedTemplateMesh;
    t.vertices = state.headMesh.vertices;
    t.faces = state.headMesh.faces;
    // Texture coordinates are in texels, so one factor for both axes fits the head layout to the
    // 2048 columns of the left half; a head texture 512 wide would give 4. Only the template's
    // copy is scaled, the head keeps its own coordinates.
    const double scale = 2048.0 / state.headMesh.parametrization.texture.cols;
    t.parametrization.uvMapping = state.headMesh.parametrization.uvMapping;
    for (auto& face : t.parametrization.uvMapping)
        for (cv::Point2d& c : face) c *= scale;
    t.parametrization.texture = cv::Mat(kAtlas, CV_8UC3, kTemplateColour);
    t.additionalTextures["texture_2"] = cv::Mat(kAtlas, CV_8UC3, kDarkTemplateColour);
    t.additionalTextures["normal_map"] = cv::Mat(kAtlas, CV_8UC3, cv::Scalar(255, 128, 128));
    // All zero means no clothing, so nothing limits the blend until a test paints some.
    t.additionalTextures["cloth_mask"] = cv::Mat(kAtlas, CV_8UC1, cv::Scalar(0));
    t.verticesWeights.assign(t.vertices.size(), 1.f);
}

cv::Vec3b bgr(const cv::Scalar& s) { return cv::Vec3b(uchar(s[0]), uchar(s[1]), uchar(s[2])); }

TEST(Pipeline_MatchTemplateSkinTone, BlendsTheDarkTextureAndRecoloursTheSkin) {
    // The colour transfer maps the reference colour, clamped to the light-to-dark segment,
    // onto the skin: texels change unless the skin lies on that segment.
    const cv::Scalar offAxis(150, 165, 215, 0);
    // Two things are told apart. The weight between light and dark decides how much of texture_2
    // is mixed in, and recolouring depends on whether the skin lies on the segment. The second
    // skin lies past the dark end: its weight stops at 1, giving the dark texture in full, yet it
    // still recolours. The off-axis skin is (10, -5, -5) from light, a weight of 250 / 52625,
    // about 0.005. Mixing by that moves the green of 150 towards 60 by only 0.4, less than one
    // level.
    struct Case {
        const char* name;
        cv::Scalar skin;
        cv::Vec3b kept;  // a texel labelled 85 in the head half
        bool recoloured;
    } cases[] = {
        {"light", kLight, bgr(kTemplateColour), false},
        {"darker than dark", kDark + (kDark - kLight) * 0.5, bgr(kDarkTemplateColour), true},
        {"off the axis", offAxis, bgr(kTemplateColour), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineState state;
        fittedTemplate(state);
        state.skinColor = c.skin;
        TemplateTexturing texturing;
        texturing.templateMask = defaultTemplateFiles().labels;
        matchTemplateSkinTone(state, HeadPipelineParameters(), texturing);
        const cv::Mat& texture = state.alignedTemplateMesh.parametrization.texture;
        // Row 300, column 1000 is in the hat block. It shows the mixed texture, but is spared the
        // recolouring.
        EXPECT_EQ(texture.at<cv::Vec3b>(300, 1000), c.kept);
        // The first texel takes the photo and lies in the head half. The second is labelled 85 but
        // lies in the body half, where that label does not prevent recolouring.
        const cv::Vec3b face = texture.at<cv::Vec3b>(1500, 1000), body = texture.at<cv::Vec3b>(1000, 3000);
        EXPECT_EQ(face, body) << "the body half is recoloured like the skin of the head";
        EXPECT_EQ(face != c.kept, c.recoloured);
        EXPECT_EQ(cv::norm(texturing.recoloredTemplateTexture, texture, cv::NORM_INF), 0.0);
        // The transfer paints over the template's texture afterwards, and the recoloured state
        // must survive that in pixels of its own.
        EXPECT_NE(texturing.recoloredTemplateTexture.data, texture.data) << "a copy";
        // Once mixed in, the dark texture is dropped from the mesh.
        EXPECT_EQ(state.alignedTemplateMesh.additionalTextures.count("texture_2"), 0u);
    }
}

std::vector<float> runTextureTemplate(PipelineState& state, const HeadPipelineParameters& parameters) {
    std::vector<float> reports;
    textureTemplate(state, parameters, [&](float f) { reports.push_back(f); });
    // The textures may be read only after the join. It also comes before the return, because the
    // callback refers to the local vector.
    joinTemplateBlending(state);
    return reports;
}

TEST(Pipeline_TextureTemplate, KeepsTheTemplateUnderLabel85AndTakesThePhotoElsewhere) {
    for (const bool parametricEyes : {false, true}) {
        SCOPED_TRACE(parametricEyes);
        MemoryStore store;
        TemplateFiles files = defaultTemplateFiles();
        // The middle value 128 is JPEG's zero level, so a flat image of it comes back exactly and
        // the expected colours need no tolerance.
        files.ambientOcclusion.setTo(128);
        putTemplateFiles(store, files);
        PipelineState state;
        fittedTemplate(state);
        state.parametricEyes = parametricEyes;
        // Counted now, since the stage leaves alignedTemplateMesh empty.
        const size_t templateVertices = state.alignedTemplateMesh.vertices.size();
        testing::LogCapture log;
        EXPECT_EQ(runTextureTemplate(state, HeadPipelineParameters()),
                  (std::vector<float>{0.66f, 0.67f, 0.68f, 0.7f, 0.71f, 0.72f}));
        EXPECT_EQ(log.count(google::GLOG_INFO, "Transfer texture..."), 1);
        EXPECT_EQ(state.hairTemplateVertices.size(), templateVertices) << "kept for the haircut";

        // headMesh is now the textured template; the old head is gone.
        EXPECT_EQ(state.headMesh.parametrization.texture.size(), kAtlas);
        EXPECT_TRUE(state.alignedTemplateMesh.vertices.empty());
        EXPECT_TRUE(state.alignedTemplateMesh.parametrization.texture.empty());
        EXPECT_EQ(state.headMesh.additionalTextures.count("texture_2"), 0u);
        EXPECT_EQ(state.headMesh.additionalTextures.count("cloth_mask"), 0u);
        EXPECT_EQ(state.headMesh.additionalTextures.count("normal_map"), 1u);

        // Ambient occlusion of 128 halves every colour.
        auto occluded = [](const cv::Scalar& c) {
            // Rounded to the nearest level: the template's 150 becomes 150 x 128 / 255 = 75.3, so
            // 75, and the head's 200 becomes 100.4, so 100.
            return cv::Vec3b(uchar(std::lround(c[0] * 128 / 255)), uchar(std::lround(c[1] * 128 / 255)),
                             uchar(std::lround(c[2] * 128 / 255)));
        };
        const cv::Mat& texture = state.headMesh.parametrization.texture;
        // cv::Point is column first, unlike at(row, column). The first two points lie in the hat
        // block, the third in the body half.
        for (const cv::Point p : {cv::Point(1000, 300), cv::Point(1900, 100), cv::Point(3000, 1000)})
            EXPECT_EQ(texture.at<cv::Vec3b>(p), occluded(kTemplateColour)) << "label 85 at " << p;
        for (const cv::Point p : {cv::Point(1024, 1300), cv::Point(600, 800), cv::Point(1500, 1500)})
            EXPECT_EQ(texture.at<cv::Vec3b>(p), occluded(kHeadColour)) << "the photo at " << p;
        // The centre of the eye block: column 900 + 125, row 950 + 50.
        const cv::Vec3b eye = texture.at<cv::Vec3b>(1000, 1025);
        EXPECT_EQ(eye, parametricEyes ? occluded(kTemplateColour) : occluded(kHeadColour))
            << "the template's eyes with parametric eyes";
    }
}

// The run factorises the blending system of the template's own mask while it fits the
// template: the blended textures must be those of a system built at the blending, also
// when clothing limits the mask and the system is built again.
TEST(Pipeline_TextureTemplate, BlendsAlikeWithTheSystemFactorisedAhead) {
    MemoryStore store;
    TemplateFiles files = defaultTemplateFiles();
    files.skinBlending.setTo(0);
    files.skinBlending(cv::Rect(400, 700, 1200, 1000)).setTo(255);
    // With an empty size OpenCV derives the kernel from the sigma of 40. The soft border gives the
    // blend a range of weights and not only 0 and 255.
    cv::GaussianBlur(files.skinBlending, files.skinBlending, cv::Size(0, 0), 40);
    putTemplateFiles(store, files);
    // The white part of the mask ends at row 1700. Clothing from row 1900 is too far off to change
    // it, so the system made ahead is used as it is. Clothing from row 1500 cuts into it, which
    // makes that system unusable and calls for one more factorisation.
    struct Case {
        const char* name;
        cv::Rect cloth;
        int refactorised;
    } cases[] = {
        {"no clothing near the face", cv::Rect(0, 1900, 2048, 148), 0},
        {"clothing over the chin", cv::Rect(600, 1500, 800, 548), 1},
    };
    const std::string again = "Clothing limits the blending mask: its system is factorised again";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineState atTheBlending, ahead;
        for (PipelineState* state : {&atTheBlending, &ahead}) {
            fittedTemplate(*state);
            state->alignedTemplateMesh.additionalTextures["cloth_mask"](c.cloth).setTo(255);
        }
        // Only this state gets a system ahead; the other one builds its system during the blending
        // and gives the expected textures.
        startBlendingFactorisation(ahead);
        runTextureTemplate(atTheBlending, HeadPipelineParameters());
        // Opened after the first run, so the count covers the second alone.
        testing::LogCapture log;
        runTextureTemplate(ahead, HeadPipelineParameters());
        EXPECT_EQ(log.count(google::GLOG_INFO, again), c.refactorised);
        const Mesh &expected = atTheBlending.headMesh, &blended = ahead.headMesh;
        ASSERT_EQ(blended.parametrization.texture.size(), expected.parametrization.texture.size());
        // Zero difference, not a tolerance: taking the work ahead may not change a single level.
        EXPECT_EQ(cv::norm(blended.parametrization.texture, expected.parametrization.texture, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(blended.additionalTextures.at("normal_map"), expected.additionalTextures.at("normal_map"),
                           cv::NORM_INF),
                  0.0);
        // Away from the face the template takes the blend's field, not the head's colour.
        EXPECT_NE(blended.parametrization.texture.at<cv::Vec3b>(1200, 100), bgr(kHeadColour));
    }
}

TEST(Pipeline_TextureTemplate, ABaldAvatarKeepsNoVerticesForAHaircut) {
    PipelineState state;
    state.bald = true;
    // One vertex is present, so the empty result comes from the bald flag and not from an empty
    // template.
    state.alignedTemplateMesh.vertices = {{0, 0, 0}};
    keepHaircutTemplateVertices(state);
    EXPECT_TRUE(state.hairTemplateVertices.empty());
}

TEST(Pipeline_TextureTemplate, RefusesTemplateFilesOfTheWrongKind) {
    // The check prints its arguments after macro expansion, and this is what CV_8UC1 expands to.
    // The test thus depends on how OpenCV spells the macro. Its value is 0, while three channels
    // give 2 << 3 = 16, hence the 16 vs. 0 in the message.
    const std::string gray = "(((0) & ((1 << 3) - 1)) + (((1)-1) << 3))";
    struct Case {
        const char* name;
        std::function<void(TemplateFiles&)> spoil;
        bool withLabels;
        // Compared as a whole, including the space that ends the messages with values. Sizes are
        // printed width first, so 1024 rows of 2048 columns read as 2048 x 1024.
        std::string message;
    } cases[] = {
        {"no label mask", [](TemplateFiles&) {}, false,
         "Check failed: resource->good() missing template resource templates/mobile/template_mask.png"},
        {"colour blending mask",
         [](TemplateFiles& f) { cv::cvtColor(f.skinBlending, f.skinBlending, cv::COLOR_GRAY2BGR); }, true,
         "Check failed: templateSkinBlendingMask.type() == " + gray + " (16 vs. 0) "},
        {"small blending mask", [](TemplateFiles& f) { f.skinBlending = cv::Mat(1024, 2048, CV_8UC1); }, true,
         "Check failed: templateSkinBlendingMask.size() == recoloredTemplateTexture.size() ([2048 x 1024] vs. [4096 x "
         "2048]) "},
    };
    // Each bad file must give the same message either way: the work started ahead may neither
    // throw first nor hide the reason.
    for (const Case& c : cases)
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(ahead ? "with the factorisation ahead started" : "without it");
            MemoryStore store;
            TemplateFiles files = defaultTemplateFiles();
            c.spoil(files);
            putTemplateFiles(store, files, c.withLabels);
            PipelineState state;
            fittedTemplate(state);
            // A mask that does not fit starts nothing ahead; the texturing says why.
            if (ahead) startBlendingFactorisation(state);
            EXPECT_EQ(checkMessage([&] { runTextureTemplate(state, HeadPipelineParameters()); }), c.message);
        }
}

class Pipeline_TextureTemplateOnTheStore : public testing::DemoStoreTest {};

TEST_F(Pipeline_TextureTemplateOnTheStore, KeepsTheTemplateUnderLabel85AndTakesThePhotoElsewhere) {
    PipelineState state;
    state.templateDir = "templates/mobile";
    state.transformParameters = makeTransformModelParameters(HeadPipelineSubtype::mobile);
    state.skinColor = cv::Scalar(120, 150, 200, 0);
    AvatarData avatar;
    loadFullBodyTemplate(state.templateDir, state.alignedTemplateMesh, avatar.bonesData, avatar.nodes,
                         {"metallic_map", "roughness_map", "normal_map", "cloth_mask", "texture_2"},
                         BODY_GENDER_FEMALE);
    // The head mesh: the template's own surface, painted one colour.
    const Mesh& fitted = state.alignedTemplateMesh;
    // Geometry and coordinates equal the template's, so each head texel maps onto the same place
    // in the atlas and the transfer should change nothing but the colour.
    state.headMesh.vertices = fitted.vertices;
    state.headMesh.faces = fitted.faces;
    state.headMesh.parametrization.uvMapping = fitted.parametrization.uvMapping;
    state.headMesh.parametrization.texture = cv::Mat(fitted.parametrization.texture.size(), CV_8UC3, kHeadColour);
    // The photo's colour is valid over the whole texture, leaving no border that the transfer has
    // to leave out.
    state.textureRect = cv::Rect(cv::Point(0, 0), fitted.parametrization.texture.size());

    // The steps are called singly so that the atlas can be examined after the transfer, before the
    // blend changes it.
    keepHaircutTemplateVertices(state);
    TemplateTexturing texturing = loadTemplateMasks(state);
    matchTemplateSkinTone(state, HeadPipelineParameters(), texturing);
    transferHeadTexture(state, texturing);
    // Texels in the middle of the faces of each kind.
    const cv::Mat& texture = fitted.parametrization.texture;
    int kept = 0, painted = 0;
    for (const auto& face : fitted.parametrization.uvMapping) {
        // The mean of the corners lies inside the triangle, away from its edges, where texels may
        // belong to a neighbouring face.
        const cv::Point2d centre = (face[0] + face[1] + face[2]) / 3.0;
        const cv::Point p(int(centre.x), int(centre.y));
        const uchar label = texturing.templateMask.at<uchar>(p);
        if (label == kKeepTemplateLabel) {
            kept += 1;
            // ASSERT stops at the first wrong texel instead of reporting thousands. The reference
            // is the recoloured copy, as the template's own texture has been painted on by now.
            ASSERT_EQ(texture.at<cv::Vec3b>(p), texturing.recoloredTemplateTexture.at<cv::Vec3b>(p)) << p;
        } else if (label != 0 && p.x < 2048) {
            // Head-half texels with any label except 0 and 85 must show the photo. Label 0 is
            // checked in neither branch.
            painted += 1;
            ASSERT_EQ(texture.at<cv::Vec3b>(p), bgr(kHeadColour)) << p << " labelled " << int(label);
        }
    }
    // Without these counts the loop would also pass if hardly a face fell into one of the two
    // groups.
    EXPECT_GT(kept, 1000);
    EXPECT_GT(painted, 1000);

    // The rest of the stages run on the store's files.
    blendTemplateTexture(state, texturing);
    finishTemplateTexture(state, texturing);
    // The result is now read from headMesh; fitted and texture still refer to alignedTemplateMesh.
    EXPECT_EQ(state.headMesh.parametrization.texture.size(), cv::Size(4096, 2048));
    EXPECT_EQ(state.headMesh.additionalTextures.count("cloth_mask"), 0u);
}

}  // namespace
}  // namespace velkora
