// Fast guided filter (subsampled statistics) against the plain full-resolution guided filter
// built from box filters, on a 2048x2048 colour texture filtered with itself as guide.
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "bench_timer.h"
#include "velkora/faces/guided_filter.h"

namespace {

using velkora::bench::bestSeconds;

// The textbook colour-guide guided filter at full resolution, written with box filters.
cv::Mat plainGuidedFilter(const cv::Mat& guide8, const cv::Mat& src8, int r, double eps) {
    // A radius of 10 gives a 21 x 21 window, 441 pixels.
    const cv::Size win(2 * r + 1, 2 * r + 1);
    auto mean = [&](const cv::Mat& m) {
        cv::Mat o;
        cv::boxFilter(m, o, CV_32F, win, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
        return o;
    };
    std::vector<cv::Mat> I(3), p(3);
    cv::Mat gf, sf;
    // Products of two 8-bit values would saturate at 255, so the work is done in float. The 0 to
    // 255 scale is kept, and eps is in squared grey levels: 400 matches a standard deviation of
    // 20.
    guide8.convertTo(gf, CV_32F);
    src8.convertTo(sf, CV_32F);
    cv::split(gf, I);
    cv::split(sf, p);
    cv::Mat mI[3], var[3][3];
    for (int i = 0; i < 3; ++i) mI[i] = mean(I[i]);
    // Only the upper triangle is filled, as the covariance is symmetric; the entries below the
    // diagonal stay empty and must not be read.
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) {
            var[i][j] = mean(I[i].mul(I[j])) - mI[i].mul(mI[j]);
            // Keeps the matrix invertible where the guide is flat. With zero variance the diagonal
            // is 400 and the determinant 400^3 = 6.4e7; without eps the division below would be by
            // zero.
            if (i == j) var[i][j] += eps;
        }
    std::vector<cv::Mat> out(3);
    // The guide's statistics are shared by the three output channels; only the source's mean and
    // its covariance with the guide are computed per channel.
    for (int c = 0; c < 3; ++c) {
        const cv::Mat mp = mean(p[c]);
        cv::Mat cov[3];
        for (int i = 0; i < 3; ++i) cov[i] = mean(I[i].mul(p[c])) - mI[i].mul(mp);
        // Closed-form inverse of the symmetric 3x3 covariance, whole images at a time.
        const cv::Mat &s00 = var[0][0], &s01 = var[0][1], &s02 = var[0][2], &s11 = var[1][1],
                      &s12 = var[1][2], &s22 = var[2][2];
        // Cofactors with their signs already included. The inverse is symmetric too, so six of
        // them are enough.
        const cv::Mat c00 = s11.mul(s22) - s12.mul(s12), c01 = s02.mul(s12) - s01.mul(s22),
                      c02 = s01.mul(s12) - s02.mul(s11), c11 = s00.mul(s22) - s02.mul(s02),
                      c12 = s01.mul(s02) - s00.mul(s12), c22 = s00.mul(s11) - s01.mul(s01);
        // Expansion along the first row, reusing the cofactors.
        const cv::Mat det = s00.mul(c00) + s01.mul(c01) + s02.mul(c02);
        cv::Mat a[3] = {(c00.mul(cov[0]) + c01.mul(cov[1]) + c02.mul(cov[2])) / det,
                        (c01.mul(cov[0]) + c11.mul(cov[1]) + c12.mul(cov[2])) / det,
                        (c02.mul(cov[0]) + c12.mul(cov[1]) + c22.mul(cov[2])) / det};
        // Chosen so that the linear model maps the guide's window mean to the source's. In a flat
        // window a is 0 and b is just the source's mean.
        cv::Mat b = mp - a[0].mul(mI[0]) - a[1].mul(mI[1]) - a[2].mul(mI[2]);
        // A pixel lies in many windows, each with its own a and b, so the coefficients are
        // averaged before they are applied to the guide.
        cv::Mat q = mean(b);
        for (int i = 0; i < 3; ++i) q += mean(a[i]).mul(I[i]);
        q.convertTo(out[c], CV_8U);
    }
    cv::Mat dst;
    cv::merge(out, dst);
    return dst;
}

}  // namespace

int main() {
    cv::Mat tex(2048, 2048, CV_8UC3);
    cv::RNG(1).fill(tex, cv::RNG::UNIFORM, 0, 256);
    // Smooths the noise into soft blobs; the zero size lets OpenCV derive the kernel from sigma 3.
    cv::GaussianBlur(tex, tex, cv::Size(0, 0), 3.0);
    cv::Mat ours, ref;
    const double tOurs = bestSeconds(5, [&] { velkora::ximgproc::guidedFilter(tex, tex, ours, 10, 400.0, -1, 0.25f); });
    const double tRef = bestSeconds(2, [&] { ref = plainGuidedFilter(tex, tex, 10, 400.0); });
    std::printf("guided 2048x2048 r10 eps400 s0.25: ours %.1f ms, plain-boxfilter %.1f ms, ratio %.2f\n",
                tOurs * 1e3, tRef * 1e3, tRef / tOurs);
    return 0;
}
