// The networks converted from face-api against face-api itself on its sample photos,
// at the source's input sizes, and the SSD's anchor rules against the anchors the
// trained network carries.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_api_judge.h"
#include "face_api_networks.h"
#include "velkora/core/testing/outside_judge.h"
#include "velkora/dnn/extended_layers.h"
#include "velkora/dnn/net_builders.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/fastops/fast_ops_scope.h"
#include "velkora/io/testing/io_test_utils.h"

namespace velkora::demo {
namespace {

// Compares our computed anchors with those stored in the trained weights, coordinate by coordinate
// and in the same order. The 5118 are 32 * 32 * 3 + (256 + 64 + 16 + 4 + 1) * 6, that is 3072 +
// 2046.
TEST(DemoResources_FaceApiConversion, AnchorRulesGiveTheTrainedAnchors) {
    const TfjsTensor& trained = faceApiDetectorWeights().at("Output/extra_dim", {1, 5118, 4});
    const std::vector<cv::Vec4f> anchors = ssdAnchors(512);
    // Fatal, because the loop below uses the index of our anchors to read the trained values.
    ASSERT_EQ(anchors.size(), 5118u);
    double largest = 0;
    for (std::size_t i = 0; i < anchors.size(); ++i)
        for (int k = 0; k < 4; ++k)
            largest = std::max(largest, double(std::fabs(anchors[i][k] - trained.values[4 * i + k])));
    EXPECT_LT(largest, 1e-4);
    // At 300 the feature maps are 19, 10, 5, 3, 2 and 1 wide, the anchors as large in pixels.
    const std::vector<cv::Vec4f> small = ssdAnchors(300);
    // 1083 + 139 * 6 = 1917 anchors: three for each cell of the widest map, six for each cell of
    // the others.
    ASSERT_EQ(small.size(), std::size_t(19 * 19 * 3 + (100 + 25 + 9 + 4 + 1) * 6));
    // Anchors are fractions of the input's side, so each is multiplied by its own side before the
    // extents are compared in pixels.
    EXPECT_NEAR((small[0][2] - small[0][0]) * 300.0, (anchors[0][2] - anchors[0][0]) * 512.0, 1e-3);
    // The middle of the first cell of a map 19 cells wide lies at half a cell, 0.5 / 19 of the
    // input.
    EXPECT_NEAR((small[0][0] + small[0][2]) * 0.5, 0.5 / 19, 1e-6);
}

// Our network of `bytes` on one input blob; the named output (default: the last).
cv::Mat forward(const std::string& bytes, const char* input, const cv::Mat& blob, const std::string& output = "") {
    // The net is local to the call, so the answer is cloned to own its memory after the net is
    // gone. Reading the network anew each time also keeps one call's state out of the next.
    cv::dnn::Net net = readNetBytes(bytes);
    net.setInput(blob, input);
    return output.empty() ? net.forward().clone() : net.forward(output).clone();
}

// Channels are not swapped here: the network sees them in the order the caller's image has, which
// is why the age and gender inputs are converted to RGB beforehand.
cv::Mat unitBlob(const cv::Mat& image) { return cv::dnn::blobFromImage(normalizeImage(image)); }

// A sample photo scaled to fit 512 x 512 and padded with black at the right and bottom,
// as the source pads its detector's input.
cv::Mat fitted512(const cv::Mat& photo) {
    // The longer side becomes 512, so the scaled photo always fits: 1024 x 768 gives s = 0.5 and
    // 512 x 384, with 128 black rows below. Smaller photos are enlarged.
    const double s = 512.0 / std::max(photo.cols, photo.rows);
    cv::Mat scaled, out(512, 512, CV_8UC3, cv::Scalar::all(0));
    cv::resize(photo, scaled, cv::Size(int(std::lround(photo.cols * s)), int(std::lround(photo.rows * s))), 0, 0,
               cv::INTER_AREA);
    // Writes into the canvas only while size and type match the region; with another type copyTo
    // would allocate a new image and leave the canvas black. The photo must therefore be 8-bit
    // with three channels.
    scaled.copyTo(out(cv::Rect(0, 0, scaled.cols, scaled.rows)));
    return out;
}

// The square about a box, resized to 112 x 112 (black outside the image).
cv::Mat faceCrop(const cv::Mat& image, const cv::Rect2f& box) {
    // The longer side sets the square and the box's centre is kept. A 40 x 56 box at (100, 200)
    // gives side 56, k = 2 and corner (92, 200), so (92, 200) lands on (0, 0) and (148, 256) on
    // (112, 112). The box must not be empty, as k divides by its side.
    const float side = std::max(box.width, box.height), k = 112.0f / side;
    const cv::Point2f corner(box.x + box.width * 0.5f - side * 0.5f, box.y + box.height * 0.5f - side * 0.5f);
    const cv::Matx23f M(k, 0, -corner.x * k, 0, k, -corner.y * k);
    cv::Mat crop;
    cv::warpAffine(image, crop, M, cv::Size(112, 112), cv::INTER_AREA, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return crop;
}

// Runs from 0 for boxes apart to 1 for equal ones: two 2 x 2 boxes shifted by 1 share 2 of 6, a
// third. Two empty boxes would give 0 / 0.
double iou(const cv::Rect2f& a, const cv::Rect2f& b) {
    const float inter = (a & b).area();
    return inter / (a.area() + b.area() - inter);
}

// The scheme correction folded into the last inner product: each coordinate moved by
// its constant plus each slope times its measure of the uncorrected answer, both
// measures taken of the same plain answer (not of one another's corrected one).
TEST(DemoResources_FaceApiConversion, CorrectionMovesEachPointByItsConstantAndSlopesTimesTheirMeasures) {
    registerExtendedLayers();
    const cv::Mat photo = cv::imread(joinPath(faceApiPackageFolder(), "demo", "sample1.jpg"));
    ASSERT_FALSE(photo.empty());
    cv::Mat crop;
    // The middle half of the width, as a square from the top edge: a photo 1000 wide gives x 250
    // to 750 and y 0 to 500. The photo must be at least half as high as it is wide.
    cv::resize(photo(cv::Rect(photo.cols / 4, 0, photo.cols / 2, photo.cols / 2)), crop, cv::Size(112, 112), 0, 0,
               cv::INTER_AREA);
    // 136 is 68 points times two, with point i's x at 2 * i and its y at 2 * i + 1. The three
    // patterns repeat at different periods, so mixed-up coordinates or vectors change the expected
    // sums.
    std::vector<float> constant(136), turnSlope(136), heightSlope(136);
    for (int i = 0; i < 136; ++i) {
        constant[i] = float(i % 7) - 3.0f;
        turnSlope[i] = i % 3 == 0 ? 0.2f : -0.1f * float(i % 5);
        heightSlope[i] = 0.05f * float(i % 4) - 0.1f;
    }
    // The nose tip's x less the jaw ends' mean x; the chin's y less the nose bridge's top y.
    cv::Mat turn = cv::Mat::zeros(1, 136, CV_64F), height = cv::Mat::zeros(1, 136, CV_64F);
    // Each measure is a row of weights over the 136 coordinates. The weights add up to 0, so
    // moving the whole face leaves the measure as it was.
    turn.at<double>(2 * 30) = 1.0;
    turn.at<double>(2 * 0) = turn.at<double>(2 * 16) = -0.5;
    height.at<double>(2 * 8 + 1) = 1.0;
    height.at<double>(2 * 27 + 1) = -1.0;
    // Builds the network with the given correction and runs it on the one crop. No constants and
    // no slopes give the plain answer. This variant also takes a HeatMap input, held at 0.5
    // throughout, so that two answers can differ only by their correction.
    const auto answer = [&](const float* c, const std::vector<CorrectionSlope>& slopes) {
        cv::dnn::Net net = readNetBytes(
            convertLandmarkNetwork(faceApiLandmarkWeights(), 112, cv::Mat::zeros(68, 2, CV_32F), true, c, slopes));
        const int heatShape[4] = {1, 1, 112, 112};
        net.setInput(unitBlob(crop), "Image");
        net.setInput(cv::Mat(4, heatShape, CV_32F, cv::Scalar(0.5)), "HeatMap");
        return net.forward().clone();
    };
    const cv::Mat plain = answer(nullptr, {}),
                  corrected = answer(constant.data(), {{turn, turnSlope.data()}, {height, heightSlope.data()}});
    const float* p = plain.ptr<float>();
    // The two measures worked out by hand from the plain answer, with the same points and weights
    // as the rows above.
    const float t = p[2 * 30] - 0.5f * (p[0] + p[2 * 16]), h = p[2 * 8 + 1] - p[2 * 27 + 1];
    // Near 0 a measure would hide a missing slope. At 0.5, a slope of 0.2 already moves a point by
    // 0.1, a hundred times the tolerance below.
    ASSERT_GT(std::fabs(t), 0.5f) << "the crop's face is not turned enough to show the turn's slope";
    ASSERT_GT(std::fabs(h), 0.5f) << "the crop's face is too flat to show the height's slope";
    for (int i = 0; i < 136; ++i)
        EXPECT_NEAR(corrected.ptr<float>()[i], p[i] + constant[i] + turnSlope[i] * t + heightSlope[i] * h, 1e-3)
            << "coordinate " << i;
}

using DemoResources_FaceApiJudged = testing::ScratchDir;

// Our networks answer first, while the same images are queued for the judge; one run then answers
// the whole queue, and the largest difference of each kind is held to a limit.
TEST_F(DemoResources_FaceApiJudged, ConvertedNetworksAnswerAsFaceApiOnItsSamplePhotos) {
    VK_REQUIRE_JUDGE(testing::FaceApiJudge::installed(), "face-api under Node.js (tools/face_api/install.sh judge)");
    registerExtendedLayers();
    FastOpsScope scope;
    const TfjsWeights &ssd = faceApiDetectorWeights(), &marks = faceApiLandmarkWeights(),
                      &ageGender = faceApiAgeGenderWeights();
    const std::string detector = convertFaceDetector(ssd, 512, {{512, 512}});
    const std::string landmarks = convertLandmarkNetwork(marks, 112, cv::Mat::zeros(68, 2, CV_32F), false);
    const std::string gender = convertGenderClassifier(ageGender, 112), age = convertAgeClassifier(ageGender, 112);

    // What our networks said of one face, kept with the index where the judge's answer will stand.
    struct Face {
        int job;  // the landmarks job; age and gender follow
        cv::Rect2f box;
        float score;
        cv::Mat points, genders;
        float age;
    };
    struct Photo {
        int job;
        std::vector<Face> faces;
    };
    testing::FaceApiJudge judge(dir_);
    std::vector<Photo> photos;
    for (int s = 1; s <= 6; ++s) {
        const cv::Mat photo = cv::imread(joinPath(faceApiPackageFolder(), "demo", "sample" + std::to_string(s) + ".jpg"));
        ASSERT_FALSE(photo.empty()) << "sample" << s;
        const cv::Mat input = fitted512(photo);
        Photo p{judge.add("detect", input), {}};
        // Channels stay BGR, so the means are subtracted from blue, green and red in that order.
        // Each row of the answer holds the score at index 2 and the box's corners, as fractions of
        // the input, at 3 to 6.
        const cv::Mat rows = forward(detector, "data",
                                     cv::dnn::blobFromImage(input, 1.0, {}, cv::Scalar(104, 177, 123), false, false),
                                     "detection_out");
        for (int i = 0; i < rows.size[2]; ++i) {
            const float* r = rows.ptr<float>(0, 0, i);
            if (r[2] < 0.5f) continue;
            // Clipped to the input, as the source reports its boxes.
            const auto c = [](float v) { return std::min(1.0f, std::max(0.0f, v)) * 512.0f; };
            const cv::Rect2f box(cv::Point2f(c(r[3]), c(r[4])), cv::Point2f(c(r[5]), c(r[6])));
            // Our landmarks network takes this BGR crop, the gender and age networks its RGB copy.
            // The judge always gets the BGR crop, since add() converts it itself.
            const cv::Mat crop = faceCrop(input, box);
            cv::Mat rgb;
            cv::cvtColor(crop, rgb, cv::COLOR_BGR2RGB);
            // A braced list is evaluated from left to right, and this one queues the landmarks
            // job.
            Face f{judge.add("landmarks", crop), box, r[2], forward(landmarks, "Image", unitBlob(crop)),
                   forward(gender, "input_1", unitBlob(rgb)), forward(age, "input_1", unitBlob(rgb), "age").at<float>(0)};
            // Must directly follow the landmarks job: the comparison looks for this answer at
            // f.job + 1.
            judge.add("agegender", crop);
            p.faces.push_back(f);
        }
        photos.push_back(p);
    }
    Json::Value answers;
    std::string log;
    ASSERT_TRUE(judge.run(answers, log)) << log;

    double boxes = 0, scores = 0, points = 0, ages = 0, genders = 0;
    int faces = 0;
    for (const Photo& p : photos) {
        const Json::Value& theirs = answers[p.job];
        // Fatal, because matching needs at least one of our faces for each face of the judge.
        ASSERT_EQ(theirs.size(), p.faces.size()) << "faces found in photo " << (&p - photos.data()) + 1;
        for (const Json::Value& d : theirs) {
            const cv::Rect2f box(d["box"][0].asFloat(), d["box"][1].asFloat(), d["box"][2].asFloat(),
                                 d["box"][3].asFloat());
            // Faces are paired by greatest overlap, so the two lists may come in different orders.
            const Face* match = nullptr;
            for (const Face& f : p.faces)
                if (!match || iou(f.box, box) > iou(match->box, box)) match = &f;
            // Both corners are compared, so an error in size shows as well as one in position.
            boxes = std::max({boxes, std::fabs(double(match->box.x - box.x)), std::fabs(double(match->box.y - box.y)),
                              std::fabs(double(match->box.br().x - box.br().x)),
                              std::fabs(double(match->box.br().y - box.br().y))});
            scores = std::max(scores, std::fabs(double(match->score) - d["score"].asDouble()));
        }
        for (const Face& f : p.faces) {
            const Json::Value& l = answers[f.job]["points"];
            ASSERT_EQ(l.size(), 68u);
            for (int i = 0; i < 68; ++i)
                for (int k = 0; k < 2; ++k)
                    points = std::max(points, std::fabs(double(f.points.ptr<float>()[2 * i + k]) - l[i][k].asDouble()));
            const Json::Value& ag = answers[f.job + 1];
            ages = std::max(ages, std::fabs(double(f.age) - ag["age"].asDouble()));
            // The judge gives the probability of the gender it names, ours has the male one at
            // index 1. An answer of "female" at 0.9 thus becomes 0.1 before the two are compared.
            const double male = ag["gender"].asString() == "male" ? ag["genderProbability"].asDouble()
                                                                   : 1.0 - ag["genderProbability"].asDouble();
            genders = std::max(genders, std::fabs(double(f.genders.ptr<float>()[1]) - male));
            EXPECT_NEAR(f.genders.ptr<float>()[0] + f.genders.ptr<float>()[1], 1.0f, 1e-5f);
            ++faces;
        }
    }
    std::printf("[ face-api ] %d faces in 6 photos; largest differences: box %.2g px of 512, score %.2g, "
                "points %.2g px of 112, age %.2g years, gender probability %.2g\n",
                faces, boxes, scores, points, ages, genders);
    // The differences start at 0, so without a minimum number of faces the limits below would hold
    // even if nothing had been compared.
    EXPECT_GE(faces, 20);
    EXPECT_LE(boxes, 1.0);
    EXPECT_LE(scores, 0.01);
    EXPECT_LE(points, 0.25);
    EXPECT_LE(ages, 0.5);
    EXPECT_LE(genders, 0.01);
}

}  // namespace
}  // namespace velkora::demo
