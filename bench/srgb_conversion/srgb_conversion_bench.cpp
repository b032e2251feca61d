// sRGB conversion of a 12-megapixel photo: ours against LittleCMS's cmsDoTransform.
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "bench_timer.h"
#include "velkora/core/parallel.h"
#include "velkora/utils/icc_profile_reader.h"
#include "velkora/utils/srgb_conversion.h"
#include "velkora/utils/testing/display_p3_profile.h"

namespace {

using velkora::bench::bestMs;

// Smooth gradients with sensor-like noise, as a photo has.
cv::Mat photo(int rows, int cols) {
    // For 3024 x 4032 this is a 47 x 63 grid of random colours, which the cubic enlargement turns
    // into smooth gradients.
    cv::Mat small(rows / 64, cols / 64, CV_8UC3), big, noise(rows, cols, CV_8UC3);
    cv::randu(small, 0, 256);
    cv::resize(small, big, {cols, rows}, 0, 0, cv::INTER_CUBIC);
    // The matrix is unsigned, so negative draws saturate to 0 and the noise can only brighten a
    // pixel.
    cv::randn(noise, 0, 6);
    // The addition saturates too: 250 + 9 gives 255 instead of wrapping round.
    return big + noise;
}

}  // namespace

int main() {
    const cv::Mat src = photo(3024, 4032);
    struct Case {
        const char* name;
        int space;
        // Null when the profile could not be opened; the loop then skips the case. Otherwise the
        // loop closes it at the end of its turn.
        cmsHPROFILE profile;
    } cases[] = {
        {"adobe_rgb", velkora::IccColorSpace::AdobeRgb1998,
         cmsOpenProfileFromFile("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", "r")},
        {"display_p3", velkora::IccColorSpace::DisplayP3, velkora::testing::createDisplayP3Profile()},
    };
    for (const auto& c : cases) {
        if (!c.profile) {
            std::printf("%s: profile missing, skipped\n", c.name);
            continue;
        }
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // Both sides use 8-bit BGR, the three-byte layout of a CV_8UC3 pixel, so the matrices can
        // be passed without reordering channels.
        cmsHTRANSFORM t = cmsCreateTransform(c.profile, TYPE_BGR_8, srgb, TYPE_BGR_8,
                                             INTENT_RELATIVE_COLORIMETRIC, 0);
        cv::Mat ref(src.size(), CV_8UC3);
        // The whole image goes through as one run of 12,192,768 pixels, which needs both matrices
        // to be continuous, without padding between rows.
        const double tRef = bestMs(3, [&] { cmsDoTransform(t, src.data, ref.data, cmsUInt32Number(src.total())); });
        int space = c.space;
        cv::Mat work = src.clone();
        // The conversion overwrites work, so a repeat without this copy would start from pixels
        // that are already converted.
        const auto restore = [&] { src.copyTo(work); };  // same buffer, no page faults timed
        const auto convert = [&] { velkora::convertIccToSrgb(work, space); };
        const double oursAll = bestMs(7, convert, restore);
        double oursOne;
        {
            // The guard lives only inside these braces; its destructor brings back the earlier
            // thread count before the next profile is timed with all threads.
            velkora::ScopedCvThreads single(1);
            oursOne = bestMs(5, convert, restore);
        }
        std::printf("%s 4032x3024 to srgb, all threads: ours %.1f ms, littlecms %.1f ms, ratio %.2f\n",
                    c.name, oursAll, tRef, tRef / oursAll);
        std::printf("%s 4032x3024 to srgb, one thread: ours %.1f ms, littlecms %.1f ms, ratio %.2f\n",
                    c.name, oursOne, tRef, tRef / oursOne);
        // Handles are released per case. A skipped case never gets here, so no null profile is
        // closed.
        cmsDeleteTransform(t);
        cmsCloseProfile(srgb);
        cmsCloseProfile(c.profile);
    }
    return 0;
}
