#include "velkora/faces/guided_filter.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace velkora::ximgproc {
namespace {

cv::Mat noiseImage(cv::Size size, int type, uint64_t seed) {
    cv::Mat m(size, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Plain full-resolution guided filter for one gray guide and input (the textbook form).
cv::Mat referenceGray(const cv::Mat& I8, const cv::Mat& p8, int r, double eps) {
    cv::Mat I, p;
    I8.convertTo(I, CV_64F);
    p8.convertTo(p, CV_64F);
    auto mean = [r](const cv::Mat& m) {
        cv::Mat o;
        cv::boxFilter(m, o, CV_64F, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true,
                      cv::BORDER_REFLECT);
        return o;
    };
    cv::Mat mI = mean(I), mp = mean(p);
    cv::Mat cov = mean(I.mul(p)) - mI.mul(mp);
    cv::Mat var = mean(I.mul(I)) - mI.mul(mI);
    cv::Mat a = cov / (var + eps);
    cv::Mat b = mp - a.mul(mI);
    return mean(a).mul(I) + mean(b);
}

int assertionCode(const std::function<void()>& fn, std::string* func) {
    try {
        fn();
    } catch (const cv::Exception& e) {
        *func = e.func;
        return e.code;
    }
    return 0;
}

TEST(GuidedFilter, ConstantInputGivesConstantOutput) {
    for (int type : {CV_8UC1, CV_8UC3, CV_32FC3}) {
        const cv::Mat img(67, 93, type, cv::Scalar::all(137));
        cv::Mat out;
        guidedFilter(img, img, out, 10, 400.0, -1, 0.25f);
        ASSERT_EQ(out.type(), type);
        ASSERT_EQ(out.size(), img.size());
        cv::Mat diff;
        cv::absdiff(out, img, diff);
        double maxDiff = 0;
        cv::minMaxLoc(diff.reshape(1), nullptr, &maxDiff);
        EXPECT_LE(maxDiff, type == CV_32FC3 ? 1e-2 : 0.0) << "type " << type;
    }
}

TEST(GuidedFilter, OutputKeepsGuideSizeAndType) {
    // Sides not multiples of 1/scale, colour and gray, 8-bit with dDepth -1 and forced depths.
    struct Case {
        cv::Size size;
        int type;
        int dDepth;
        int expectType;
    } cases[] = {
        {{2049, 7}, CV_8UC3, -1, CV_8UC3},   {{13, 31}, CV_8UC1, -1, CV_8UC1},
        {{101, 99}, CV_8UC3, CV_32F, CV_32FC3}, {{50, 50}, CV_32FC1, -1, CV_32FC1},
        {{50, 50}, CV_8UC3, CV_16U, CV_8UC3},  // any non-float depth ends as 8 bits
    };
    for (const Case& c : cases) {
        const cv::Mat img = noiseImage(c.size, c.type, 7);
        cv::Mat out;
        guidedFilter(img, img, out, 10, 400.0, c.dDepth, 0.25f);
        EXPECT_EQ(out.size(), c.size);
        EXPECT_EQ(out.type(), c.expectType);
    }
}

TEST(GuidedFilter, MatchesFullResolutionFilterAtScaleOne) {
    // At scale 1 the fast form is the plain guided filter; the C=1 path uses a ~12-bit reciprocal.
    const cv::Mat img = noiseImage({80, 60}, CV_8UC1, 3);
    cv::Mat out;
    guidedFilter(img, img, out, 3, 400.0, CV_32F, 1.f);
    const cv::Mat ref = referenceGray(img, img, 3, 400.0);
    cv::Mat ref32;
    ref.convertTo(ref32, CV_32F);
    EXPECT_LT(cv::norm(out, ref32, cv::NORM_INF), 0.2);
}

TEST(GuidedFilter, ColourGuideInverseMatchesDirectSolve) {
    // Three-channel guide: alpha comes from the 3x3 inverse; check one interior pixel by solving
    // the regularised system directly.
    const int r = 2;
    const double eps = 50.0;
    const cv::Mat guide = noiseImage({40, 40}, CV_8UC3, 11);
    const cv::Mat src = noiseImage({40, 40}, CV_8UC1, 12);
    cv::Mat out;
    guidedFilter(guide, src, out, r, eps, CV_32F, 1.f);

    // Reference: per-window coefficients in double, then the averaged transform at (20, 20).
    std::vector<cv::Mat> g;
    cv::Mat gf, pf;
    guide.convertTo(gf, CV_64FC3);
    src.convertTo(pf, CV_64F);
    cv::split(gf, g);
    const int y0 = 20, x0 = 20;
    double q = 0;
    cv::Vec3d aSum(0, 0, 0);
    double bSum = 0;
    for (int cy = y0 - r; cy <= y0 + r; ++cy)
        for (int cx = x0 - r; cx <= x0 + r; ++cx) {
            cv::Matx33d S = cv::Matx33d::zeros();
            cv::Vec3d mI(0, 0, 0), cIp(0, 0, 0);
            double mp = 0;
            const double n = (2 * r + 1) * (2 * r + 1);
            for (int y = cy - r; y <= cy + r; ++y)
                for (int x = cx - r; x <= cx + r; ++x) {
                    cv::Vec3d I(g[0].at<double>(y, x), g[1].at<double>(y, x), g[2].at<double>(y, x));
                    const double p = pf.at<double>(y, x);
                    mI += I / n;
                    mp += p / n;
                    cIp += I * (p / n);
                    S += (I * I.t()) * (1.0 / n);
                }
            const cv::Matx33d cov = S - mI * mI.t() + cv::Matx33d::eye() * eps;
            const cv::Vec3d a = cov.inv() * (cIp - mI * mp);
            aSum += a;
            bSum += mp - a.dot(mI);
        }
    const double n = (2 * r + 1) * (2 * r + 1);
    const cv::Vec3d I0(g[0].at<double>(y0, x0), g[1].at<double>(y0, x0), g[2].at<double>(y0, x0));
    q = (aSum / n).dot(I0) + bSum / n;
    EXPECT_NEAR(out.at<float>(y0, x0), q, 1e-2);
}

TEST(GuidedFilter, WindowAtQuarterScaleIsFive) {
    // radius 10 at scale 0.25 is a box radius of 2 at 16x16. With a zero guide alpha is 0 and
    // the output is beta box-filtered twice, so an 8x8 block at the centre (two subsampled
    // pixels) spreads 2 * 2 subsampled pixels each way: about x 9.5 .. 53.5 at full size.
    // Radius 1 would stay within about 21 .. 46, radius 3 would reach 1.5 .. 61.5.
    cv::Mat src = cv::Mat::zeros(64, 64, CV_32F);
    src(cv::Rect(28, 28, 8, 8)).setTo(1000.f);
    const cv::Mat guide = cv::Mat::zeros(64, 64, CV_32F);
    cv::Mat out;
    guidedFilter(guide, src, out, 10, 400.0, CV_32F, 0.25f);
    const cv::Rect box = cv::boundingRect(cv::abs(out) > 1e-4f);
    EXPECT_GE(box.x, 8);
    EXPECT_LE(box.x + box.width, 57);
    EXPECT_GT(box.width, 30);
}

TEST(GuidedFilter, AssertionsNameTheirOperation) {
    struct Case {
        const char* what;
        std::function<void()> fn;
        const char* func;
    } cases[] = {
        {"four-channel guide",
         [] {
             cv::Mat g(8, 8, CV_8UC4, cv::Scalar::all(1)), o;
             guidedFilter(g, g, o, 2, 1.0, -1, 1.f);
         },
         "cv::ximgproc::GuidedFilterImpl::init"},
        {"empty guide",
         [] {
             cv::Mat g, s(8, 8, CV_8UC1), o;
             guidedFilter(g, s, o, 2, 1.0, -1, 1.f);
         },
         "cv::ximgproc::GuidedFilterImpl::init"},
        {"negative radius",
         [] {
             cv::Mat g(8, 8, CV_8UC1, cv::Scalar(1)), o;
             guidedFilter(g, g, o, -1, 1.0, -1, 1.f);
         },
         "cv::ximgproc::GuidedFilterImpl::init"},
        {"16-bit input",
         [] {
             cv::Mat g(8, 8, CV_8UC1, cv::Scalar(1)), s(8, 8, CV_16UC1, cv::Scalar(1)), o;
             guidedFilter(g, s, o, 2, 1.0, -1, 1.f);
         },
         "cv::ximgproc::GuidedFilterImpl::filter"},
        {"input of another size than the guide",
         [] {
             cv::Mat g(8, 8, CV_8UC1, cv::Scalar(1)), s(9, 8, CV_8UC1, cv::Scalar(1)), o;
             guidedFilter(g, s, o, 2, 1.0, -1, 1.f);
         },
         "cv::ximgproc::GuidedFilterImpl::filter"},
        {"split of a matrix list",
         [] {
             std::vector<cv::Mat> in{cv::Mat(2, 2, CV_8UC1)}, out;
             splitFirstNChannels(in, out, 1);
         },
         "cv::ximgproc::splitFirstNChannels"},
    };
    for (const Case& c : cases) {
        std::string func;
        EXPECT_EQ(assertionCode(c.fn, &func), cv::Error::StsAssert) << c.what;
        EXPECT_EQ(func, c.func) << c.what;
    }
}

}  // namespace
}  // namespace velkora::ximgproc
