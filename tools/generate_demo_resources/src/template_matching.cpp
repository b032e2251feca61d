/*
 * Measures the demo face, cuts templates from its stored image and adds the layers that find them
 * in a grey map. Templates from cutTemplate or cutTemplatePair go through addWindowedCorrelations,
 * whose score maps feed addSoftArgMax for a position or addMaxScore for a peak.
 * similarityPlacement is plain matrix work: it prepares a linear map from feature positions to a
 * full set of points. The graph functions only append layers, so their sizes must be known
 * beforehand.
 */
#include "template_matching.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "demo_face_data.h"
#include "velkora/core/check.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora::demo {
namespace {

// Both ends are included: 36 to 41 averages six points.
cv::Point2f meanOf(const cv::Mat& points, int first, int last) {
    cv::Point2f sum(0, 0);
    for (int i = first; i <= last; ++i) sum += cv::Point2f(points.at<float>(i, 0), points.at<float>(i, 1));
    return sum * (1.0f / float(last - first + 1));
}

// Rounds first, then steps up from an even size: 4.4 becomes 5, and 0.2 becomes 1.
int oddSize(float v) {
    const int n = std::max(1, static_cast<int>(std::lround(v)));
    return n % 2 ? n : n + 1;
}

// A 4-D convolution weight blob.
cv::Mat weights4(int out, int in, int kh, int kw, float value) {
    const int sizes[4] = {out, in, kh, kw};
    return cv::Mat(4, sizes, CV_32F, cv::Scalar(value));
}

}  // namespace

const DemoFace& demoFace() {
    // Built on the first call and kept for the program's life, so references to it stay valid.
    static const DemoFace face = [] {
        DemoFace f;
        const cv::Mat photoPoints(68, 2, CV_32F, const_cast<float*>(kDemoPhotoLandmarks));
        const cv::Mat M = estimateRigidTransform2d(photoPoints, getCanonicalLandmarks(cv::Size(512, 512)), false);
        f.meanShape = transformLandmarks(photoPoints, M);
        const cv::Point2f left = meanOf(f.meanShape, 36, 41), right = meanOf(f.meanShape, 42, 47);
        // On a stored pixel column, so that stored templates mirror onto stored pixels.
        f.axis = kDemoFaceImageOrigin + 0.5f +
                 std::round(((left.x + right.x) * 0.5f - kDemoFaceImageOrigin - 0.5f) * kDemoFaceImageScale) /
                     kDemoFaceImageScale;
        // Eyes are placed again around the rounded axis, not at their measured x, which keeps them
        // exactly symmetric about it.
        const float halfSpan = (right.x - left.x) * 0.5f, eyeY = (left.y + right.y) * 0.5f;
        f.leftEye = {f.axis - halfSpan, eyeY};
        f.rightEye = {f.axis + halfSpan, eyeY};
        f.nose = {f.axis, meanOf(f.meanShape, 31, 35).y};
        f.mouth = {f.axis, meanOf(f.meanShape, 48, 59).y};
        double minX, maxX, minY, maxY;
        cv::minMaxLoc(f.meanShape.col(0), &minX, &maxX);
        cv::minMaxLoc(f.meanShape.col(1), &minY, &maxY);
        f.boxCentre = cv::Point2f(float(minX + maxX) * 0.5f, float(minY + maxY) * 0.5f);
        f.boxSide = 1.1f * float(std::max(maxX - minX, maxY - minY));
        return f;
    }();
    return face;
}

cv::Mat cutTemplate(cv::Point2f centre, cv::Size2f sizeInFrame, float scale, float stretch) {
    VK_CHECK(scale > 0 && stretch > 0);
    const cv::Mat stored(kDemoFaceImageSide, kDemoFaceImageSide, CV_8U, const_cast<unsigned char*>(kDemoFaceImage));
    cv::Mat source;
    stored.convertTo(source, CV_32F, 2.0 / 255.0, -1.0);
    // Stored pixel j covers frame pixels origin + 2j and + 2j + 1; steps are stored
    // pixels per template pixel.
    const float stepX = kDemoFaceImageScale / (scale * stretch), stepY = kDemoFaceImageScale / scale;
    // Blur against aliasing, growing with the reduction: a step of 2 gives 0.5 * sqrt(3), about
    // 0.87, and a step of 1 or less gives 0.
    const auto sigma = [](float step) { return step > 1.0f ? 0.5 * std::sqrt(double(step) * step - 1.0) : 0.0; };
    if (stepX > 1.0f || stepY > 1.0f) {
        // A sigma of 0 would be derived from the kernel size: keep that axis sharp instead.
        const double sx = std::max(sigma(stepX), 1e-3), sy = std::max(sigma(stepY), 1e-3);
        cv::GaussianBlur(source, source, cv::Size(0, 0), sx, sy, cv::BORDER_REPLICATE);
    }
    const int w = oddSize(sizeInFrame.width * scale * stretch), h = oddSize(sizeInFrame.height * scale);
    // Frame position to stored pixel index: at two frame pixels per stored one, origin + 20.5
    // gives 10.
    const float u0 = (centre.x - kDemoFaceImageOrigin - 0.5f) * kDemoFaceImageScale;
    const float v0 = (centre.y - kDemoFaceImageOrigin - 0.5f) * kDemoFaceImageScale;
    // Maps template pixels back to stored ones. With w = 5 and stepX = 2, pixel 2 reads u0 and
    // pixel 0 reads u0 - 4.
    const cv::Matx23f M(stepX, 0, u0 - stepX * float(w - 1) / 2, 0, stepY, v0 - stepY * float(h - 1) / 2);
    cv::Mat t;
    cv::warpAffine(source, t, M, cv::Size(w, h), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    // addCorrelation relies on this zero mean: it does not subtract the window's mean before
    // multiplying.
    t -= cv::mean(t)[0];
    const double norm = cv::norm(t);
    VK_CHECK(norm > 0) << "a flat template";
    return t / norm;
}

std::vector<cv::Mat> cutTemplatePair(cv::Point2f centre, cv::Size2f sizeInFrame, float scale, float axis,
                                     float stretch) {
    cv::Mat mirrored;
    // With the axis at 256, a centre at x = 200 is cut at 312 and flipped. Both templates get the
    // same size, as one correlation bank requires.
    cv::flip(cutTemplate(cv::Point2f(2 * axis - centre.x, centre.y), sizeInFrame, scale, stretch), mirrored, 1);
    return {cutTemplate(centre, sizeInFrame, scale, stretch), mirrored};
}

NetPin addConstant(DnnGraph& g, NetPin from, int height, int width, float value) {
    // The scale of 0 discards the pooled mean and the shift supplies `value`; pooling only brings
    // the map down to one cell.
    return g.power(g.pool(from, "AVE", height, width, 1, 1), 1.0f, 0.0f, value);
}

NetPin addGrey(DnnGraph& g, NetPin bgr, float scale) {
    cv::Mat w = weights4(1, 3, 1, 1, 0);
    w.ptr<float>()[0] = 0.114f * scale;
    w.ptr<float>()[1] = 0.587f * scale;
    w.ptr<float>()[2] = 0.299f * scale;
    return g.conv(bgr, w, {0.0f});
}

NetPin addCorrelation(DnnGraph& g, NetPin grey, NetPin greySquared, const std::vector<cv::Mat>& templates,
                      float beta) {
    VK_CHECK(!templates.empty());
    const int h = templates[0].rows, w = templates[0].cols, K = static_cast<int>(templates.size());
    // Window means by separable box filters.
    auto boxMean = [&](NetPin in) {
        // Two passes cost w + h products per pixel instead of w * h: 24 rather than 135 for a 15 x
        // 9 window.
        const NetPin rows = g.conv(in, weights4(1, 1, 1, w, 1.0f / float(w)), {0.0f});
        return g.conv(rows, weights4(1, 1, h, 1, 1.0f / float(h)), {0.0f});
    };
    const NetPin mean = boxMean(grey), meanSquare = boxMean(greySquared);
    // Mean of the squares minus square of the mean.
    const NetPin variance = g.sum(meanSquare, g.power(mean, 2.0f, 1.0f, 0.0f), 1.0f, -1.0f);
    // beta / sqrt(h w variance + eps): flat windows answer 0 instead of noise.
    const float n = float(h * w), eps = 1e-3f * n;
    // beta is folded into the root. For n = 100, beta = 10 and variance 0.25 this is (0.25 +
    // 0.001)^-0.5, about 2.0, the same as 10 / sqrt(25.1).
    NetPin inverseNorm = g.power(variance, -0.5f, n / (beta * beta), eps / (beta * beta));
    // Repeats the single channel K times so that the product below pairs each template's response
    // with the same window norm.
    if (K > 1) inverseNorm = g.conv(inverseNorm, weights4(K, 1, 1, 1, 1.0f), std::vector<float>(K, 0.0f));
    cv::Mat bank = weights4(K, 1, h, w, 0);
    for (int k = 0; k < K; ++k) {
        VK_CHECK(templates[k].rows == h && templates[k].cols == w && templates[k].type() == CV_32F);
        // Copied as one run of floats, so a template must be continuous in memory, not a view into
        // a larger matrix.
        std::copy_n(templates[k].ptr<float>(), h * w, bank.ptr<float>(k));
    }
    return g.product(g.conv(grey, bank, std::vector<float>(K, 0.0f)), inverseNorm);
}

NetPin addSoftArgMax(DnnGraph& g, const std::vector<ScoreMap>& maps) {
    VK_CHECK(!maps.empty());
    const std::size_t extras = maps[0].extra.size();
    std::vector<NetPin> flat;
    int total = 0;
    for (const ScoreMap& m : maps) {
        // The maps' rows are added together at the end, so they must be equally long.
        VK_CHECK_EQ(m.extra.size(), extras);
        flat.push_back(g.reshape(m.pin, {1, m.height * m.width}));
        total += m.height * m.width;
    }
    const NetPin p = g.softmax(flat.size() > 1 ? g.concat(flat, 1) : flat[0], 1);
    std::vector<NetPin> parts;
    int at = 0;
    for (const ScoreMap& m : maps) {
        const int H = m.height, W = m.width;
        NetPin share = maps.size() > 1 ? g.slice(p, {0, at}, {-1, H * W}) : p;
        at += H * W;
        share = g.reshape(share, {1, 1, H, W});
        // Marginals; average pooling divides by the pooled extent, the weights undo it.
        const NetPin columns = g.pool(share, "AVE", H, 1, 1, 1), rows = g.pool(share, "AVE", 1, W, 1, 1);
        cv::Mat wx = cv::Mat::zeros(int(2 + extras), W, CV_32F), wy = cv::Mat::zeros(int(2 + extras), H, CV_32F);
        for (int j = 0; j < W; ++j) {
            // Pooling over H rows gives a column's sum divided by H: a total share of 0.5 with H =
            // 4 arrives as 0.125, and the factor H restores it.
            wx.at<float>(0, j) = float(H) * (float(j) + m.offsetX) * m.step;
            for (std::size_t e = 0; e < extras; ++e) wx.at<float>(int(2 + e), j) = float(H) * m.extra[e];
        }
        // The extras stay zero in wy because wx already counts them once over the map's whole
        // share.
        for (int i = 0; i < H; ++i) wy.at<float>(1, i) = float(W) * (float(i) + m.offsetY) * m.step;
        const std::vector<float> zero(2 + extras, 0.0f);
        parts.push_back(g.sum(g.innerProduct(columns, wx, zero), g.innerProduct(rows, wy, zero), 1.0f, 1.0f));
    }
    NetPin sum = parts[0];
    // Each part is already weighted by its map's share, so a plain sum suffices: shares 0.75 and
    // 0.25 at x = 10 and 20 give 7.5 + 5 = 12.5.
    for (std::size_t i = 1; i < parts.size(); ++i) sum = g.sum(sum, parts[i], 1.0f, 1.0f);
    return sum;
}

std::vector<ScoreMap> addWindowedCorrelations(DnnGraph& g, NetPin grey, NetPin greySquared,
                                              const std::vector<cv::Mat>& patterns, float beta,
                                              const std::vector<cv::Rect>& windows, float shift,
                                              const std::vector<std::vector<float>>& extras) {
    VK_CHECK_EQ(patterns.size(), windows.size());
    VK_CHECK(extras.empty() || extras.size() == patterns.size());
    // All patterns are correlated in one bank, and channel i is then cut to window i.
    const NetPin maps = addCorrelation(g, grey, greySquared, patterns, beta);
    std::vector<ScoreMap> out;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const cv::Rect& w = windows[i];
        VK_CHECK(w.width > 0 && w.height > 0 && w.x >= 0 && w.y >= 0);
        ScoreMap m;
        m.pin = g.slice(maps, {0, int(i), w.y, w.x}, {-1, 1, w.height, w.width});
        m.height = w.height;
        m.width = w.width;
        // A window at x = 12 with shift 0.5 makes its column 3 stand for 15.5. The step keeps its
        // default of 1, so positions are in map pixels unless the caller changes it.
        m.offsetX = float(w.x) + shift;
        m.offsetY = float(w.y) + shift;
        if (!extras.empty()) m.extra = extras[i];
        out.push_back(m);
    }
    return out;
}

NetPin addMaxScore(DnnGraph& g, const std::vector<ScoreMap>& maps) {
    std::vector<NetPin> peaks;
    // Each map shrinks to its own peak first, so maps of different sizes can be joined.
    for (const ScoreMap& m : maps) peaks.push_back(g.reshape(g.pool(m.pin, "MAX", m.height, m.width, 1, 1), {1, 1, 1, 1}));
    const int K = static_cast<int>(peaks.size());
    if (K == 1) return g.reshape(peaks[0], {1, 1});
    // The peaks become a column of height K, which one more max pooling reduces to the overall
    // largest.
    const NetPin all = g.reshape(g.concat(peaks, 2), {1, 1, K, 1});
    return g.reshape(g.pool(all, "MAX", K, 1, 1, 1), {1, 1});
}

cv::Mat similarityPlacement(const std::vector<cv::Point2f>& from, const std::vector<float>& weights,
                            const cv::Mat& points) {
    const int F = static_cast<int>(from.size()), N = points.rows;
    // A similarity has four unknowns and each feature gives two equations, hence at least two
    // features.
    VK_CHECK(F >= 2 && int(weights.size()) == F && points.cols == 2 && points.type() == CV_32F);
    cv::Mat Q(2 * F, 4, CV_64F), Wd = cv::Mat::zeros(2 * F, 2 * F, CV_64F);
    for (int f = 0; f < F; ++f) {
        const double qx = from[f].x, qy = from[f].y;
        // The unknowns are (a, b, tx, ty), with x' = a x - b y + tx and y' = b x + a y + ty. P
        // below uses the same order and must keep matching it.
        const double rx[4] = {qx, -qy, 1, 0}, ry[4] = {qy, qx, 0, 1};
        for (int c = 0; c < 4; ++c) Q.at<double>(2 * f, c) = rx[c], Q.at<double>(2 * f + 1, c) = ry[c];
        Wd.at<double>(2 * f, 2 * f) = Wd.at<double>(2 * f + 1, 2 * f + 1) = weights[f];
    }
    cv::Mat P(2 * N, 4, CV_64F);
    for (int i = 0; i < N; ++i) {
        const double mx = points.at<float>(i, 0), my = points.at<float>(i, 1);
        const double rx[4] = {mx, -my, 1, 0}, ry[4] = {my, mx, 0, 1};
        for (int c = 0; c < 4; ++c) P.at<double>(2 * i, c) = rx[c], P.at<double>(2 * i + 1, c) = ry[c];
    }
    // Weighted normal equations. `solve` depends only on `from` and the weights, so observed
    // positions enter linearly: features all seen 5 to the right of `from` move every point 5 to
    // the right. The SVD gives a pseudo-inverse if the features coincide.
    const cv::Mat solve = (Q.t() * Wd * Q).inv(cv::DECOMP_SVD) * Q.t() * Wd;
    cv::Mat result;
    cv::Mat(P * solve).convertTo(result, CV_32F);
    return result;
}

}  // namespace velkora::demo
