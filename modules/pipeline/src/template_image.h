#pragma once
// An image of the subtype's template folder (masks, ambient occlusion), read from the
// process-wide store.

#include <string>

#include <opencv2/core.hpp>

namespace velkora {

// templateDir/file decoded as stored. A missing resource or bytes that are no image
// fail a check naming the resource.
cv::Mat templateImage(const std::string& templateDir, const char* file);

}  // namespace velkora
