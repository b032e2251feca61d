// Writes demo_face_data.cpp from the demo photo: dlib's 68 points of its face and
// the face aligned onto the canonical template as a small grey image. The demo
// face networks cut their templates and mean shapes from it.
//
// Usage: make_demo_face_data <photo> <shape_predictor_68_face_landmarks.dat> <output.cpp>

#include <cstdio>
#include <fstream>
#include <iostream>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "demo_face_data.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/utils/point_set_geometry.h"

// Turns one photo into two constant arrays of C++ source. The detector's single face box seeds the
// shape predictor, whose 68 points serve twice: they are written out in photo pixels, and they
// give the transform that warps the photo onto the canonical frame, from which the grey window is
// cut. A usage error, an unreadable photo or a face count other than one returns 1 before the
// output is opened.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "Usage: make_demo_face_data <photo> <predictor.dat> <output.cpp>\n";
        return 1;
    }
    const cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::cerr << "Cannot read " << argv[1] << "\n";
        return 1;
    }
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor predictor;
    dlib::deserialize(argv[2]) >> predictor;
    // Wraps the photo's pixels without copying them, so photo must outlive it; IMREAD_COLOR gives
    // the 8-bit BGR layout that bgr_pixel needs.
    const dlib::cv_image<dlib::bgr_pixel> image(photo);
    const std::vector<dlib::rectangle> faces = detector(image);
    if (faces.size() != 1) {
        std::cerr << "Expected one face, found " << faces.size() << "\n";
        return 1;
    }
    const dlib::full_object_detection shape = predictor(image, faces[0]);
    cv::Mat points(68, 2, CV_32F);
    for (int i = 0; i < 68; ++i) {
        points.at<float>(i, 0) = static_cast<float>(shape.part(i).x());
        points.at<float>(i, 1) = static_cast<float>(shape.part(i).y());
    }

    // The face in the canonical 512 frame, then the stored window at half scale.
    const cv::Mat canonical = velkora::getCanonicalLandmarks(cv::Size(512, 512));
    const cv::Mat M = velkora::estimateRigidTransform2d(points, canonical, false);
    cv::Mat aligned, grey, window;
    // M maps photo to canonical coordinates; warpAffine inverts it itself to look up each output
    // pixel.
    cv::warpAffine(photo, aligned, M, cv::Size(512, 512), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    cv::cvtColor(aligned, grey, cv::COLOR_BGR2GRAY);
    using velkora::demo::kDemoFaceImageOrigin;
    using velkora::demo::kDemoFaceImageSide;
    // Side of the window in the 512 frame: at scale 0.5 a stored side of 100 would cover 200
    // pixels. Origin plus span must stay within 512, or taking the rectangle throws.
    const int span = static_cast<int>(kDemoFaceImageSide / velkora::demo::kDemoFaceImageScale);
    cv::resize(grey(cv::Rect(kDemoFaceImageOrigin, kDemoFaceImageOrigin, span, span)), window,
               cv::Size(kDemoFaceImageSide, kDemoFaceImageSide), 0, 0, cv::INTER_AREA);

    std::ofstream out(argv[3]);
    out << "// Written by make_demo_face_data from the demo photo (scikit-image's astronaut.png)\n"
           "// and dlib's 68-point model; regenerate rather than edit.\n\n"
           "#include \"demo_face_data.h\"\n\nnamespace velkora::demo {\n\n"
           "const float kDemoPhotoLandmarks[136] = {";
    // Twelve numbers, six x y pairs, to a line: 136 values make eleven full lines and one of four.
    for (int i = 0; i < 136; ++i) out << (i % 12 ? " " : "\n    ") << points.ptr<float>()[i] << ",";
    out << "\n};\n\nconst unsigned char kDemoFaceImage[" << kDemoFaceImageSide * kDemoFaceImageSide << "] = {";
    for (int i = 0; i < kDemoFaceImageSide * kDemoFaceImageSide; ++i)
        out << (i % 24 ? " " : "\n    ") << int(window.data[i]) << ",";
    out << "\n};\n\n}  // namespace velkora::demo\n";
    out.close();
    // Checked after close, which flushes the last buffered bytes; a failed open or write also
    // shows here, and the partial file is removed.
    if (!out) {
        std::cerr << "Cannot write " << argv[3] << "\n";
        std::remove(argv[3]);
        return 1;
    }
    return 0;
}
