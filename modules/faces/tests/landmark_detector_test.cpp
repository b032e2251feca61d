/*
 * Drives the two-stage landmark detector with constant networks, so that the expected points can
 * be worked out by hand. Six file contents (network, mean shape and settings for each stage) go
 * into a fixture store or a temporary directory; the detector reads them when it is constructed,
 * and its points are compared with the template scaled and moved into the box. The other tests pin
 * down which check fails first and with what text, what still works when stage 2 is unusable, and
 * how the stage-2 input, a warped crop plus a heat map of the stage-1 points, is built.
 */
#include "velkora/faces/landmark_detector.h"

#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "landmark_fixtures.h"

namespace velkora {
namespace {

using namespace velkora::testing;

// Stage 1 at 32 pixels adds 0.5 to its mean shape; stage 2 at 48 adds 1 to every x.
LandmarkFiles constantFiles() {
    // Offsets are stored as x0, y0, x1, y1 and so on, so stepping by two moves x and leaves y
    // alone. The stages differ in resolution and offset, which makes a swapped file or a skipped
    // stage visible in the points.
    std::vector<float> second(136, 0.0f);
    for (int i = 0; i < 136; i += 2) second[i] = 1.0f;
    return {constantLandmarkStage(std::vector<float>(136, 0.5f), false), meanShapeText(templateAt(32)),
            stageConfigText(32), constantLandmarkStage(second, true), meanShapeText(templateAt(48)),
            stageConfigText(48)};
}

// The store exists only until this function returns, so the detector handed back has to run from
// what its constructor read.
LandmarkDetector detectorFrom(const LandmarkFiles& files) {
    FixtureStore store;
    writeLandmarkFiles(store, files);
    store.pack();
    return LandmarkDetector();
}

// Stage-1 points of a box of side 64 at `corner`: (template / 16 + 0.5) * 2.
cv::Mat stage1Points(cv::Point2f corner) {
    // The 32-pixel template is the 512 one / 16 and the box is twice that size, hence / 8 and 0.5
    // * 2 = 1. A template x of 256 becomes 33 inside the box, and 43 for a corner at x = 10.
    cv::Mat p = templateAt(512) / 8.0 + 1.0;
    p.col(0) += corner.x;
    p.col(1) += corner.y;
    return p;
}

// Turns one row of 68 two-channel points into the 68x2 single-channel layout of the expectations,
// since cv::norm needs matching shapes. The result shares the data of its argument.
cv::Mat asRows(const cv::Mat& points) { return points.reshape(1, 68); }

const cv::Mat kGrey(200, 200, CV_8UC3, cv::Scalar(90, 90, 90));

TEST(LandmarkDetector, RunsBothStagesThroughTheStore) {
    LandmarkDetector detector = detectorFrom(constantFiles());
    cv::Mat points;
    // The first flag stops after stage 1; the second is the pyramidal resize, which detectInSquare
    // insists on.
    detector.detectInSquare(kGrey, cv::Rect(10, 20, 64, 64), points, true, true);
    ASSERT_EQ(points.size(), cv::Size(68, 1));
    ASSERT_EQ(points.type(), CV_32FC2);
    EXPECT_LT(cv::norm(asRows(points), stage1Points({10, 20}), cv::NORM_INF), 1e-4);

    // Stage 2 sees the crop scaled by 48 / 64: one of its pixels is 4/3 crop pixels.
    detector.detectInSquare(kGrey, cv::Rect(10, 20, 64, 64), points, false, true);
    // Stage 2 warps the stage-1 points onto its own mean shape, adds 1 to x there and maps back.
    // The stage-1 offset therefore survives, and the only change is 64 / 48 = 4/3 pixels in x.
    cv::Mat expected = stage1Points({10, 20});
    expected.col(0) += 4.0 / 3.0;
    EXPECT_LT(cv::norm(asRows(points), expected, cv::NORM_INF), 1e-3);
}

TEST(LandmarkDetector, ReadsTheFilesFromPaths) {
    // mkdtemp writes the final name into its argument, so this must be a writable array, and dir
    // may be copied from it only after the call.
    char pattern[] = "/tmp/velkora_landmarks_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const LandmarkFiles f = constantFiles();
    const std::string names[6] = {"s0.bin", "m0.csv", "c0.json", "s1.bin", "m1.csv", "c1.json"};
    const std::string* contents[6] = {&f.stage0, &f.meanShape0, &f.config0, &f.stage1, &f.meanShape1, &f.config1};
    // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before the detector opens the files.
    for (int i = 0; i < 6; ++i) std::ofstream(dir + "/" + names[i], std::ios::binary) << *contents[i];
    LandmarkDetector detector(dir + "/s0.bin", dir + "/m0.csv", dir + "/c0.json", dir + "/s1.bin", dir + "/m1.csv",
                              dir + "/c1.json", false);
    cv::Mat points;
    detector.detectInSquare(kGrey, cv::Rect(0, 0, 64, 64), points, true, true);
    EXPECT_LT(cv::norm(asRows(points), stage1Points({0, 0}), cv::NORM_INF), 1e-4);
    // The text names the read from a path; a bad stage 1 from the store fails in the read from
    // memory instead, so the message also shows which way was taken.
    EXPECT_EQ(checkMessage([&] {
                  LandmarkDetector(dir + "/none.bin", dir + "/m0.csv", dir + "/c0.json", dir + "/s1.bin",
                                   dir + "/m1.csv", dir + "/c1.json", false);
              }),
              "Check failed: net0.read(stagePath0.c_str()) ");
    removeDirectoryRecursive(dir, true);
}

TEST(LandmarkDetector, BrokenSecondStageLeavesTheFirstUsable) {
    struct Case {
        const char* name;
        // Each entry damages one stage-2 file and leaves stage 1 intact. "{}" parses but holds no
        // resolution and "not json" does not parse, yet both must end in the same warning and the
        // same failure.
        void (*spoil)(LandmarkFiles&);
        const char* twoStageFailure;
        const char* warning;
    };
    const Case cases[] = {
        {"network", [](LandmarkFiles& f) { f.stage1 = "junk"; }, "Check failed: !net1.empty() ",
         "The second stage could not be read."},
        {"resolution", [](LandmarkFiles& f) { f.config1 = "{}"; }, "Check failed: resolution1 > 0 ",
         "Resolution of the second stage could not be read."},
        {"settings", [](LandmarkFiles& f) { f.config1 = "not json"; }, "Check failed: resolution1 > 0 ",
         "Resolution of the second stage could not be read."},
        {"mean shape", [](LandmarkFiles& f) { f.meanShape1 = "1 2 x"; }, "Check failed: meanLandmarks1.size() == landmarksSize ",
         "Mean landmarks of the second stage could not be read."},
    };
    for (const Case& c : cases) {
        LandmarkFiles files = constantFiles();
        c.spoil(files);
        // The capture has to exist before the detector, because the warning is logged during
        // construction.
        LogCapture log;
        LandmarkDetector detector = detectorFrom(files);
        EXPECT_EQ(log.count(google::GLOG_WARNING, c.warning), 1) << c.name;
        cv::Mat points;
        detector.detectInSquare(kGrey, cv::Rect(10, 20, 64, 64), points, true, true);
        EXPECT_LT(cv::norm(asRows(points), stage1Points({10, 20}), cv::NORM_INF), 1e-4) << c.name;
        // The failure is put off until both stages are requested from the same detector that has
        // just delivered stage-1 points.
        EXPECT_EQ(checkMessage([&] { detector.detectInSquare(kGrey, cv::Rect(10, 20, 64, 64), points, false, true); }),
                  c.twoStageFailure)
            << c.name;
    }
}

TEST(LandmarkDetector, FirstStageFailuresAndMissingFilesThrow) {
    LandmarkFiles broken = constantFiles();
    broken.stage0 = "junk";
    EXPECT_EQ(checkMessage([&] { detectorFrom(broken); }),
              "Check failed: net0.read(stageContent0.c_str(), stageContent0.size()) ");
    // Here the key is present but its value is not positive; stage 1 has no fallback, so
    // construction itself fails.
    LandmarkFiles noResolution = constantFiles();
    noResolution.config0 = "{\"resolution\": 0}";
    EXPECT_EQ(checkMessage([&] { detectorFrom(noResolution); }), "Check failed: resolution > 0 ");

    FixtureStore store;
    LandmarkFiles files = constantFiles();
    writeLandmarkFiles(store, files);
    store.pack();
    // The stage-2 mean shape is missing altogether: that fails even though stage 2 is optional.
    EXPECT_THROW(LandmarkDetector("face_analysis/danv2_stage1r.bin", "face_analysis/danv2_mean_shape1.csv",
                                  "face_analysis/danv2_config1.json", "face_analysis/danv2_stage2r.bin",
                                  "face_analysis/missing.csv", "face_analysis/danv2_config2.json", true),
                 CheckFailure);
}

TEST(LandmarkDetector, ReadStageResolution) {
    struct Case {
        const char* text;
        int resolution;
        const char* failure;
    };
    // Must outlive the table below, which keeps only a pointer to its characters.
    const std::string tooDeep(1003, '[');  // past the JSON library's nesting limit
    const Case cases[] = {
        {"// comment\n{\"resolution\": 96}", 96, ""},
        {tooDeep.c_str(), 0, "Check failed: reader.parse(in, root) Exceeded stackLimit"},
        {"{\"size\": 96}", 0, "Check failed: resolution > 0 "},
        {"{\"resolution\": \"96\"}", 0, "Check failed: resolution > 0 "},
        {"[96]", 0, "Check failed: resolution > 0 "},
        {"{\"resolution\": ", 0, "Check failed: reader.parse(in, root) * Line 1, Column 16"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        // A failing read throws before the assignment, so got stays 0 in those cases.
        int got = 0;
        const std::string message = checkMessage([&] { got = readStageResolution(in); });
        EXPECT_EQ(got, c.resolution) << c.text;
        const std::string expected = c.failure;
        // Only the beginning is compared, since parser messages carry more text. An empty
        // expectation matches everything, so for the valid input the value check above decides.
        // The truncated text has 15 characters, which is why its error is at column 16.
        EXPECT_EQ(message.substr(0, expected.size()), expected) << c.text << " gave " << message;
    }
    EXPECT_EQ(checkMessage([] { readStageResolution(std::string("/nonexistent/c.json")); }),
              "Check failed: fin.is_open() /nonexistent/c.json");
}

TEST(LandmarkDetector, ChecksInTheirOrder) {
    LandmarkDetector detector = detectorFrom(constantFiles());
    const cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    struct Case {
        cv::Mat image;
        cv::Rect box;
        bool pyramidal;
        const char* failure;
    };
    // Each row mends what the row before failed on but keeps later faults, so the reported text
    // proves the order: empty image, type, square box, box inside the image, pyramidal resize. In
    // the fourth row 441 + 200 = 641 exceeds the width of 640 by one pixel.
    const Case cases[] = {
        {cv::Mat(), {0, 0, 200, 201}, false, "Check failed: !inputImage.empty() "},
        {cv::Mat(480, 640, CV_8UC1), {0, 0, 200, 201}, false, "Check failed: inputImage.type() == CV_8UC3 "},
        {photo, {0, 0, 200, 201}, false, "Check failed: faceRect.width == faceRect.height 200 201"},
        {photo, {441, 0, 200, 200}, false,
         "Check failed: faceRect == (faceRect & cv::Rect(0,0,inputImage.cols,inputImage.rows)) [200 x 200 from (441, 0)]"},
        {photo, {0, 0, 200, 200}, false, "Check failed: usePyramidalResize == true "},
    };
    for (const Case& c : cases) {
        cv::Mat points;
        EXPECT_EQ(checkMessage([&] { detector.detectInSquare(c.image, c.box, points, true, c.pyramidal); }), c.failure);
    }
    cv::Mat points;
    EXPECT_EQ(checkMessage([&] { detector.detect(cv::Mat(), {0, 0, 64, 64}, points, true, true, true, true); }),
              "Check failed: !inputImage.empty() ");
}

TEST(LandmarkDetector, PaddingTakesBoxesThatLeaveTheImage) {
    LandmarkDetector detector = detectorFrom(constantFiles());
    const cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    // One pixel past the right edge (pad 1) and 50 pixels past the top-left corner (pad 50).
    for (const cv::Rect box : {cv::Rect(441, 0, 200, 200), cv::Rect(-50, -50, 300, 300), cv::Rect(100, 100, 64, 64)}) {
        cv::Mat points;
        detector.detectWithPadding(photo, box, points, true, true, true);
        // The points must come back in photo coordinates, with no trace of the padding. For a box
        // of 200 the scale is 200 / 32 = 6.25, so the stage-1 offset of 0.5 becomes 3.125 pixels.
        cv::Mat expected = (templateAt(32) + 0.5) * (box.width / 32.0);
        expected.col(0) += box.x;
        expected.col(1) += box.y;
        EXPECT_LT(cv::norm(asRows(points), expected, cv::NORM_INF), 1e-3) << box;
    }
    cv::Mat points;
    // The box that worked above fails once the middle flag is off.
    EXPECT_THROW(detector.detectWithPadding(photo, cv::Rect(441, 0, 200, 200), points, true, false, true), CheckFailure);
}

TEST(LandmarkDetector, HeatMapFallsWithTheDistanceToTheNearestPoint) {
    cv::Mat heat(6, 8, CV_32F);
    const cv::Point2f points[] = {{1, 1}, {7, 5}};
    // The value is 1 / (1 + distance to the nearest point): 3 pixels give 1/4. Points are (x, y)
    // while at() takes (row, column), so the point (7, 5) is read at (5, 7).
    computeLandmarkHeatMap(heat, points, 2);
    EXPECT_EQ(heat.at<float>(1, 1), 1.0f);
    EXPECT_EQ(heat.at<float>(1, 4), 0.25f);  // three pixels along the row
    EXPECT_EQ(heat.at<float>(5, 7), 1.0f);
    EXPECT_FLOAT_EQ(heat.at<float>(5, 4), 0.25f);  // nearer the second point
}

TEST(LandmarkDetector, HeatMapAgreesWithTheLibraryDistanceTransform) {
    // On whole-pixel points the exact Euclidean distance transform gives the same distances.
    cv::RNG rng(3);
    // The transform measures the distance to the nearest zero pixel, so the mask is 1 everywhere
    // except at the points. Two points on one pixel do no harm.
    std::vector<cv::Point2f> points;
    cv::Mat notPoint(64, 77, CV_8U, cv::Scalar(1));  // 77: eight-pixel steps and a tail
    for (int i = 0; i < 68; ++i) {
        const cv::Point p(rng.uniform(0, 77), rng.uniform(0, 64));
        points.emplace_back(float(p.x), float(p.y));
        notPoint.at<uchar>(p) = 0;
    }
    cv::Mat heat(64, 77, CV_32F), distance;
    computeLandmarkHeatMap(heat, points.data(), 68);
    cv::distanceTransform(notPoint, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    const cv::Mat expected = 1.0 / (distance + 1.0);
    EXPECT_LT(cv::norm(heat, expected, cv::NORM_INF), 1e-5);
}

TEST(LandmarkDetector, SecondStageInputKeepsTheTrainedBorder) {
    // Stage-1 points twice the mean shape: the crop is halved and the frame shows
    // more than the crop, so the border appears on the right and at the bottom.
    const cv::Mat mean = templateAt(48);
    const cv::Mat crop(40, 40, CV_8UC3, cv::Scalar(200, 200, 200));
    cv::Mat roi, heat, M;
    // With a scale of 0.5 the 40-pixel crop fills only the top-left 20x20 of the 48x48 frame: (5,
    // 5) shows the crop and (40, 40) the border, which is (1, 0, 0) and not plain black.
    prepareSecondStageInput(crop, mean * 2.0, mean, 48, roi, heat, M, 1);
    ASSERT_EQ(roi.size(), cv::Size(48, 48));
    EXPECT_LT(cv::norm(M, cv::Mat(cv::Matx23d(0.5, 0, 0, 0, 0.5, 0)), cv::NORM_INF), 1e-9);
    EXPECT_EQ(roi.at<cv::Vec3b>(5, 5), cv::Vec3b(200, 200, 200));
    EXPECT_EQ(roi.at<cv::Vec3b>(40, 40), cv::Vec3b(1, 0, 0));
    ASSERT_EQ(heat.size(), cv::Size(48, 48));
    ASSERT_EQ(heat.type(), CV_32F);
    double maxValue;
    cv::minMaxLoc(heat, nullptr, &maxValue);
    EXPECT_LE(maxValue, 1.0);
    // The heat map lies in the warped frame, where the doubled points fall back on the mean shape.
    // Rounding to a pixel leaves a small distance, so the peak is below 1; above 0.6 means the
    // point is within about 0.67 pixels.
    EXPECT_GT(heat.at<float>(cvRound(mean.at<float>(8, 1)), cvRound(mean.at<float>(8, 0))), 0.6f);
}

}  // namespace
}  // namespace velkora
