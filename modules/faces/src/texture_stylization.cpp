/*
 * Smooths a face texture in place and darkens its fine dark detail so that it looks drawn. Without
 * a region, the first default rectangle is filtered and then all default rectangles are
 * cartoonified; with one, that rectangle is filtered and nothing else happens. Both steps write
 * through Mat views that share the texture's pixels, so the cartoon step sees the filtered result.
 */
#include "velkora/faces/texture_stylization.h"

#include <array>
#include <chrono>
#include <cmath>
#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/faces/guided_filter.h"

namespace velkora {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The rectangles are laid out for a 2048 x 2048 texture and scaled per axis. At 1024 x 1024, x =
// 1635 becomes 817.5 and rounds to 818, while y = 717 becomes 358.5 and rounds to 358. Order
// matters: stylizeTexture filters the first entry.
std::vector<cv::Rect> defaultStylizationRegions(const cv::Size& size) {
    static const std::array<cv::Rect, 3> base = {cv::Rect(0, 0, 1536, 1536), cv::Rect(1635, 717, 210, 210),
                                                 cv::Rect(1734, 312, 216, 204)};
    std::vector<cv::Rect> out(base.begin(), base.end());
    if (size == cv::Size(2048, 2048)) return out;
    const float sx = static_cast<float>(size.width) * std::ldexp(1.f, -11);
    const float sy = static_cast<float>(size.height) * std::ldexp(1.f, -11);
    // Nearest integer, ties to even.
    auto r = [](float v) { return static_cast<int>(std::nearbyint(v)); };
    for (auto& rc : out)
        rc = cv::Rect(r(rc.x * sx), r(rc.y * sy), r(rc.width * sx), r(rc.height * sy));
    return out;
}

void cartoonifyRegions(const std::vector<cv::Rect>& regions, cv::Mat& texture) {
    // Each sigma makes the Gaussian fall to 1/255 of its peak at a chosen distance: 9 pixels here
    // (sigma about 2.70), 2 pixels below (about 0.60).
    const double sigmaLarge = std::sqrt(81.0 / (2.0 * std::log(255.0)));
    const double sigmaSmall = std::sqrt(4.0 / (2.0 * std::log(255.0)));
    for (const cv::Rect& region : regions) {
        cv::Mat view = texture(region);
        cv::Mat work = view.clone();
        cv::Mat gray, hls;
        cv::cvtColor(work, gray, cv::COLOR_BGR2GRAY);
        cv::cvtColor(work, hls, cv::COLOR_BGR2HLS);

        cv::Mat large8, small8, large, small;
        cv::GaussianBlur(gray, large8, cv::Size(0, 0), sigmaLarge, sigmaLarge);
        cv::GaussianBlur(gray, small8, cv::Size(0, 0), sigmaSmall, sigmaSmall);
        large8.convertTo(large, CV_32F);
        small8.convertTo(small, CV_32F);

        // Histogram of the ratio small/large where a pixel is darker than its surroundings. Both
        // blurs are 8-bit, so a ratio below 1 is at most 254/255 and the index stays within 0..99.
        std::array<int64_t, 100> hist{};
        int64_t n = 0;
        for (int y = 0; y < large.rows; ++y) {
            const float* l = large.ptr<float>(y);
            const float* s = small.ptr<float>(y);
            for (int x = 0; x < large.cols; ++x) {
                if (l[x] <= 0.f) continue;
                const float r = s[x] / l[x];
                if (r < 1.f) {
                    ++hist[static_cast<int>(std::floor(100.f * r))];
                    ++n;
                }
            }
        }
        // With n = 200, e comes from the first bin where the running count exceeds 20; bin 80
        // gives e = 0.2. If n is 0, the value has no effect, since no ratio is below 0.95.
        float e = 1.f;
        if (n > 0) {
            e = 0.f;
            int64_t sum = 0;
            for (int k = 0; k < 100; ++k) {
                sum += hist[k];
                if (static_cast<double>(sum) > 0.1 * static_cast<double>(n)) {
                    e = 1.f - static_cast<float>(k) / 100.f;
                    break;
                }
            }
        }
        for (int y = 0; y < hls.rows; ++y) {
            const float* l = large.ptr<float>(y);
            const float* s = small.ptr<float>(y);
            cv::Vec3b* p = hls.ptr<cv::Vec3b>(y);
            for (int x = 0; x < hls.cols; ++x) {
                if (l[x] <= 0.f) continue;
                const float r = s[x] / l[x];
                if (r >= 0.95f) continue;
                // Darkening grows linearly below 0.95: with e = 0.2, a ratio of 0.85 halves the
                // lightness, and 0.75 or less makes it 0.
                const float m = e == 0.f ? 0.f : (e - std::min(0.95f - r, e)) / e;
                p[x][1] = cv::saturate_cast<uchar>(std::rint(p[x][1] * m));
            }
        }
        cv::cvtColor(hls, work, cv::COLOR_HLS2BGR);
        work.copyTo(view);
    }
}

void stylizeTexture(cv::Mat& texture, const cv::Rect* region) {
    const std::vector<cv::Rect> roiList =
        region ? std::vector<cv::Rect>{*region} : defaultStylizationRegions(texture.size());
    VK_CHECK(!roiList.empty());

    auto start = std::chrono::steady_clock::now();
    cv::Mat view = texture(roiList.front());
    cv::Mat filtered;
    ximgproc::guidedFilter(view, view, filtered, 10, 400.0, -1, 0.25f);
    LOG(INFO) << "filter time: " << secondsSince(start) << "s";
    filtered.copyTo(view);

    start = std::chrono::steady_clock::now();
    if (!region) cartoonifyRegions(roiList, texture);
    LOG(INFO) << "cartoonify time: " << secondsSince(start) << "s";
}

}  // namespace velkora
