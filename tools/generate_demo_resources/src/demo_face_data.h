#pragma once
// The demo photo's face as the demo face networks are made from it: dlib's 68
// points in the photo, and the face aligned onto the canonical 512 x 512 template,
// grey, kept as the window from kDemoFaceImageOrigin at kDemoFaceImageScale.

namespace velkora::demo {

inline constexpr int kDemoFaceImageSide = 128;
inline constexpr int kDemoFaceImageOrigin = 128;
inline constexpr float kDemoFaceImageScale = 0.5f;

extern const float kDemoPhotoLandmarks[136];
extern const unsigned char kDemoFaceImage[kDemoFaceImageSide * kDemoFaceImageSide];

}  // namespace velkora::demo
