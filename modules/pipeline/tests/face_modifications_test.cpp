#include "velkora/pipeline/face_modifications.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "stage_test_support.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/inference/engine_graph_builders.h"
#include "velkora/resources/testing/memory_store.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::LogCapture;

TEST(Pipeline_SmileScore, EachTermReadsItsLandmark) {
    // The table as written down for the smile score: landmark, x and y coefficients.
    const struct {
        int landmark;
        double a, b;
    } table[] = {
        {0, 0.00350761, 0.00619413},    {36, 0.0150702, 0.00288968},   {39, 0.00505614, 0.0076622},
        {27, 0.000808374, 0.0139511},   {42, -0.00634983, 0.0112759},  {45, -0.015689, 0.00871692},
        {16, 0.000830632, 0.00289843},  {31, 0.00274232, 0.00786749},  {35, -0.00255815, 0.00868294},
        {8, 0.00212107, 0.00461419},    {48, -0.0158954, -0.0268984},  {49, -0.00779138, -0.00730228},
        {50, -0.00208337, 0.0018334},   {51, 2.87794e-05, 0.00139388}, {52, 0.00256056, 0.0022287},
        {53, 0.00781253, -0.00664495},  {54, 0.0163502, -0.0244691},   {55, 0.0110223, -0.00169213},
        {56, 0.00441743, 0.00710875},   {57, 0.00113966, 0.00829258},  {58, -0.00215259, 0.00619277},
        {59, -0.00906683, -0.0048478},  {60, -0.0174811, -0.0215343},  {61, -0.00211841, -0.00958141},
        {62, 0.000207518, -0.00793759}, {63, 0.00247675, -0.00909706}, {64, 0.0182148, -0.0199399},
        {65, 0.00404646, 0.0137368},    {66, 0.000687747, 0.0145362},  {67, -0.00269699, 0.0128999},
    };
    const float bias = float(3.91809e-06);
    cv::Mat zero(68, 1, CV_32FC2, cv::Scalar::all(0));
    EXPECT_FLOAT_EQ(smileScore(zero), bias);
    std::vector<bool> used(68, false);
    for (const auto& t : table) {
        SCOPED_TRACE(t.landmark);
        used[t.landmark] = true;
        cv::Mat points = zero.clone();
        points.at<cv::Point2f>(t.landmark) = {100.f, 0.f};
        EXPECT_FLOAT_EQ(smileScore(points), bias + float(t.a) * 100.f);
        points.at<cv::Point2f>(t.landmark) = {0.f, 100.f};
        EXPECT_FLOAT_EQ(smileScore(points), bias + float(t.b) * 100.f);
    }
    // Landmarks outside the table do not count.
    for (int i = 0; i < 68; ++i) {
        if (used[i]) continue;
        cv::Mat points = zero.clone();
        points.at<cv::Point2f>(i) = {100.f, 100.f};
        EXPECT_FLOAT_EQ(smileScore(points), bias) << i;
    }
}

TEST(Pipeline_SmileScore, DetectionIsAboveTheThreshold) {
    cv::Mat points(68, 1, CV_32FC2, cv::Scalar::all(0));
    points.at<cv::Point2f>(54) = {100.f, 0.f};
    const float score = smileScore(points);
    LogCapture log;
    EXPECT_FALSE(computeSmileScore(points, score));  // equal is not above
    EXPECT_TRUE(computeSmileScore(points, std::nextafter(score, 0.f)));
    EXPECT_EQ(log.countPrefix(google::GLOG_INFO, "Smile value : "), 2);
    EXPECT_NE(checkMessage([] { smileScore(cv::Mat(68, 2, CV_32F, cv::Scalar(0))); }), "");
    EXPECT_NE(checkMessage([] { smileScore(cv::Mat(67, 1, CV_32FC2, cv::Scalar::all(0))); }), "");
}

TEST(Pipeline_FaceEditFrame, TemplateAndBlendWeights) {
    const cv::Mat t = faceEditTemplate();
    ASSERT_EQ(t.size(), landmarksSize);
    // Point 8 of the canonical template is (256.238, 322.037).
    EXPECT_FLOAT_EQ(t.at<float>(8, 0), (256.238f - 256.f) * 1.8f + 256.f);
    EXPECT_FLOAT_EQ(t.at<float>(8, 1), (322.037f - 256.f) * 1.8f + 366.f);

    const cv::Mat w = faceEditBlendWeights();
    ASSERT_EQ(w.size(), cv::Size(512, 512));
    ASSERT_EQ(w.type(), CV_32FC1);
    const struct {
        int row, col;
        float weight;
    } cases[] = {{0, 0, 1.f},        {511, 300, 1.f},    {8, 200, 1.f},     {9, 200, 0.875f}, {200, 502, 0.875f},
                 {15, 100, 0.125f},  {16, 100, 0.001f},  {256, 256, 0.001f}, {12, 12, 0.5f},   {40, 12, 0.5f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(w.at<float>(c.row, c.col), c.weight) << c.row << ", " << c.col;
}

using testing::classifierNetwork;

// Removals painting one colour: biases whose tanh gives the colour (B, G, R), planes in red, green, blue order.
std::vector<float> colourBiases(cv::Vec3b bgr) {
    std::vector<float> planes;
    for (int c : {2, 1, 0}) planes.push_back(std::atanh(float(bgr[c]) / 127.5f - 1.f));
    return planes;
}

std::string painter(TwoResolutionShape shape, cv::Vec3b bgr) {
    NetworkBuilder b = constantEngineNetwork({{shape == TwoResolutionShape::Smile ? size_t(58) : size_t(53), colourBiases(bgr)}});
    buildTwoResolution(b, shape);
    return b.bytes();
}

struct EditNetworks {
    float glassesScore = -0.5f;  // negative: detected
    float stubbleScore = -0.5f;
    float checkScore = 0.5f;  // positive: removal accepted
};

void putNetworks(testing::MemoryStore& store, const EditNetworks& n) {
    store.put("deep_learning/glasses_detection_net.bin", classifierNetwork(3, n.glassesScore));
    store.put("deep_learning/beard_classify_net.bin", classifierNetwork(3, n.stubbleScore));
    store.put("deep_learning/glasses_check_net.bin", classifierNetwork(6, n.checkScore));
    store.put("deep_learning/smile_removal_net.bin", painter(TwoResolutionShape::Smile, {60, 90, 200}));
    store.put("deep_learning/glasses_removal_net.bin", painter(TwoResolutionShape::Removal, {200, 60, 90}));
    store.put("deep_learning/beard_removal_net.bin", painter(TwoResolutionShape::Removal, {90, 200, 60}));
}

// The canonical landmarks of the 512 x 512 face image; smiling lifts and widens the mouth corners.
cv::Mat faceLandmarks(bool smiling) {
    cv::Mat points = getCanonicalLandmarks({512, 512}).reshape(2, 68).clone();
    if (smiling)
        for (const auto& [index, side] : {std::pair{48, -1.f}, {60, -1.f}, {54, 1.f}, {64, 1.f}})
            points.at<cv::Point2f>(index) += cv::Point2f(6.f * side, -8.f);
    return points;
}

cv::Mat faceImage() {
    cv::Mat image(512, 512, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(image, cv::RNG::UNIFORM, 30, 220);
    cv::GaussianBlur(image, image, cv::Size(0, 0), 2.0);
    return image;
}

// Pixels of the face image that the edit frame's warp back can reach.
cv::Mat editFrameReach(const cv::Mat& landmarks) {
    const cv::Mat M = estimateRigidTransform2d(landmarks, faceEditTemplate(), false);
    cv::Mat reach;
    cv::warpAffine(cv::Mat(512, 512, CV_8UC1, cv::Scalar(255)), reach, M, cv::Size(512, 512),
                   cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::dilate(reach, reach, cv::Mat(), cv::Point(-1, -1), 3);
    return reach;
}

struct EditResult {
    cv::Mat image;
    bool smile, glasses, stubble;
    std::string log;
};

EditResult edit(bool smile, bool glasses, bool stubble, bool smiling, const EditNetworks& networks) {
    testing::MemoryStore store;
    putNetworks(store, networks);
    EditResult r{faceImage(), smile, glasses, stubble, ""};
    LogCapture log;
    processFaceModifications(r.image, faceLandmarks(smiling), r.smile, r.glasses, r.stubble);
    r.log = log.all();
    return r;
}

bool logged(const EditResult& r, const std::string& line) { return r.log.find(line + "\n") != std::string::npos; }

TEST(Pipeline_ProcessFaceModifications, DetectsRemovesAndReports) {
    EditNetworks none;
    none.glassesScore = 0.f;  // a score of exactly 0 is no detection
    none.stubbleScore = 0.5f;
    EditNetworks rejected;
    rejected.checkScore = -0.5f;
    const struct {
        const char* what;
        bool smile, glasses, stubble, smiling;
        EditNetworks networks;
        bool smileOut, glassesOut, stubbleOut;
    } cases[] = {
        {"nothing asked", false, false, false, true, {}, false, false, false},
        {"neutral face", true, false, false, false, {}, false, false, false},
        {"smile", true, false, false, true, {}, true, false, false},
        {"no glasses, no stubble", false, true, true, true, none, false, false, false},
        {"glasses rejected", false, true, false, true, rejected, false, false, false},
        {"glasses", false, true, false, true, {}, false, true, false},
        {"stubble", false, false, true, true, {}, false, false, true},
        {"all three", true, true, true, true, {}, true, true, true},
        {"all three, glasses rejected", true, true, true, true, rejected, true, false, true},
    };
    const cv::Mat original = faceImage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const EditResult r = edit(c.smile, c.glasses, c.stubble, c.smiling, c.networks);
        EXPECT_EQ(r.smile, c.smileOut);
        EXPECT_EQ(r.glasses, c.glassesOut);
        EXPECT_EQ(r.stubble, c.stubbleOut);
        EXPECT_EQ(logged(r, "Smile was removed!"), c.smileOut);
        EXPECT_EQ(logged(r, "Glasses were removed!"), c.glassesOut);
        EXPECT_EQ(logged(r, "Stubble was removed!"), c.stubbleOut);
        if (c.glasses) {
            EXPECT_NE(r.log.find("Glasses value : "), std::string::npos);
        }
        const bool edited = c.smileOut || c.glassesOut || c.stubbleOut;
        if (!edited) {
            EXPECT_EQ(cv::norm(r.image, original, cv::NORM_INF), 0);  // bit for bit
            continue;
        }
        const cv::Mat differs = r.image != original;
        cv::Mat changed;
        cv::reduce(differs.reshape(1, 512 * 512), changed, 1, cv::REDUCE_MAX);
        changed = changed.reshape(1, 512);
        EXPECT_EQ(cv::countNonZero(changed & ~editFrameReach(faceLandmarks(c.smiling))), 0);
        EXPECT_GT(cv::countNonZero(changed), 100 * 100);
    }
}

TEST(Pipeline_ProcessFaceModifications, RejectedGlassesLeaveTheSmileEditAlone) {
    EditNetworks rejected;
    rejected.checkScore = -0.5f;
    const EditResult smileOnly = edit(true, false, false, true, {});
    const EditResult smileAndRejected = edit(true, true, false, true, rejected);
    const EditResult smileAndGlasses = edit(true, true, false, true, {});
    EXPECT_EQ(cv::norm(smileAndRejected.image, smileOnly.image, cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(smileAndGlasses.image, smileOnly.image, cv::NORM_INF), 0);
}

TEST(Pipeline_ProcessFaceModifications, NeedsOnlyTheNetworksOfDetectedEdits) {
    // An empty store: neither the neutral smile nor the unrequested edits read a network.
    testing::MemoryStore store;
    cv::Mat image = faceImage();
    bool smile = true, glasses = false, stubble = false;
    processFaceModifications(image, faceLandmarks(false), smile, glasses, stubble);
    EXPECT_FALSE(smile);
    // A requested edit whose network is missing fails.
    glasses = true;
    EXPECT_NE(checkMessage([&] { processFaceModifications(image, faceLandmarks(false), smile, glasses, stubble); })
                  .find("deep_learning/glasses_detection_net.bin"),
              std::string::npos);
    // Landmarks of another type.
    glasses = true;
    EXPECT_NE(checkMessage([&] {
                  processFaceModifications(image, getCanonicalLandmarks({512, 512}), smile, glasses, stubble);
              }),
              "");
}

TEST(Pipeline_AcceptGlassesRemoval, ImagesSmallerThanTheEyeRectangleAreSkipped) {
    testing::MemoryStore store;
    store.put("deep_learning/glasses_check_net.bin", classifierNetwork(6, 0.5f));
    const struct {
        cv::Size before, after;
        bool accepted;
    } cases[] = {{{512, 512}, {512, 512}, true},
                 {{392, 340}, {392, 340}, true},
                 {{391, 340}, {391, 340}, false},
                 {{392, 339}, {392, 339}, false},
                 {{512, 512}, {256, 256}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        LogCapture log;
        const cv::Mat before(c.before, CV_8UC3, cv::Scalar::all(100)), after(c.after, CV_8UC3, cv::Scalar::all(120));
        EXPECT_EQ(acceptGlassesRemoval(before, after), c.accepted);
        EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, "The glasses check reads images of at least 392 x 340"),
                  c.accepted ? 0 : 1)
            << log.all();
    }
}

}  // namespace
}  // namespace velkora
