#include "velkora/pipeline/photo_intake.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include <glog/logging.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "velkora/core/resource_names.h"
#include "velkora/utils/icc_profile_reader.h"
#include "velkora/utils/image_reader.h"
#include "velkora/utils/image_resize.h"
#include "velkora/utils/jpeg_truncation.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/srgb_conversion.h"

namespace velkora {
namespace {

constexpr int kUnreadable = 13;
// The decoder's default limit on pixels; a photo scaled beyond it is refused too.
constexpr double kMaxPhotoPixels = double(1 << 30);

// UTF-8 of a wide path (UTF-32 here); false for a value that is no code point.
bool utf8FromWide(const std::wstring& wide, std::string& out) {
    out.clear();
    bool valid = true;
    for (wchar_t wc : wide) {
        unsigned long c = static_cast<unsigned long>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            valid = false;
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return valid;
}

// The decoded photo, empty (after an ERROR line on the cause) when the file cannot
// be decoded whole.
cv::Mat decodePhoto(const std::string& path, int& colorSpace) {
    colorSpace = IccColorSpace::Unspecified;
    cv::Mat image;
    try {
        image = imread(path, cv::IMREAD_COLOR, &colorSpace);
    } catch (const std::exception& e) {
        // The decoder refuses sizes beyond its limits by throwing.
        LOG(ERROR) << "Cannot decode " << path << ": " << e.what();
        return cv::Mat();
    }
    if (image.empty()) return image;
    std::ifstream file(path, std::ios::binary);
    if (isTruncatedJpeg(file)) {
        LOG(ERROR) << "The JPEG file ends before its image does: " << path;
        return cv::Mat();
    }
    return image;
}

}  // namespace

int readPhoto(const PipelineInput& input, PipelineState& state, const HeadPipelineParameters& parameters,
              const ProgressCallback& progress) {
    cv::Mat photo;
    int colorSpace = IccColorSpace::Unspecified;
    std::string path = input.path;
    if (input.image.data && input.image.total() > 0) {
        if (input.image.type() != CV_8UC3) {
            LOG(ERROR) << "The input image is not 8-bit BGR: type " << input.image.type();
            return kUnreadable;
        }
        photo = input.image.clone();
    } else {
        if (!input.widePath.empty()) {
            const bool valid = utf8FromWide(input.widePath, path);
            if (!valid || !std::ifstream(path, std::ios::binary).is_open()) {
                LOG(ERROR) << "Unable to open file: " << path;
                return kUnreadable;
            }
        }
        photo = decodePhoto(path, colorSpace);
        if (photo.empty()) {
            LOG(ERROR) << "Empty image: " << path;
            return kUnreadable;
        }
    }

    state.templateDir = joinPath(resource_names::templates::kFolder,
                                 headPipelineSubtypeToString(parameters.pipeline_subtype));

    const int shorter = std::min(photo.cols, photo.rows);
    if (shorter != kPhotoShorterSide) {
        const float scale = float(kPhotoShorterSide) / float(shorter);
        const double pixels = std::round(photo.cols * double(scale)) * std::round(photo.rows * double(scale));
        if (pixels > kMaxPhotoPixels) {
            LOG(ERROR) << "A photo of " << photo.cols << " x " << photo.rows << " pixels is too long to scale to a "
                       << "shorter side of " << kPhotoShorterSide << ": " << path;
            return kUnreadable;
        }
        photo = resizeImagePyramidal(photo, cv::Size(), scale, scale, cv::INTER_CUBIC);
    }
    convertIccToSrgb(photo, colorSpace);
    state.photo = photo;
    progress(0.01f);
    return 0;
}

}  // namespace velkora
