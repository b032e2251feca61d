/*
 * Converts 8-bit BGR images from Adobe RGB or Display P3 to sRGB in place. convertIccToSrgb picks
 * a row worker by colour space; the worker decodes each channel to linear light through a
 * 256-entry table, applies a 3x3 matrix and hands the results to SrgbEncoder. The tables are
 * filled in the constructors and only read afterwards, so row ranges can run in parallel.
 */
#include "velkora/utils/srgb_conversion.h"

#include <glog/logging.h>

#include <cmath>
#include <cstdint>

#include "velkora/core/parallel.h"
#include "velkora/utils/icc_profile_reader.h"

namespace velkora {
namespace {

float srgbDecode(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Linear value -> 8-bit sRGB code without powers or branches: a coarse table
// picks the candidate code k, and a rounded linear ramp over k's interval says
// whether v lies below it, inside it or above it.
template <int N, int Bias>
class SrgbEncoder {
public:
    SrgbEncoder() {
        float t[257];
        // t[k] is the linear value where code k begins. The outer limits -1 and 2 lie beyond the
        // matrix outputs, so negative values end at code 0 and values above 1 at code 255.
        t[0] = -1;
        t[256] = 2;
        for (int k = 1; k < 256; ++k) t[k] = srgbDecode((k - 0.5f) / 255);
        // Both x and the thresholds rise, so k only moves forward and one pass fills the table.
        int k = 0;
        for (int j = 0; j < N; ++j) {
            const float x = float(j - Bias) / 2048;
            while (k < 255 && t[k + 1] <= x) ++k;
            index_[j] = static_cast<std::uint8_t>(k);
        }
        for (int i = 0; i < 256; ++i) {
            // The ramp runs from 2.5 at the start of the interval to 3.5 at its end, so rounding
            // gives 3 inside it.
            slope_[i] = 1 / (t[i + 1] - t[i]);
            const float product = slope_[i] * t[i];
            offset_[i] = 2.5f - product;
        }
    }

    // The matrices keep every output of an 8-bit input inside the index table.
    std::uint8_t operator()(float v) const {
        // Rounding to the 1/2048 grid moves v by at most 0.000244, less than the narrowest
        // interval of about 0.000304. The candidate is therefore at most one code off, which a
        // single correction step can repair.
        const int k = index_[cvRound(2048 * v) + Bias];
        const float product = v * slope_[k];
        const int m = cvRound(product + offset_[k]);  // 2 below, 3 inside, 4 above
        return static_cast<std::uint8_t>(k + kCorrection[m]);
    }

private:
    static constexpr std::int8_t kCorrection[8] = {-1, -1, -1, 0, 1, 1, 1, 1};
    std::uint8_t index_[N];
    float slope_[256];
    float offset_[256];
};

class CvtAdobeRGB2srgbBody : public cv::ParallelLoopBody {
public:
    explicit CvtAdobeRGB2srgbBody(cv::Mat& image) : image_(image) {
        decode_[0] = 0;
        for (int i = 1; i < 256; ++i) decode_[i] = std::pow(i / 255.f, 2.19921875f);  // 563/256
    }

    void operator()(const cv::Range& rows) const override {
        for (int r = rows.start; r < rows.end; ++r) {
            std::uint8_t* p = image_.ptr<std::uint8_t>(r);
            const std::uint8_t* const end = p + 3 * std::size_t(image_.cols);
            for (; p != end; p += 3) {
                // All three channels are read before any is written, because the pixel is
                // overwritten in place. The weights of each output sum to about 1, so white stays
                // at 255.
                const float b = decode_[p[0]], g = decode_[p[1]], rd = decode_[p[2]];
                const float bOut = (rd * 3.3306e-5f - g * 0.0429381f) + b * 1.04297f;
                const float gOut = (g * 0.999914f + rd * 1.06317e-4f) + b * 1.81422e-6f;
                const float rOut = static_cast<float>(
                    (double(rd * 1.39822f) - double(g) * 0.3983) - double(b * 6.39558e-5f));
                p[0] = encode_(bOut);
                p[1] = encode_(gOut);
                p[2] = encode_(rOut);
            }
        }
    }

private:
    cv::Mat& image_;
    float decode_[256];
    SrgbEncoder<4096, 1024> encode_;  // outputs span about [-0.40, 1.40]
};

class CvtDisplayP32srgbBody : public cv::ParallelLoopBody {
public:
    explicit CvtDisplayP32srgbBody(cv::Mat& image) : image_(image) {
        for (int i = 0; i < 256; ++i) decode_[i] = srgbDecode(i / 255.f);
    }

    void operator()(const cv::Range& rows) const override {
        for (int r = rows.start; r < rows.end; ++r) {
            std::uint8_t* p = image_.ptr<std::uint8_t>(r);
            const std::uint8_t* const end = p + 3 * std::size_t(image_.cols);
            for (; p != end; p += 3) {
                const float b = decode_[p[0]], g = decode_[p[1]], rd = decode_[p[2]];
                p[0] = encode_(b * 1.0979f - (g * 0.0786f + rd * 0.0197f));
                p[1] = encode_(g * 1.0419f - rd * 0.042f);
                p[2] = encode_(rd * 1.2249f - g * 0.2247f);
            }
        }
    }

private:
    cv::Mat& image_;
    float decode_[256];
    // Indexes from -0.25 up to just below 1.25: an output of -0.23 reads entry 41 and 1.23 reads
    // entry 3031.
    SrgbEncoder<3072, 512> encode_;  // outputs span about [-0.23, 1.23]
};

}  // namespace

// Images of another type than CV_8UC3 are left alone without a message. colorSpace keeps its
// value, so a second call would convert the pixels again.
void convertIccToSrgb(cv::Mat& image, int& colorSpace) {
    if (image.type() != CV_8UC3) return;
    const cv::Range rows(0, image.rows);
    switch (colorSpace) {
        case IccColorSpace::Unspecified:
            return;
        case IccColorSpace::AdobeRgb1998:
            parallelFor(rows, CvtAdobeRGB2srgbBody(image), -1, true);
            return;
        case IccColorSpace::DisplayP3:
            parallelFor(rows, CvtDisplayP32srgbBody(image), -1, true);
            return;
        default:
            LOG(ERROR) << "Unknown icc profile color space!";
    }
}

}  // namespace velkora
