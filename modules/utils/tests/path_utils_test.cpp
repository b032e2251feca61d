/*
 * Pins down the string rules for paths: joinPath only glues parts, isSafeRelativeName refuses
 * names that could leave their folder, and slashedName gives one spelling to names written with
 * either separator. Nothing here touches the disk, so results depend on the text alone.
 */
#include "velkora/utils/path_utils.h"

#include <gtest/gtest.h>

#include "velkora/core/resource_names.h"

#include <string>

namespace velkora {
namespace {

// An empty part still gets its separator, so "" and "b" give "/b", an absolute path. Callers must
// drop empty parts themselves if they want a relative result.
TEST(Utils_JoinPath, GluesPartsWithOneSeparatorAndNormalisesNothing) {
    EXPECT_EQ(joinPath("a", "b"), "a/b");
    EXPECT_EQ(joinPath("a/", "b"), "a//b");
    EXPECT_EQ(joinPath("", "b"), "/b");
    EXPECT_EQ(joinPath("a", ""), "a/");
    EXPECT_EQ(joinPath("a\\b", "c"), "a\\b/c");
    EXPECT_EQ(joinPath("body_shapes", "female", "ml"), "body_shapes/female/ml");
}

TEST(Utils_JoinPath, MixesCStringsAndStrings) {
    const std::string root = "res", name = "hair.ply";
    EXPECT_EQ(joinPath(root, "models", name), "res/models/hair.ply");
    EXPECT_EQ(joinPath("a", "b", "c", std::string("d")), "a/b/c/d");
    EXPECT_EQ(joinPath(root, std::string("x"), std::string("y"), std::string("z")), "res/x/y/z");
    // A string part keeps its full length, an embedded NUL included.
    EXPECT_EQ(joinPath(std::string("a\0b", 3), "c"), std::string("a\0b/c", 5));
}

TEST(Utils_JoinPath, BuildsResourcePathsFromTheCatalogue) {
    namespace hair = resource_names::hair_segmentation;
    EXPECT_EQ(joinPath(resource_names::face_analysis::kFolder, resource_names::face_analysis::kFaceDetectorNet),
              "face_analysis/facenet.bin");
    EXPECT_EQ(joinPath(hair::kResourcesFolder, hair::kFolder, hair::kNetworkFolder, hair::kNetwork),
              "hair_resources/hair_segmentation/network/model.bin");
    // An outside name with a group folder is joined as it is.
    EXPECT_EQ(joinPath(resource_names::haircuts::kFolder, std::string("group/name"), resource_names::haircuts::kMesh),
              "haircuts/group/name/mesh.ply");
}

// Both slashes separate components, and an empty, "." or ".." component makes the name unsafe.
// Dots inside a longer component are fine, as in "..hidden". A drive prefix is refused even
// without a slash, and the five-byte case checks that text after a NUL does not slip through.
TEST(Utils_IsSafeRelativeName, AcceptsOnlyPlainRelativeNames) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"short_hair", true},
        {"female/dress.ply", true},
        {"outfits\\coat", true},
        {"..hidden", true},
        {"a.b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../secret", false},
        {"a/../../b", false},
        {"a\\..\\b", false},
        {"a/./b", false},
        {"a//b", false},
        {"a/", false},
        {"/etc/passwd", false},
        {"\\server\\share", false},
        {"C:\\Windows", false},
        {"c:name", false},
        {std::string("a\0/..", 5), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSafeRelativeName(c.name), c.safe) << c.name;
}

// Repeated and trailing separators vanish too: "a//bob/" has the components "a" and "bob", giving
// "a/bob".
TEST(Utils_SlashedName, OneSpellingForEitherSeparator) {
    EXPECT_EQ(slashedName("bob"), "bob");
    EXPECT_EQ(slashedName("a\\bob"), "a/bob");
    EXPECT_EQ(slashedName("lib/a\\bob"), "lib/a/bob");
    EXPECT_EQ(slashedName("a//bob/"), "a/bob");
}

}  // namespace
}  // namespace velkora
