/*
 * Runs collectExportAssets on a map holding a jacket and a cap, then checks where the images, the
 * nodes and the models end up. The fixture keeps the output lists and the scratch folder, and the
 * collect helper adds to whatever they already hold. Tests that loop over cases therefore empty
 * the lists before each call, while others let entries build up to check the indices. A base
 * texture has three possible destinations: the model copy, a file in the folder, or an entry in
 * the static file list.
 */
#include "velkora/pipeline/export_assets.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "avatar_fixtures.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/io/testing/io_test_utils.h"

namespace velkora {
namespace {

using testing::LogCapture;

class Pipeline_CollectExportAssets : public testing::ScratchDir {
protected:
    void SetUp() override {
        testing::ScratchDir::SetUp();
        ModelData jacket = testing::jacketOutfit();
        // The extra maps differ in extension, this one being a .jpg and the next two .png, so a
        // requested word such as "normal_map" does not tell which file name to look for.
        jacket.additionalTextures["jacket_normal_map.jpg"] = cv::Mat(8, 8, CV_8UC3, cv::Scalar(250, 130, 120));
        jacket.additionalTextures["jacket_body_visibility_mask.png"] = cv::Mat(8, 8, CV_8UC1, cv::Scalar(255));
        jacket.additionalTextures["jacket_roughness_map.png"] = cv::Mat(8, 8, CV_8UC1, cv::Scalar(9));
        assets_["jacket"] = jacket;
        ModelData cap = testing::capHaircut();
        cap.textureName = "cap.png";
        assets_["cap"] = cap;
    }
    // The asset's node is named "node_" plus the asset's name. A size of {0, 0} leaves an image at
    // its own size, and maskSize applies to the visibility mask alone.
    void collect(const std::string& name, const std::vector<std::string>& words, bool embed, bool statics,
                 cv::Size size, cv::Size maskSize = {0, 0}) {
        collectExportAssets(name, "node_" + name, words, embed, statics, size, maskSize, assets_, nodes_, models_,
                            staticFiles_, dir_, "outfits/female");
    }
    std::map<std::string, ModelData> assets_;
    std::vector<NodeData> nodes_;
    std::vector<ModelData> models_;
    Json::Value staticFiles_{Json::objectValue};
};

TEST_F(Pipeline_CollectExportAssets, PlacesTheBaseTextureAsAsked) {
    struct Case {
        const char* name;
        bool embed, statics;
        cv::Size size;
        bool inModel, written, isStatic;
        cv::Size result;
    };
    // An image can stay static only if it is not embedded and its size does not change. Asking for
    // {8, 8} on the 8x8 jacket still gives a static entry, while {4, 4} forces a written file
    // because the library's image has the wrong size.
    const Case cases[] = {
        {"embedded", true, true, {0, 0}, true, false, false, {8, 8}},
        {"embedded and resized", true, false, {4, 2}, true, false, false, {4, 2}},
        {"static", false, true, {0, 0}, false, false, true, {8, 8}},
        {"static at its own size", false, true, {8, 8}, false, false, true, {8, 8}},
        {"resized is always written", false, true, {4, 4}, false, true, false, {4, 4}},
        {"written", false, false, {0, 0}, false, true, false, {8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        models_.clear();
        nodes_.clear();
        // An entry left by a static case would make isMember true in the written cases that
        // follow.
        staticFiles_ = Json::Value(Json::objectValue);
        // The cases share one folder, so the file left by the resized case would satisfy the
        // existence check of the last case even if that case wrote nothing.
        std::remove(path("jacket.png").c_str());
        collect("jacket", {}, c.embed, c.statics, c.size);
        ASSERT_EQ(models_.size(), 1u);
        const ModelData& copy = models_[0];
        EXPECT_EQ(copy.textureName, "jacket.png");
        EXPECT_EQ(!copy.texture.empty(), c.inModel);
        if (c.inModel) {
            EXPECT_EQ(copy.texture.size(), c.result);
        }
        EXPECT_EQ(doesFileExist(path("jacket.png")), c.written);
        if (c.written) {
            EXPECT_EQ(cv::imread(path("jacket.png")).size(), c.result);
        }
        EXPECT_EQ(staticFiles_.isMember("jacket.png"), c.isStatic);
        if (c.isStatic) {
            // The key is the name the model uses, while the value is the library path: the base
            // folder, the asset's name, then "texture.png".
            EXPECT_EQ(staticFiles_["jacket.png"].asString(), "outfits/female/jacket/texture.png");
        }
        EXPECT_TRUE(copy.additionalTextures.empty()) << "only requested textures travel";
        EXPECT_EQ(assets_.at("jacket").texture.size(), cv::Size(8, 8)) << "the map is not changed";
    }
}

TEST_F(Pipeline_CollectExportAssets, AnAssetWithoutItsImageNamesNoTexture) {
    // Only the image is dropped. The texture name stays "jacket.png", so the copy's name has to be
    // cleared by the export when nothing backs it.
    assets_.at("jacket").texture.release();
    struct Case {
        const char* name;
        bool embed, statics;
        const char* textureName;  // what the exported copy names
    };
    const Case cases[] = {
        {"embedded", true, false, ""},
        {"written", false, false, ""},
        {"static: the library holds the image", false, true, "jacket.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        models_.clear();
        nodes_.clear();
        LogCapture log;
        collect("jacket", {}, c.embed, c.statics, {0, 0});
        ASSERT_EQ(models_.size(), 1u);
        EXPECT_EQ(models_[0].textureName, c.textureName);
        EXPECT_FALSE(doesFileExist(path("jacket.png")));
        // The first character of textureName picks the count: an empty name starts with the
        // terminator and expects one error, "jacket.png" starts with a letter and expects none.
        EXPECT_EQ(log.count(google::GLOG_ERROR, "No texture to export for jacket.png"), *c.textureName ? 0 : 1)
            << log.all();
    }
}

TEST_F(Pipeline_CollectExportAssets, AdditionalTexturesFollowTheRequestedWords) {
    LogCapture log;
    // The words are requested with the normal map first, yet the expected keys below have the mask
    // first, so the request's order does not carry over. "gloss" matches no texture and costs one
    // warning.
    collect("jacket", {"normal_map", "body_visibility_mask", "gloss"}, false, false, {4, 4}, {2, 2});
    const ModelData& copy = models_.at(0);
    std::vector<std::string> keys;
    for (const auto& [key, image] : copy.additionalTextures) {
        keys.push_back(key);
        EXPECT_TRUE(image.empty()) << key << " was written, the model names it";
    }
    // ".jpg" is tried first; the unrequested roughness map is dropped.
    EXPECT_EQ(keys, (std::vector<std::string>{"jacket_body_visibility_mask.png", "jacket_normal_map.jpg"}));
    EXPECT_EQ(cv::imread(path("jacket_normal_map.jpg")).size(), cv::Size(4, 4));
    EXPECT_EQ(cv::imread(path("jacket_body_visibility_mask.png")).size(), cv::Size(2, 2)) << "the mask's own size";
    EXPECT_FALSE(doesFileExist(path("jacket_normal_map.png")));
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Unknown texture : gloss"), 1) << log.all();

    // Unresized library maps stay static files, named as the library's ".png".
    collect("jacket", {"normal_map"}, false, true, {0, 0});
    EXPECT_EQ(staticFiles_["jacket_normal_map.jpg"].asString(), "outfits/female/jacket/normal_map.png");
    // Embedded, the images travel in the copy.
    collect("jacket", {"normal_map"}, true, true, {4, 4});
    // The two earlier calls left their models in the list, so the embedded copy is the last one.
    EXPECT_EQ(models_.back().additionalTextures.at("jacket_normal_map.jpg").size(), cv::Size(4, 4));
}

TEST_F(Pipeline_CollectExportAssets, AppendsOneNodeAndModelPerCall) {
    LogCapture log;
    // An unknown name must leave both lists untouched, since a node without its model would shift
    // the indices of later assets.
    collect("coat", {}, true, false, {0, 0});
    EXPECT_TRUE(nodes_.empty() && models_.empty());
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Unknown asset: coat"), 1) << log.all();

    // Starting from two nodes and one model makes the two counts differ, so a mesh index taken
    // from the wrong list shows up: the jacket becomes node 2 but mesh 1.
    nodes_.resize(2);  // the avatar's own nodes
    models_.resize(1);
    collect("jacket", {}, true, false, {0, 0});
    collect("cap", {}, true, false, {0, 0});
    assets_["lib/jacket"] = assets_.at("jacket");
    assets_.at("lib/jacket").textureName = "lib/jacket.png";
    // The name is written with a backslash while the map's key has a slash, so the asset is found
    // only if the separators are made equal first.
    collect("lib\\jacket", {}, false, true, {0, 0});
    ASSERT_EQ(nodes_.size(), 5u);
    ASSERT_EQ(models_.size(), 4u);
    const NodeData& jacket = nodes_[2];
    EXPECT_EQ(jacket.name, "node_jacket");
    EXPECT_EQ(jacket.mesh, 1);
    EXPECT_EQ(jacket.skin, 0) << "the jacket has links";
    EXPECT_FALSE(jacket.isJoint);
    EXPECT_TRUE(jacket.children.empty() && jacket.pose.isIdentity(1e-12));
    EXPECT_EQ(nodes_[3].mesh, 2);
    // A skin index on a mesh without links would point the cap at joints it has no weights for.
    EXPECT_EQ(nodes_[3].skin, -1) << "the cap has none";
    // A nested name is its whole name in the map, whichever separator it was written with.
    EXPECT_EQ(nodes_[4].mesh, 3);
    EXPECT_EQ(staticFiles_["lib/jacket.png"].asString(), "outfits/female/lib/jacket/texture.png");
}

}  // namespace
}  // namespace velkora
