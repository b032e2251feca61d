/*
 * Saves blendshape sets into a scratch folder and loads them again, checking the stored size, the
 * threshold that zeroes small offsets and the inputs that are refused. The loader is told the
 * vertex count and the names by its caller, and compares each file's size with 12 bytes per
 * vertex. Refusals are read through checkMessage as the text of the failed check, so the expected
 * strings must follow the checked expressions word for word.
 */
#include "velkora/io/blendshapes_io.h"

#include <gtest/gtest.h>

#include "velkora/io/testing/io_test_utils.h"
#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

using testing::checkMessage;

class BlendshapesIo : public testing::ScratchDir {};

TEST_F(BlendshapesIo, RoundTripsWithTwelveBytesPerVertexAndTheThreshold) {
    const float t = 0.0001f;
    const std::vector<std::string> names = {"smile", "blink"};
    // The first target's offsets have lengths t / 2, 2t and about 3.7, so only its first one falls
    // below t and comes back as zero.
    const std::vector<std::vector<cv::Point3f>> targets = {
        {{t / 2, 0.f, 0.f}, {0.f, 2 * t, 0.f}, {1.f, 2.f, 3.f}},
        {{0.f, 0.f, t}, {0.f, 0.f, 0.f}, {-1.f, 0.5f, 0.f}},
    };
    const std::string folder = path("deep/er/set");  // parents are created
    saveBlendshapes(folder, names, targets, t);
    EXPECT_EQ(filesize((folder + "/smile.bin").c_str()), 36);

    std::vector<std::vector<cv::Point3f>> back;
    EXPECT_TRUE(loadBlendshapes(folder, 3, names, back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0][0], cv::Point3f(0.f, 0.f, 0.f));  // below the threshold
    EXPECT_EQ(back[0][1], targets[0][1]);               // above it
    EXPECT_EQ(back[0][2], targets[0][2]);
    EXPECT_EQ(back[1], targets[1]);                     // a length equal to it stays
}

TEST_F(BlendshapesIo, RefusesWrongSizesNamesAndFolders) {
    saveBlendshapes(path("set"), {"a"}, {{{1.f, 2.f, 3.f}, {4.f, 5.f, 6.f}}}, 0.f);
    // Two vertices take 2 * 12 = 24 bytes, so this file is one byte short.
    testing::writeBytes(path("set/short.bin"), std::string(23, '\0'));
    std::vector<std::vector<cv::Point3f>> out;
    EXPECT_EQ(checkMessage([&] { loadBlendshapes(path("set"), 2, {"short"}, out); }),
              "Check failed: filesize(path.c_str()) == expectedFileSize (23 vs. 24) " + path("set/short.bin"));
    EXPECT_EQ(checkMessage([&] { loadBlendshapes(path("none"), 2, {"a"}, out); }),
              "Check failed: doesDirectoryExist(inputBlendshapesDirPath) ");
    // The folder exists and the save gets one target for its one name, so the name itself is what
    // gets refused on both sides.
    for (const char* name : {"", "..", ".", "a/b", "..\\x", "/abs"}) {
        EXPECT_NE(checkMessage([&] { loadBlendshapes(path("set"), 2, {name}, out); }).find("invalid blendshape name"),
                  std::string::npos)
            << name;
        EXPECT_NE(checkMessage([&] { saveBlendshapes(path("set"), {name}, {{}}, 0.f); })
                      .find("invalid blendshape name"),
                  std::string::npos)
            << name;
    }
    EXPECT_NE(checkMessage([&] { saveBlendshapes(path("set"), {"a", "b"}, {{}}, 0.f); })
                  .find("targetVertices.size() == blendshapesNames.size() (1 vs. 2)"),
              std::string::npos);
    // None of the refused loads has left a target behind.
    EXPECT_TRUE(out.empty());
}

TEST_F(BlendshapesIo, EmptySetOnlyWarns) {
    testing::LogCapture log;
    saveBlendshapes(path("empty"), {}, {}, 0.f);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Tried save empty blendshapes set!"), 1);
    // The empty set is turned away before the folder is created.
    EXPECT_FALSE(doesDirectoryExist(path("empty")));
}

}  // namespace
}  // namespace velkora
