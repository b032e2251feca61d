/*
 * Runs one or two relighting networks on a 256x256 copy of an image, blends their results, and
 * adds only the resulting change to the full-size image, so its fine detail survives.
 */
#include "velkora/faces/relighting.h"

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/core/resource_names.h"
#include "velkora/faces/texture_blending.h"
#include "velkora/inference/engine_graphs.h"
#include "velkora/utils/image_resize.h"
#include "velkora/utils/path_utils.h"

namespace velkora {

void removeLighting(cv::Mat& image, bool rgbOnly) {
    namespace names = resource_names::relighting;
    VK_CHECK_EQ(image.type(), CV_8UC3);
    const cv::Size workingSize(256, 256);
    cv::Mat input;
    resizeIfNeeded(image, input, workingSize);

    cv::Mat rgbOut, mixOut;
    {
        ScopedCvThreads singleThread(1);
        runRelightingNet(joinPath(names::kFolder, names::kRgbNet), input, rgbOut);
        if (!rgbOnly) runRelightingNet(joinPath(names::kFolder, names::kMixNet), input, mixOut);
    }

    // The blend writes into base, so input is cloned: the difference below needs it unchanged.
    cv::Mat base = rgbOnly ? input.clone() : mixOut;
    blendTextureWithTemplate(base, rgbOut, cv::Mat(), cv::Size(128, 128), rgbOnly ? 0.15f : 0.05f, 0.f, false, false);

    cv::Mat baseF, inputF;
    base.convertTo(baseF, CV_32F);
    input.convertTo(inputF, CV_32F);
    cv::Mat delta;
    // Enlarges the change, not the picture. A working pixel that went from 100 to 110 adds about
    // 10 around its place in image.
    resizeIfNeeded(baseF - inputF, delta, image.size());

    cv::Mat sum;
    image.convertTo(sum, CV_32F);
    sum += delta;
    sum.convertTo(image, CV_8U);  // rounds to nearest, saturates to 0..255
}

}  // namespace velkora
