/*
 * Exercises file-backed and in-memory resources and the image decoding built on them. File tests
 * write real bytes into a scratch folder; in-memory ones pass the bytes and the good flag to the
 * constructor. Refusals are expected as CheckFailure, which failedCheckText turns into text so
 * that a test can match its beginning and look for the path or name inside.
 */
#include "velkora/resources/resource.h"

#include <gtest/gtest.h>

#include <functional>

#include <opencv2/imgcodecs.hpp>

#include "test_support.h"
#include "velkora/core/check.h"
#include "velkora/resources/decode_image_resource.h"

namespace velkora {
namespace {

using testing::TempDir;

// Only CheckFailure is caught; another exception escapes and fails the test. A call that throws
// nothing yields "no failure", which lacks the expected "Check failed: " prefix, so the assertions
// on the text catch that too.
std::string failedCheckText(const std::function<void()>& call) {
    try {
        call();
    } catch (const CheckFailure& e) {
        return e.message();
    }
    return "no failure";
}

TEST(Resources_ResourceFilesystem, readsWholeFileAgainAndLeavesStreamAtEnd) {
    TempDir dir;
    // The length 5 keeps the zero byte and the "cd" after it; from the bare literal the string
    // would end at "ab".
    const std::string bytes = std::string("ab\0cd", 5) + testing::pseudoRandomBytes(70000, 1);
    testing::writeFile(dir / "f.bin", bytes);
    ResourceFilesystem resource(dir / "f.bin");
    ASSERT_TRUE(resource.good());
    EXPECT_EQ(resource.read(), bytes);
    EXPECT_EQ(resource.read(), bytes);
    EXPECT_EQ(resource.stream().peek(), std::char_traits<char>::eof());
}

TEST(Resources_ResourceFilesystem, emptyFileIsGoodAndEmpty) {
    TempDir dir;
    testing::writeFile(dir / "empty", "");
    ResourceFilesystem resource(dir / "empty");
    ASSERT_TRUE(resource.good());
    EXPECT_EQ(resource.read(), "");
}

TEST(Resources_ResourceFilesystem, missingFileOrFolderIsNotGoodAndReadFailsNamingPath) {
    TempDir dir;
    for (const std::string& path : {dir / "missing", dir.path()}) {
        ResourceFilesystem resource(path);
        EXPECT_FALSE(resource.good()) << path;
        const std::string text = failedCheckText([&] { resource.read(); });
        // With start position 0, rfind can match only at the beginning, so this is a prefix test.
        EXPECT_EQ(text.rfind("Check failed: stream.good() ", 0), 0u) << text;
        EXPECT_NE(text.find("Could not open file for reading, file: " + path), std::string::npos) << text;
        EXPECT_EQ(failedCheckText([&] { resource.stream(); }), text);
    }
}

TEST(Resources_ResourceInMemory, readMovesBytesOutAndStreamKeepsItsCopy) {
    ResourceInMemory readFirst(std::string("payload"), true);
    EXPECT_EQ(readFirst.read(), "payload");
    EXPECT_EQ(readFirst.read(), "");
    EXPECT_TRUE(readFirst.good());
    EXPECT_EQ(readFirst.stream().peek(), std::char_traits<char>::eof());

    ResourceInMemory streamFirst(std::vector<std::uint8_t>{'a', 'b', 'c', 0, 'd'}, true);
    std::istream& s = streamFirst.stream();
    EXPECT_EQ(s.get(), 'a');
    EXPECT_EQ(&streamFirst.stream(), &s);
    EXPECT_EQ(streamFirst.stream().get(), 'b');  // position carries over
    // Two bytes were already taken through the stream, yet read() returns all five: the stream's
    // position does not affect it.
    EXPECT_EQ(streamFirst.read(), std::string("abc\0d", 5));
}

TEST(Resources_ResourceInMemory, notGoodFailsReadAndStream) {
    ResourceInMemory resource(std::string("x"), false);
    EXPECT_FALSE(resource.good());
    for (const auto& call : std::vector<std::function<void()>>{[&] { resource.read(); },
                                                               [&] { resource.stream(); }}) {
        const std::string text = failedCheckText(call);
        EXPECT_EQ(text.rfind("Check failed: good() ", 0), 0u) << text;
        EXPECT_NE(text.find("Could not read resource"), std::string::npos) << text;
    }
}

TEST(Resources_DecodeImageResource, keepsAlphaAndRefusesWhatIsNoImageNamingIt) {
    // Alpha 128 is neither 0 nor 255, so a decoder that dropped it would fail the type check and
    // one that made it opaque would differ by 127.
    cv::Mat rgba(3, 5, CV_8UC4, cv::Scalar(10, 20, 30, 128));
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(cv::imencode(".png", rgba, png));
    ResourceInMemory image(png, true);
    const cv::Mat decoded = decodeImageResource(image);
    ASSERT_EQ(decoded.type(), CV_8UC4);
    EXPECT_EQ(cv::norm(decoded, rgba, cv::NORM_INF), 0.0);
    EXPECT_EQ(image.read(), "");  // the bytes were taken

    // A cut PNG as well as bytes that are no image, and no bytes at all.
    const std::string cut(png.begin(), png.begin() + long(png.size() / 2));
    for (const std::string& bytes : {std::string("not an image at all"), cut, std::string()}) {
        ResourceInMemory broken(bytes, true);
        broken.name = "haircuts\\bob\\texture.png";
        const std::string text = failedCheckText([&] { decodeImageResource(broken); });
        // Just the common prefix is compared, so the three inputs may fail on different
        // conditions.
        EXPECT_EQ(text.rfind("Check failed: ", 0), 0u) << text;
        EXPECT_NE(text.find("haircuts\\bob\\texture.png"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace velkora
