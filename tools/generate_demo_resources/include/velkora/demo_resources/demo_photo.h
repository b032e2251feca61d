#pragma once
// A photo that the demo store's face networks find a face in, of any size: the demo
// face (the grey face the networks' templates are cut from) on grey 127. The demo
// photo itself (scikit-image's astronaut) is the other one they are made for.

#include <opencv2/core.hpp>

namespace velkora::demo {

// The bounding box of the demo face's 68 points in a width x height photo: the face
// scaled to the photo's shorter side as on the canonical 512 x 512 template, centred.
cv::Rect2f demoFaceRect(int width, int height);

// An 8-bit BGR photo of grey 127 with the demo face at demoFaceRect.
cv::Mat demoFacePhoto(int width, int height);

}  // namespace velkora::demo
