#include "velkora/pipeline/export_preparation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "avatar_fixtures.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/io/ply_format.h"
#include "velkora/io/testing/io_test_utils.h"
#include "velkora/resources/testing/memory_store.h"

namespace velkora {
namespace {

using testing::LogCapture;

class Pipeline_SelectExportTemplate : public testing::ScratchDir {
protected:
    // A template of the tube's vertices with coarser faces: the two upper rings and the
    // apex joined into one fan, so ring 2 is used by no face.
    static ModelData coarseTemplate() {
        ModelData t = testing::tubeBody();
        t.faces.clear();
        t.uvMapping.clear();
        const std::size_t apex = testing::kBodyRings * testing::kBodySides;
        for (std::size_t s = 0; s < testing::kBodySides; ++s) {
            const std::size_t a = testing::kBodySides + s, b = testing::kBodySides + (s + 1) % testing::kBodySides;
            t.faces.push_back({a, b, apex});
            t.uvMapping.push_back({{0.1 * double(s), 0.5}, {0.1 * double(s) + 0.1, 0.5}, {0.5, 0.0}});
        }
        return t;
    }
    void putTemplate(const std::string& name, const ModelData& t) {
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
    const AvatarData before = avatar;
    LogCapture log;
    selectExportTemplate("2", "slim", avatar);
    EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "Wrong export template"), 0) << log.all();

    const ModelData& body = avatar.bodyModel;
    ASSERT_EQ(body.faces.size(), std::size_t(testing::kBodySides));
    // Ring 1 and the apex are used; the apex carries one UV and ring 1's first vertex
    // two (0.0 and 0.6 after the fan wraps), so 6 + 1 + 1 vertices remain.
    ASSERT_EQ(body.vertices.size(), 8u);
    ASSERT_EQ(body.normals.size(), 8u);
    ASSERT_EQ(body.links.size(), 8u);
    const auto& offsets = body.blendshapes.at("face").at("smile");
    ASSERT_EQ(offsets.size(), 8u);
    // Every attribute follows its vertex from before.
    for (std::size_t v = 0; v < body.vertices.size(); ++v) {
        std::size_t old = 0;
        while (before.bodyModel.vertices[old] != body.vertices[v]) ++old;
        EXPECT_EQ(body.links[v][0].joint, before.bodyModel.links[old][0].joint) << v;
        EXPECT_EQ(body.links[v][0].weight, before.bodyModel.links[old][0].weight) << v;
        EXPECT_EQ(offsets[v], before.bodyModel.blendshapes.at("face").at("smile")[old]) << v;
    }
}

TEST_F(Pipeline_SelectExportTemplate, KeepsTheBodysFacesForAWrongTemplate) {
    ModelData more = coarseTemplate();
    more.vertices.push_back({0, 0, 0});
    putTemplate("LOD1.ply", more);
    store_.put("templates/female/LOD/LODbroken0.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 99\n");
    putTemplate("LOD..0.ply", coarseTemplate());
    struct Case {
        const char* lod;
        const char* templateName;
    };
    const Case cases[] = {{"1", ""}, {"7", ""}, {"0", "broken"}, {"0", ".."}, {"../LOD/LOD1", ""},
                          {"1", "../LOD/LOD"}, {"0", "a\\b"}, {"0", "/LOD"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.templateName) + " " + c.lod);
        AvatarData avatar = testing::tubeAvatar();
        const std::size_t faces = avatar.bodyModel.faces.size();
        LogCapture log;
        selectExportTemplate(c.lod, c.templateName, avatar);
        EXPECT_EQ(log.count(google::GLOG_ERROR, std::string("Wrong export template: ") + c.templateName + ", " + c.lod),
                  1)
            << log.all();
        EXPECT_EQ(avatar.bodyModel.faces.size(), faces);
        // Still split by UV: each ring's seam vertex carries two, the apex one per side.
        EXPECT_EQ(avatar.bodyModel.vertices.size(),
                  testing::tubeBody().vertices.size() + testing::kBodyRings + testing::kBodySides - 1);
        EXPECT_EQ(avatar.bodyModel.normals.size(), avatar.bodyModel.vertices.size());
    }
}

}  // namespace
}  // namespace velkora
