#pragma once
// The photo that the stand-in networks find a face in. The stand-in face detector
// reports one face at a fixed place whatever the photo, and the first landmark stage
// fits the canonical template to the bright region of its crop; a photo for a run
// on the demo resources therefore draws a bright face, on grey 127, there.

#include <opencv2/core.hpp>

namespace velkora::demo {

// The face the stand-in detector reports, as fractions of a photo's width and
// height: the canonical template's bounding box grown by a tenth, as the face search
// expects a face around the template (the detector then makes it square).
cv::Rect2f demoDetectorBox();

// The face of a width x height photo in its pixels: the canonical template's
// bounding box, scaled to the photo's shorter side, centred in the detector's box.
cv::Rect2f demoFaceRect(int width, int height);

// An 8-bit BGR photo of grey 127 with a white face filling demoFaceRect.
cv::Mat demoFacePhoto(int width, int height);

}  // namespace velkora::demo
