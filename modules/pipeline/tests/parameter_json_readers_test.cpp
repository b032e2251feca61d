/*
 * Runs the readers of single JSON values on short texts: colours, sizes, name lists, number maps
 * and the joining of their keys. The readers change a value passed in by reference, so the tests
 * fill it beforehand where they must show that refused input leaves it alone or that new entries
 * join the old ones. The tables pair a text with the value expected after the call, and json()
 * turns that text into the value handed to the reader. Numbers that do not fit a float are tested
 * apart, because they must also log a warning.
 */
#include "velkora/pipeline/parameter_json_readers.h"

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "parameter_test_support.h"
#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

// The default Json::Reader accepts a scalar as the root, which cases such as "7" and "null" need.
// A text that does not parse fails the test through EXPECT but does not stop it.
Json::Value json(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    EXPECT_TRUE(Json::Reader().parse(in, value, true)) << text;
    return value;
}

TEST(Pipeline_ParseColor, ObjectOrArrayOfExactlyThreeComponents) {
    const cv::Scalar unset = kUnsetColor;
    struct Case {
        const char* text;
        bool changes;
        cv::Scalar expected;
    };
    // The scalar holds blue, green, red, whatever order the object names them in: red 10, green
    // 20, blue 30 becomes {30, 20, 10, 0}. Null and true count as the numbers 0 and 1, while the
    // string "10" does not count as a number.
    const Case cases[] = {
        {R"({"red": 10, "green": 20, "blue": 30})", true, {30, 20, 10, 0}},
        {"[30, 20, 10]", true, {30, 20, 10, 0}},
        {R"({"red": 10, "green": 20})", false, unset},
        {"[30, 20, 10, 5]", false, unset},
        {"[30, 20]", false, unset},
        // The second entry is not a number but the fourth one is: three were read.
        {R"([1, "x", 2, 3])", true, {1, 0, 2, 0}},
        {R"({"red": "10", "green": 20, "blue": 30})", false, unset},
        {R"({"red": 1, "green": 2, "blue": 3, "alpha": 4})", true, {3, 2, 1, 0}},
        {"[null, true, 0.25]", true, {0, 1, 0.25, 0}},
        {R"("30, 20, 10")", false, unset},
        {"7", false, unset},
        {"null", false, unset},
    };
    for (const Case& c : cases) {
        cv::Scalar color = kUnsetColor;
        parseColor(json(c.text), color);
        // An unset colour holds NaN, which is unequal even to itself, so comparing it with
        // EXPECT_EQ would fail although nothing had changed.
        if (c.changes)
            EXPECT_EQ(color, c.expected) << c.text;
        else
            EXPECT_TRUE(testing::isUnsetColor(color)) << c.text;
    }
}

TEST(Pipeline_ParseColor, ComponentBeyondFloatRangeKeepsThePreviousColour) {
    // 1e39 fits a double but not a float, whose largest value is about 3.4e38. One such component
    // refuses the whole colour: the valid 2 and 3 beside it are not taken either.
    for (const char* text : {"[1e39, 2, 3]", R"({"red": -1e300, "green": 2, "blue": 3})"}) {
        testing::LogCapture log;
        cv::Scalar color(5, 6, 7, 0);
        parseColor(json(text), color);
        EXPECT_EQ(color, cv::Scalar(5, 6, 7, 0)) << text;
        EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, "Ignoring \""), 1) << log.all();
    }
}

TEST(Pipeline_ParseTextureSize, BothSidesAboveZeroAndCapped) {
    struct Case {
        const char* text;
        cv::Size expected;
    };
    const cv::Size before(7, 9);
    // Each side is capped by itself, so 8000 x 1024 becomes 4096 x 1024 and the proportions
    // change. Fractions are cut off, 12.7 giving 12. A width of 1e10, too large for an int,
    // refuses the size instead of being capped.
    const Case cases[] = {
        {R"({"width": 8000, "height": 1024})", {4096, 1024}},
        {R"({"width": 512, "height": 256})", {512, 256}},
        {R"({"width": 12.7, "height": 4096})", {12, 4096}},
        {R"({"width": 512})", before},
        {R"({"width": 0, "height": 512})", before},
        {R"({"width": -4, "height": 512})", before},
        {R"({"width": "512", "height": 512})", before},
        {R"({"width": 1e10, "height": 512})", before},
        {"[512, 512]", before},
        {"512", before},
    };
    for (const Case& c : cases) {
        cv::Size size = before;
        parseTextureSize(json(c.text), size, {4096, 4096});
        EXPECT_EQ(size, c.expected) << c.text;
    }
}

TEST(Pipeline_ParseNameList, ArraysAppendAndObjectsNestTheirNames) {
    struct Case {
        const char* text;
        std::string prefix, skip;
        std::vector<std::string> expected;
    };
    // Object members come in the order of their names, not of the text, hence "a/b" before
    // "x/y/z". With the prefix "top" and "x" skipped, the empty member is kept: "top" and "" join
    // to "top/", and adding "c" gives "top//c".
    const Case cases[] = {
        {R"(["a", "b"])", "", "", {"a", "b"}},
        {R"({"set": ["a", "b"], "": ["c"]})", "", "", {"set/a", "set/b"}},
        {R"({"x": {"y": ["z"]}, "a": ["b"]})", "", "", {"a/b", "x/y/z"}},
        // The empty member is the one skipped at every level, unless another name is skipped.
        {R"({"a": {"": ["c"], "b": ["d"]}})", "", "", {"a/b/d"}},
        {R"({"": ["c"]})", "top", "x", {"top//c"}},
        {R"({"skip": ["a"], "keep": ["b"]})", "", "skip", {"keep/b"}},
        // Scalars become their text; nested arrays and objects inside an array do not count.
        {R"([1, true, null, ["x"], {"y": ["z"]}, "set\\a"])", "", "", {"1", "true", "", "set\\a"}},
        {R"(["a"])", "lib", "", {"lib/a"}},
        {R"("single")", "", "", {}},
        {R"({"set": "single"})", "", "", {}},
        {"[]", "", "", {}},
        {"{}", "", "", {}},
        {"null", "", "", {}},
    };
    for (const Case& c : cases) {
        // The entry put in beforehand must still stand first afterwards, which shows that the
        // reader appends and does not clear the list.
        std::vector<std::string> list = {"kept"};
        parseNameList(json(c.text), list, c.prefix, c.skip);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(list, expected) << c.text;
    }
}

TEST(Pipeline_ParseFloatMap, NumbersUnderJoinedMemberNames) {
    using Map = std::map<std::string, float>;
    struct Case {
        const char* text;
        std::string prefix;
        Map expected;
    };
    // A bare number is stored under the prefix itself, as "4" with "p" shows. True counts as 1,
    // while strings, null and arrays add no entry. An empty member inside "a" gives the key "a/".
    const Case cases[] = {
        {R"({"nose": {"width": 0.5}, "chin": 1})", "", {{"chin", 1.f}, {"nose/width", 0.5f}}},
        {R"({"": 2, "a": {"": 3}})", "", {{"", 2.f}, {"a/", 3.f}}},
        {R"({"a": [1, 2], "b": "3", "c": null, "d": {}, "e": true})", "", {{"e", 1.f}}},
        {"4", "p", {{"p", 4.f}}},
        {R"({"q": 5})", "p", {{"p/q", 5.f}}},
        {"[1]", "", {}},
    };
    for (const Case& c : cases) {
        Map map;
        parseFloatMap(json(c.text), map, c.prefix);
        EXPECT_EQ(map, c.expected) << c.text;
    }
}

TEST(Pipeline_ParseFloatMap, LaterValueReplacesAndOutOfRangeIsLeftOut) {
    testing::LogCapture log;
    // "b" keeps its 2 because the value offered for it, 1e39, is too large for a float; "a" in the
    // same object is still replaced.
    std::map<std::string, float> map = {{"a", 1.f}, {"b", 2.f}};
    parseFloatMap(json(R"({"a": 7, "b": 1e39})"), map, "");
    EXPECT_EQ(map, (std::map<std::string, float>{{"a", 7.f}, {"b", 2.f}}));
    EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, "Ignoring \"b\": "), 1) << log.all();
}

// Only an empty prefix drops the separator; an empty name keeps it.
TEST(Pipeline_JoinListKey, EmptyPrefixGivesTheName) {
    EXPECT_EQ(joinListKey("", "a"), "a");
    EXPECT_EQ(joinListKey("set", "a"), "set/a");
    EXPECT_EQ(joinListKey("set", ""), "set/");
}

}  // namespace
}  // namespace velkora
