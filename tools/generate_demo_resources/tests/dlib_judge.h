#pragma once
// dlib's face detector and 68-point predictor (libdlib-dev, libdlib-data): the judge of
// the face search's points.

#ifdef VELKORA_DLIB_SHAPE_PREDICTOR
#include <algorithm>
#include <vector>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace velkora::testing {

class DlibJudge {
public:
    DlibJudge() : detector_(dlib::get_frontal_face_detector()) {
        dlib::deserialize(VELKORA_DLIB_SHAPE_PREDICTOR) >> predictor_;
    }
    // dlib's 68 points of the face of an upright photo whose box centre lies nearest to
    // `near` (its detector also takes patches of clothing for faces); faces smaller than
    // its 80-pixel window are looked for on the photo doubled. Empty when it finds none.
    std::vector<cv::Point2f> landmarks(const cv::Mat& photo, cv::Point2f near) {
        cv::Mat doubled;
        cv::resize(photo, doubled, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
        const dlib::cv_image<dlib::bgr_pixel> views[2] = {dlib::cv_image<dlib::bgr_pixel>(photo),
                                                          dlib::cv_image<dlib::bgr_pixel>(doubled)};
        int best = -1;
        dlib::rectangle nearest;
        double nearestDistance = 0;
        for (int k = 0; k < 2; ++k)
            for (const dlib::rectangle& face : detector_(views[k])) {
                const dlib::dpoint c = dlib::dcenter(face) / double(k + 1);
                const double distance = cv::norm(cv::Point2d(c.x(), c.y()) - cv::Point2d(near));
                if (best < 0 || distance < nearestDistance) best = k, nearest = face, nearestDistance = distance;
            }
        if (best < 0) return {};
        const dlib::full_object_detection shape = predictor_(views[best], nearest);
        std::vector<cv::Point2f> points;
        for (unsigned i = 0; i < 68; ++i)
            points.emplace_back(float(shape.part(i).x()) / (best + 1), float(shape.part(i).y()) / (best + 1));
        return points;
    }

private:
    dlib::frontal_face_detector detector_;
    dlib::shape_predictor predictor_;
};

// Mean distance of the points over the reference's distance of the eye centres.
inline double relativeError(const std::vector<cv::Point2f>& ours, const std::vector<cv::Point2f>& reference) {
    const auto eyeCentre = [](const std::vector<cv::Point2f>& p, int first) {
        cv::Point2f sum(0, 0);
        for (int i = first; i < first + 6; ++i) sum += p[i];
        return sum / 6.0f;
    };
    double sum = 0;
    for (int i = 0; i < 68; ++i) sum += cv::norm(ours[i] - reference[i]);
    return sum / 68.0 / cv::norm(eyeCentre(reference, 36) - eyeCentre(reference, 42));
}

}  // namespace velkora::testing
#endif
