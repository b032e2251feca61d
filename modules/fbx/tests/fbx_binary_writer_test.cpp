/*
 * Checks the binary FBX writer at two levels: a record tree is written and parsed back to compare
 * values, and the raw bytes are inspected at fixed offsets for the header, record end and footer.
 * The round trip alone could hide an error shared by writer and parser, which the byte checks
 * would show.
 */
#include "velkora/fbx/fbx_binary_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fbx_test_reader.h"

namespace velkora::fbx {
namespace {

using testing::parseFbx;

// memcpy is needed because the offsets read here, such as 23 and 27, are not multiples of 4. The
// caller must leave 4 bytes after the offset.
std::uint32_t u32At(const std::string& bytes, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST(Fbx_BinaryWriter, roundTripsEveryValueType) {
    Record top("Top");
    // One value for each scalar type code. 1 << 40 does not fit in 32 bits, so a narrowed 64-bit
    // value would show, and the raw bytes need an explicit length because they start with a zero.
    top.add("Scalars", {true, std::int16_t(-7), std::int32_t(-123456), std::int64_t(1) << 40, 1.5f, -2.25,
                        "name\x00\x01Model", RawBytes{std::string("\x00\xff\x10", 3)}});
    std::vector<double> many(1000, 0.5);
    top.add("Arrays", {std::vector<bool>{true, false, true}, std::vector<std::int32_t>{1, -2, 3},
                       std::vector<std::int64_t>{-1}, std::vector<float>{0.25f}, many, std::vector<double>{}});
    top.add("Empty");
    Record& nested = top.add("Outer", {std::int32_t(1)});
    nested.add("Inner", {"x"});

    const std::string bytes = writeFbxBinary({top});
    const testing::ParsedFbx parsed = parseFbx(bytes);
    EXPECT_EQ(parsed.version, 7400u);
    ASSERT_EQ(parsed.records.size(), 1u);
    const Record& back = parsed.records[0];
    ASSERT_EQ(back.children.size(), 4u);

    const Record& scalars = back.children[0];
    ASSERT_EQ(scalars.properties.size(), 8u);
    // The values are variants, so equality needs the same stored type as well as the same content.
    for (std::size_t i = 0; i < scalars.properties.size(); ++i)
        EXPECT_EQ(scalars.properties[i].value, top.children[0].properties[i].value) << "value " << i;
    EXPECT_EQ(std::string("CYILFDSR"), [&] {
        std::string codes;
        for (const Property& p : scalars.properties) codes += p.typeCode();
        return codes;
    }());

    const Record& arrays = back.children[1];
    ASSERT_EQ(arrays.properties.size(), 6u);
    for (std::size_t i = 0; i < arrays.properties.size(); ++i)
        EXPECT_EQ(arrays.properties[i].value, top.children[1].properties[i].value) << "array " << i;
    // 8000 bytes of one repeated double are stored deflated.
    EXPECT_LT(bytes.size(), 2000u);

    EXPECT_EQ(back.children[2].name, "Empty");
    EXPECT_EQ(testing::str(back.children[3].children.at(0)), "x");
}

TEST(Fbx_BinaryWriter, writesHeaderAndFooter) {
    const std::string bytes = writeFbxBinary({Record("A", {std::int32_t(1)})});
    // The explicit length 23 keeps the zero bytes inside the signature; the version follows
    // directly at offset 23.
    EXPECT_EQ(bytes.substr(0, 23), std::string("Kaydara FBX Binary  \0\x1a\0", 23));
    EXPECT_EQ(u32At(bytes, 23), 7400u);
    // A record ends where its offset says; the list ends with 13 zero bytes.
    const std::uint32_t end = u32At(bytes, 27);
    // The offset counts from the start of the file. The first record starts at 27 and takes 13
    // bytes of fixed header, 1 for the name "A" and 5 for a type byte plus an int32, so it ends at
    // 46.
    EXPECT_EQ(end, 27u + 13u + 1u + 5u);
    EXPECT_EQ(bytes.substr(end, 13), std::string(13, '\0'));
    // Footer: id, padding to 16, zero word, version, 120 zeros, magic.
    const std::size_t tail = bytes.size() - 16 - 120 - 8;
    EXPECT_EQ(tail % 16, 0u);
    EXPECT_EQ(u32At(bytes, tail + 4), 7400u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[end + 13]), 0xfa);
    EXPECT_EQ(static_cast<unsigned char>(bytes.back()), 0x0b);
}

TEST(Fbx_BinaryWriter, reportsUnwritablePath) {
    EXPECT_FALSE(saveFbxBinary("/nonexistent-folder/x.fbx", {Record("A")}));
}

}  // namespace
}  // namespace velkora::fbx
