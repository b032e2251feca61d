/*
 * Removes a smile, glasses and stubble from a face image by editing it in a fixed square frame.
 * processFaceModifications estimates a transform from the 68 landmarks to the template, scores the
 * smile on the mapped landmarks and runs two detector networks on the warped face. The removal
 * networks then run in turn, and the blended result is warped back into the caller's image. The
 * three request flags pass through these stages by reference: a stage clears its flag when nothing
 * is found or a removal is refused, and once all three are clear the function returns with the
 * image untouched.
 */
#include "velkora/pipeline/face_modifications.h"

#include <algorithm>
#include <string>

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/texture_blending.h"
#include "velkora/inference/engine_graphs.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {
namespace {

// Bias, then (landmark, x coefficient, y coefficient), summed in this order.
constexpr double kSmileBias = 3.91809e-06;
struct SmileTerm {
    int landmark;
    double a, b;
};
constexpr SmileTerm kSmileTerms[30] = {
    {0, 0.00350761, 0.00619413},     {36, 0.0150702, 0.00288968},    {39, 0.00505614, 0.0076622},
    {27, 0.000808374, 0.0139511},    {42, -0.00634983, 0.0112759},   {45, -0.015689, 0.00871692},
    {16, 0.000830632, 0.00289843},   {31, 0.00274232, 0.00786749},   {35, -0.00255815, 0.00868294},
    {8, 0.00212107, 0.00461419},     {48, -0.0158954, -0.0268984},   {49, -0.00779138, -0.00730228},
    {50, -0.00208337, 0.0018334},    {51, 2.87794e-05, 0.00139388},  {52, 0.00256056, 0.0022287},
    {53, 0.00781253, -0.00664495},   {54, 0.0163502, -0.0244691},    {55, 0.0110223, -0.00169213},
    {56, 0.00441743, 0.00710875},    {57, 0.00113966, 0.00829258},   {58, -0.00215259, 0.00619277},
    {59, -0.00906683, -0.0048478},   {60, -0.0174811, -0.0215343},   {61, -0.00211841, -0.00958141},
    {62, 0.000207518, -0.00793759},  {63, 0.00247675, -0.00909706},  {64, 0.0182148, -0.0199399},
    {65, 0.00404646, 0.0137368},     {66, 0.000687747, 0.0145362},   {67, -0.00269699, 0.0128999},
};

constexpr float kSmileThreshold = 1.0f;
constexpr int kClassifierSide = 256;
// The eye rectangle that the glasses check reads.
const cv::Rect kGlassesCheckRect(120, 200, 272, 140);
const cv::Size kBlendGridSize(128, 128);

std::string network(const char* file) { return joinPath(resource_names::deep_learning::kFolder, file); }

// Negated classifier score of the face at the classifier's input size: above 0 is detected.
float detectionValue(const char* file, const cv::Mat& warpedFace) {
    cv::Mat small;
    cv::resize(warpedFace, small, cv::Size(kClassifierSide, kClassifierSide), 0, 0, cv::INTER_LINEAR);
    return -runClassifierNet(network(file), small);
}

}  // namespace

cv::Mat faceEditTemplate() {
    cv::Mat points = getCanonicalLandmarks(cv::Size(kFaceEditSide, kFaceEditSide));
    const float centre = kFaceEditSide / 2.f;
    for (int i = 0; i < points.rows; ++i) {
        float* p = points.ptr<float>(i);
        // A point 100 right of and 50 above the centre lands 180 right of and 20 below it, since
        // -50 * 1.8 + 110 = 20.
        p[0] = (p[0] - centre) * 1.8f + centre;
        p[1] = (p[1] - centre) * 1.8f + centre + 110.f;
    }
    return points;
}

cv::Mat faceEditBlendWeights() {
    cv::Mat weights(kFaceEditSide, kFaceEditSide, CV_32FC1);
    const int last = kFaceEditSide - 1;
    for (int i = 0; i < kFaceEditSide; ++i)
        for (int j = 0; j < kFaceEditSide; ++j) {
            // m is the distance in pixels to the nearest edge, so the weights form a frame: 1 up
            // to m = 8, 0.5 at m = 12, and from m = 16 inwards the floor of 0.001, which keeps
            // them above zero.
            const int m = std::min({i, last - i, j, last - j});
            weights.at<float>(i, j) = std::clamp(1.f - float(m - 8) * 0.125f, 0.001f, 1.f);
        }
    return weights;
}

float smileScore(const cv::Mat& landmarks) {
    VK_CHECK_EQ(landmarks.type(), CV_32FC2);
    VK_CHECK_EQ(landmarks.total(), std::size_t(68));
    // The points are indexed as one flat array, which needs continuous storage. A 68 x 1 view into
    // a wider matrix has gaps between its rows, so such input is cloned, and copy has to live as
    // long as points is used.
    const cv::Point2f* points = landmarks.isContinuous() ? landmarks.ptr<cv::Point2f>() : nullptr;
    const cv::Mat copy = points ? cv::Mat() : landmarks.clone();
    if (!points) points = copy.ptr<cv::Point2f>();
    float score = float(kSmileBias);
    for (const SmileTerm& t : kSmileTerms) {
        const cv::Point2f& p = points[t.landmark];
        // The coefficients are narrowed to float before multiplying, so the sum is single
        // precision. Landmark 0 at (10, 20) adds 0.0351 + 0.1239, about 0.159.
        score += float(t.a) * p.x + float(t.b) * p.y;
    }
    return score;
}

// The landmarks must already be in the edit frame, because the score depends on absolute
// positions. A score equal to the threshold counts as no smile.
bool computeSmileScore(const cv::Mat& landmarks, float threshold) {
    const float score = smileScore(landmarks);
    LOG(INFO) << "Smile value : " << score;
    return threshold < score;
}

bool acceptGlassesRemoval(const cv::Mat& before, const cv::Mat& after) {
    // The far corner of the rectangle, 120 + 272 = 392 by 200 + 140 = 340, is the least image size
    // that contains it.
    const cv::Rect needed(0, 0, kGlassesCheckRect.br().x, kGlassesCheckRect.br().y);
    if (before.cols < needed.width || before.rows < needed.height || after.size() != before.size()) {
        LOG(WARNING) << "The glasses check reads images of at least " << needed.width << " x " << needed.height
                     << ", not " << before.size() << " and " << after.size() << "; the glasses stay.";
        return false;
    }
    return runGlassesCheckNet(network(resource_names::deep_learning::kGlassesCheckNet), before, after) > 0.f;
}

// On return each flag tells whether that edit was made, not whether it was requested. The image is
// written by the final warp alone.
void processFaceModifications(cv::Mat& image, const cv::Mat& landmarks, bool& removeSmile, bool& removeGlasses,
                              bool& removeStubble) {
    if (!removeSmile && !removeGlasses && !removeStubble) return;
    VK_CHECK(!image.empty() && image.type() == CV_8UC3) << "face edits need an 8-bit BGR image";
    VK_CHECK(landmarks.type() == CV_32FC2 && landmarks.total() == 68) << "face edits need 68 two-float landmarks";
    namespace names = resource_names::deep_learning;

    const cv::Mat M = estimateRigidTransform2d(landmarks, faceEditTemplate(), false);
    // The smile test needs just the landmarks, so it comes before the warp: a request for smile
    // removal alone ends without image work when no smile is found.
    if (removeSmile) {
        cv::Mat mapped;
        cv::transform(landmarks, mapped, M);
        removeSmile = computeSmileScore(mapped, kSmileThreshold);
        if (removeSmile) LOG(INFO) << "Smile was detected!";
    }
    if (!removeSmile && !removeGlasses && !removeStubble) return;

    const cv::Size frame(kFaceEditSide, kFaceEditSide);
    cv::Mat warpedFace;
    cv::warpAffine(image, warpedFace, M, frame, cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(127));
    // Both detectors read the unedited warpedFace, so one removal cannot influence what the other
    // detector finds.
    if (removeGlasses) {
        const float value = detectionValue(names::kGlassesDetectionNet, warpedFace);
        LOG(INFO) << "Glasses value : " << value;
        removeGlasses = value > 0.f;
        if (removeGlasses) LOG(INFO) << "Glasses were detected!";
    }
    if (removeStubble) {
        const float value = detectionValue(names::kStubbleDetectionNet, warpedFace);
        LOG(INFO) << "Stubble value : " << value;
        removeStubble = value > 0.f;
        if (removeStubble) LOG(INFO) << "Stubble was detected!";
    }
    if (!removeSmile && !removeGlasses && !removeStubble) return;

    // Each removal works on the previous one's result.
    cv::Mat editedFace;
    // The first removal reads warpedFace, later ones the last accepted edit. warpedFace has to
    // stay unedited until the blend, which takes both images.
    auto current = [&]() -> const cv::Mat& { return editedFace.empty() ? warpedFace : editedFace; };
    if (removeSmile) {
        cv::Mat out;
        runSmileRemovalNet(network(names::kSmileRemovalNet), current(), out);
        editedFace = out;
    }
    if (removeGlasses) {
        // A separate output lets a refused result be dropped: editedFace then still holds the
        // smile edit, or stays empty if there was none.
        cv::Mat out;
        runRemovalNet(network(names::kGlassesRemovalNet), current(), out);
        removeGlasses = acceptGlassesRemoval(current(), out);
        if (removeGlasses) editedFace = out;
    }
    if (removeStubble) {
        cv::Mat out;
        runRemovalNet(network(names::kStubbleRemovalNet), current(), out);
        editedFace = out;
    }
    // Taken when glasses were the sole finding and their removal was refused. Past this point
    // editedFace holds at least one edit.
    if (!removeSmile && !removeGlasses && !removeStubble) return;

    // The blended face is read from warpedFace by the warp that follows. That warp reuses M with
    // WARP_INVERSE_MAP: M takes an image pixel to its place in the edit frame, so no inverse has
    // to be computed.
    blendTextureWithTemplate(warpedFace, editedFace, faceEditBlendWeights(), kBlendGridSize, 1.0f, 0.0f, false,
                             false, nullptr);
    // Transparent border: pixels that map outside the edit frame keep their values.
    cv::warpAffine(warpedFace, image, M, image.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                   cv::BORDER_TRANSPARENT);
    if (removeSmile) LOG(INFO) << "Smile was removed!";
    if (removeGlasses) LOG(INFO) << "Glasses were removed!";
    if (removeStubble) LOG(INFO) << "Stubble was removed!";
}

}  // namespace velkora
