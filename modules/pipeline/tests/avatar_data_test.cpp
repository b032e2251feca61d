/*
 * Checks that a default-built AvatarData starts out with nothing in it, and that its haircuts are
 * walked in an order set by their names alone, whatever order they were added in.
 */
#include "velkora/pipeline/avatar_data.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

TEST(Pipeline_AvatarData, NewRecordIsEmpty) {
    const AvatarData avatar;
    EXPECT_EQ(avatar.bonesData.root, -1);
    EXPECT_TRUE(avatar.bonesData.nodes.empty() && avatar.bonesData.links.empty() && avatar.bonesData.joints.empty());
    EXPECT_TRUE(avatar.modelInfo.isNull());
    EXPECT_TRUE(avatar.bodyModel.vertices.empty());
    EXPECT_TRUE(avatar.bodyModel.texture.empty());
    EXPECT_TRUE(avatar.bodyModel.textureName.empty());
    EXPECT_FALSE(avatar.bodyModel.transparent);
    EXPECT_TRUE(avatar.nodes.empty() && avatar.animations.empty() && avatar.haircuts.empty() && avatar.outfits.empty());
}

TEST(Pipeline_AvatarData, AssetsAreVisitedInByteOrderOfTheirNames) {
    AvatarData avatar;
    for (const char* name : {"hair", "generated", "\xc3\xa9t\xc3\xa9", "Hair", "hair2"}) avatar.haircuts[name];
    std::vector<std::string> order;
    for (const auto& [name, model] : avatar.haircuts) order.push_back(name);
    // std::string compares chars as unsigned bytes, so 'H' (0x48) sorts before 'g' (0x67), "hair"
    // before its extension "hair2", and the UTF-8 byte 0xc3 after ASCII.
    EXPECT_EQ(order, (std::vector<std::string>{"Hair", "generated", "hair", "hair2", "\xc3\xa9t\xc3\xa9"}));
}

}  // namespace
}  // namespace velkora
