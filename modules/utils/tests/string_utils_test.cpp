/*
 * Fixes the edge cases of the small text helpers: matching is case-sensitive, splitting yields no
 * empty tokens, and trimming leaves the inside of the text alone.
 */
#include "velkora/utils/string_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkora {
namespace {

// An empty pattern matches any text, even an empty one. A pattern longer than the text must give
// false, which guards the length arithmetic in the prefix and suffix checks.
TEST(Utils_StringMatch, ContainsStartsWithEndsWith) {
    EXPECT_TRUE(contains("", ""));
    EXPECT_TRUE(contains("abc", ""));
    EXPECT_TRUE(contains("abc", "bc"));
    EXPECT_FALSE(contains("abc", "abcd"));
    EXPECT_FALSE(contains("abc", "B"));

    EXPECT_TRUE(startsWith("abc", ""));
    EXPECT_TRUE(startsWith("abc", "abc"));
    EXPECT_TRUE(startsWith("abc", "ab"));
    EXPECT_FALSE(startsWith("ab", "abc"));
    EXPECT_FALSE(startsWith("abc", "bc"));
    EXPECT_FALSE(startsWith("abc", "A"));

    EXPECT_TRUE(endsWith("abc", ""));
    EXPECT_TRUE(endsWith("", ""));
    EXPECT_TRUE(endsWith("model.glb", ".glb"));
    EXPECT_TRUE(endsWith("abc", "abc"));
    EXPECT_FALSE(endsWith("bc", "abc"));
    EXPECT_FALSE(endsWith("model.GLB", ".glb"));
}

TEST(Utils_Split, CutsAtAnyDelimiterWithoutEmptyTokens) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split("/a//b/", "/\\"), (V{"a", "b"}));
    EXPECT_EQ(split("a\\b/c", "/\\"), (V{"a", "b", "c"}));
    EXPECT_EQ(split("//\\/", "/\\"), V{});
    EXPECT_EQ(split("", "/"), V{});
    // With no delimiters there is nowhere to cut, so the whole text comes back as one token.
    EXPECT_EQ(split("a b", ""), V{"a b"});
    // A delimiter set is a set, not a sequence.
    EXPECT_EQ(split("a-b_c", "_-"), (V{"a", "b", "c"}));
    // The text ends at its first NUL.
    EXPECT_EQ(split(std::string("a/b\0/c", 6), "/"), (V{"a", "b"}));
}

TEST(Utils_Trim, RemovesSetCharactersAtBothEndsOnly) {
    const std::string set = " \r\n\t";
    // Text made up wholly of set characters has no first character to keep and must give an empty
    // string.
    EXPECT_EQ(trim(" \r\n\t", set), "");
    EXPECT_EQ(trim("", set), "");
    EXPECT_EQ(trim("abc", set), "abc");
    EXPECT_EQ(trim(" a b ", set), "a b");
    EXPECT_EQ(trim("\tv 1 2 3\r\n", set), "v 1 2 3");
    EXPECT_EQ(trim("xxaxx", "x"), "a");
}

}  // namespace
}  // namespace velkora
