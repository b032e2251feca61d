/*
 * Checks the two steps that ready an avatar for export: swapping the body's faces for a stored
 * coarser template, and completing haircuts with normals, joint links and recoloured textures.
 * Each test builds a small tube avatar, alters one thing, calls the step on that avatar in place,
 * and then reads both the avatar and the captured log. The avatar comes from the shared fixtures,
 * while the templates are written as PLY files and placed in an in-memory store. Wrong input
 * mostly shows up as a logged error with the avatar still usable; a bad head joint count is a
 * failed check instead.
 */
#include "velkora/pipeline/export_preparation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "avatar_fixtures.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/io/ply_format.h"
#include "velkora/io/testing/io_test_utils.h"
#include "velkora/resources/testing/memory_store.h"

namespace velkora {
namespace {

using testing::LogCapture;

// The scratch folder is needed because templates are saved as real files before their bytes go
// into the store. No test hands the store to selectExportTemplate, which is given only two strings
// and the avatar.
class Pipeline_SelectExportTemplate : public testing::ScratchDir {
protected:
    // A template of the tube's vertices with coarser faces: the two upper rings and the
    // apex joined into one fan, so ring 2 is used by no face.
    static ModelData coarseTemplate() {
        ModelData t = testing::tubeBody();
        t.faces.clear();
        t.uvMapping.clear();
        // The apex follows the rings in the vertex list, so its index equals the number of ring
        // vertices.
        const std::size_t apex = testing::kBodyRings * testing::kBodySides;
        for (std::size_t s = 0; s < testing::kBodySides; ++s) {
            // Ring 1 starts at index kBodySides. The modulo closes the fan: with 6 sides the last
            // face joins vertices 11 and 6.
            const std::size_t a = testing::kBodySides + s, b = testing::kBodySides + (s + 1) % testing::kBodySides;
            t.faces.push_back({a, b, apex});
            // The last face gives its wrapped vertex u = 0.6, while the first face gives the same
            // vertex u = 0.0. That difference is what forces a split at the seam; the apex has the
            // same UV in each face and stays single.
            t.uvMapping.push_back({{0.1 * double(s), 0.5}, {0.1 * double(s) + 0.1, 0.5}, {0.5, 0.0}});
        }
        return t;
    }
    void putTemplate(const std::string& name, const ModelData& t) {
        // The assertion returns from this helper only, so after a failed save nothing is stored
        // and the calling test runs on. Each call overwrites the same t.ply, which is fine because
        // its bytes are copied into the store straight away.
        ASSERT_TRUE(plintor::saveModelToBinPLY(path("t.ply"), &t.vertices, nullptr, &t.faces, &t.uvMapping, "", nullptr,
                                               nullptr, nullptr, 1, false));
        store_.put("templates/female/LOD/" + name, testing::readBytes(path("t.ply")));
    }
    testing::MemoryStore store_;
};

TEST_F(Pipeline_SelectExportTemplate, TakesTheStoredTemplateAndRebuildsTheLayout) {
    putTemplate("LODslim2.ply", coarseTemplate());
    AvatarData avatar = testing::tubeAvatar();
    avatar.bodyModel.blendshapes["face"] = testing::faceSet(avatar.bodyModel.vertices.size());
    // The call rewrites the body in place, so the old attributes have to be kept for the
    // comparison at the end.
    const AvatarData before = avatar;
    LogCapture log;
    selectExportTemplate("2", "slim", avatar);
    EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "Wrong export template"), 0) << log.all();

    const ModelData& body = avatar.bodyModel;
    ASSERT_EQ(body.faces.size(), std::size_t(testing::kBodySides));
    // Ring 1 and the apex are used; the apex carries one UV and ring 1's first vertex
    // two (0.0 and 0.6 after the fan wraps), so 6 + 1 + 1 vertices remain.
    ASSERT_EQ(body.vertices.size(), 8u);
    // These sizes are asserted rather than expected because the loop below indexes links and
    // offsets by vertex number.
    ASSERT_EQ(body.normals.size(), 8u);
    ASSERT_EQ(body.links.size(), 8u);
    const auto& offsets = body.blendshapes.at("face").at("smile");
    ASSERT_EQ(offsets.size(), 8u);
    // Every attribute follows its vertex from before.
    for (std::size_t v = 0; v < body.vertices.size(); ++v) {
        // Finds the old index by exact position. The two copies of the seam vertex share a
        // position, so both lead to the same old vertex and must carry the same link and offset.
        std::size_t old = 0;
        while (before.bodyModel.vertices[old] != body.vertices[v]) ++old;
        EXPECT_EQ(body.links[v][0].joint, before.bodyModel.links[old][0].joint) << v;
        EXPECT_EQ(body.links[v][0].weight, before.bodyModel.links[old][0].weight) << v;
        EXPECT_EQ(offsets[v], before.bodyModel.blendshapes.at("face").at("smile")[old]) << v;
    }
}

TEST_F(Pipeline_SelectExportTemplate, KeepsTheBodysFacesForAWrongTemplate) {
    // One vertex more than the body has, so the per-vertex links and blendshapes could not be
    // matched to this template.
    ModelData more = coarseTemplate();
    more.vertices.push_back({0, 0, 0});
    putTemplate("LOD1.ply", more);
    // The header announces 99 vertices and then stops, without properties, an end line or data.
    store_.put("templates/female/LOD/LODbroken0.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 99\n");
    // This template is a good one, so the case with ".." can be turned down only because of its
    // name.
    putTemplate("LOD..0.ply", coarseTemplate());
    struct Case {
        const char* lod;
        const char* templateName;
    };
    // The file name is LOD, then the template name, then the level. "1" alone finds the template
    // with the extra vertex, "7" finds nothing and "broken" finds the cut-off file. The rest put
    // dots or slashes into one of the two parts.
    const Case cases[] = {{"1", ""}, {"7", ""}, {"0", "broken"}, {"0", ".."}, {"../LOD/LOD1", ""},
                          {"1", "../LOD/LOD"}, {"0", "a\\b"}, {"0", "/LOD"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.templateName) + " " + c.lod);
        AvatarData avatar = testing::tubeAvatar();
        const std::size_t faces = avatar.bodyModel.faces.size();
        LogCapture log;
        selectExportTemplate(c.lod, c.templateName, avatar);
        // The message repeats both inputs as they were given, and exactly one error is expected
        // per call.
        EXPECT_EQ(log.count(google::GLOG_ERROR, std::string("Wrong export template: ") + c.templateName + ", " + c.lod),
                  1)
            << log.all();
        // A refused template still leaves a body ready for export: the faces keep their number,
        // but vertices are split and normals are filled in as on the successful path.
        EXPECT_EQ(avatar.bodyModel.faces.size(), faces);
        // Still split by UV: each ring's seam vertex carries two, the apex one per side.
        EXPECT_EQ(avatar.bodyModel.vertices.size(),
                  testing::tubeBody().vertices.size() + testing::kBodyRings + testing::kBodySides - 1);
        EXPECT_EQ(avatar.bodyModel.normals.size(), avatar.bodyModel.vertices.size());
    }
}

class Pipeline_PrepareExportAssets : public ::testing::Test {
protected:
    testing::MemoryStore store_;  // no library: fitting finds no template
};

// The first pass has two head joints whose names differ only in case, the second has none. Both
// must stop at the same check, so the joint name is matched without regard to case.
TEST_F(Pipeline_PrepareExportAssets, ASkinnedBodyNeedsExactlyOneHeadJoint) {
    ExportParameters request;
    request.haircuts.list = {"generated"};
    for (const char* hips : {"head", "Hips"}) {
        SCOPED_TRACE(hips);
        AvatarData avatar = testing::tubeAvatar();
        avatar.nodes[0].name = hips;
        // The comparison goes through std::string because hips is a plain character pointer, and
        // == on two of those would compare addresses.
        if (std::string(hips) == "Hips") avatar.nodes[1].name = "Neck";
        EXPECT_EQ(testing::checkMessage([&] { prepareExportAssets(request, avatar); }),
                  "Check failed: countValues == 1 ");
    }
}

TEST_F(Pipeline_PrepareExportAssets, HaircutsWithoutLinksHangOnTheHeadJoint) {
    ExportParameters request;
    request.haircuts.list = {"generated"};
    for (const bool skinned : {true, false}) {
        SCOPED_TRACE(skinned ? "skinned" : "unskinned");
        AvatarData avatar = testing::tubeAvatar();
        // Without body links there is no skeleton to follow, so the haircut is expected to stay
        // without links too.
        if (!skinned) avatar.bodyModel.links.clear();
        LogCapture log;
        prepareExportAssets(request, avatar);
        // The empty store causes this error, yet preparation goes on and the checks below still
        // hold.
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Wrong resources for haircuts!"), 1) << log.all();
        const ModelData& haircut = avatar.haircuts.at("generated");
        EXPECT_EQ(haircut.textureName, "generated.png");
        EXPECT_TRUE(haircut.transparent) << "a four-channel texture";
        EXPECT_EQ(haircut.normals.size(), haircut.vertices.size());
        if (!skinned) {
            EXPECT_TRUE(haircut.links.empty());
            continue;
        }
        ASSERT_EQ(haircut.links.size(), haircut.vertices.size());
        for (const auto& links : haircut.links) {
            // Full weight on a single joint makes the haircut move rigidly with the head.
            EXPECT_EQ(links[0].joint, 1) << "the joint list's position of Head";
            EXPECT_EQ(links[0].weight, 1.f);
        }
    }
}

TEST_F(Pipeline_PrepareExportAssets, RecolouringVisitsEveryHaircutButTheGenerated) {
    // NaN in the colour means that no recolouring was asked for, whereas infinity is a real
    // request that ends at the top of the 8-bit range.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    for (const cv::Scalar& color : {cv::Scalar(inf, 100, 20, 0), cv::Scalar(nan, 100, 20, 0)}) {
        SCOPED_TRACE(color[0]);
        AvatarData avatar = testing::tubeAvatar();
        ModelData grey = testing::capHaircut();
        // A single-channel texture cannot hold a colour, so recolouring has to turn it into three
        // channels first.
        grey.texture = cv::Mat(8, 8, CV_8UC1, cv::Scalar(90));
        avatar.haircuts["grey"] = grey;
        ExportParameters request;
        // Only "grey" is requested, yet the warning below shows that the generated haircut is
        // visited too; its pixels must come through unchanged.
        request.haircuts.list = {"grey"};
        request.haircuts.color = color;
        LogCapture log;
        prepareExportAssets(request, avatar);
        const cv::Mat& texture = avatar.haircuts.at("grey").texture;
        EXPECT_EQ(avatar.haircuts.at("generated").texture.at<cv::Vec4b>(0, 0), cv::Vec4b(30, 60, 90, 255));
        if (std::isnan(color[0])) {
            EXPECT_EQ(texture.channels(), 1) << "no colour asked, nothing changes";
            EXPECT_EQ(log.count(google::GLOG_WARNING, "recoloring generated haircut not implemented yet!"), 0);
            continue;
        }
        EXPECT_EQ(log.count(google::GLOG_WARNING, "recoloring generated haircut not implemented yet!"), 1);
        ASSERT_EQ(texture.type(), CV_8UC3);
        // The requested colour becomes the mean of the texture, channel by channel in the
        // texture's own order: infinity, 100, 20 gives 255, 100, 20. A tolerance of 1 leaves room
        // for rounding.
        const cv::Scalar mean = cv::mean(texture);
        EXPECT_NEAR(mean[0], 255, 1);
        EXPECT_NEAR(mean[1], 100, 1);
        EXPECT_NEAR(mean[2], 20, 1);
    }
}

TEST_F(Pipeline_PrepareExportAssets, AHaircutWithoutItsTextureIsLeftOut) {
    // With and without recolouring, which cannot shift an empty image.
    for (const double red : {std::nan(""), 20.0}) {
        SCOPED_TRACE(red);
        AvatarData avatar = testing::tubeAvatar();
        // Releasing empties only this image header, so the haircut keeps its mesh and lacks
        // nothing but the texture.
        avatar.haircuts.at("generated").texture.release();
        avatar.haircuts["bare"] = testing::capHaircut();
        avatar.haircuts.at("bare").texture.release();
        avatar.haircuts["grey"] = testing::capHaircut();
        ExportParameters request;
        // "bare" is not on the list and must still be reported and removed, so the texture check
        // covers more than the requested haircuts.
        request.haircuts.list = {"grey"};
        request.haircuts.color = cv::Scalar(red, 100, 20, 0);
        LogCapture log;
        // An empty image must be caught before any image operation sees it; the error is logged
        // and the export continues with the remaining haircut.
        ASSERT_NO_THROW(prepareExportAssets(request, avatar));
        EXPECT_EQ(avatar.haircuts.count("generated"), 0u);
        EXPECT_EQ(avatar.haircuts.count("bare"), 0u);
        EXPECT_EQ(avatar.haircuts.count("grey"), 1u);
        for (const char* name : {"generated", "bare"})
            EXPECT_EQ(log.count(google::GLOG_ERROR, std::string("Cannot prepare the haircut ") + name +
                                                        ": it has no texture"),
                      1)
                << log.all();
    }
}

}  // namespace
}  // namespace velkora
