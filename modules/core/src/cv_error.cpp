/*
 * Raises an OpenCV error with the given code, text and source position as a cv::Exception.
 */
#include "velkora/core/cv_error.h"

namespace velkora {

void raiseCvError(int code, const char* text, const char* function, const char* file, int line) {
    cv::error(code, text, function, file, line);
    throw cv::Exception(code, text, function, file, line);  // cv::error never returns
}

}  // namespace velkora
