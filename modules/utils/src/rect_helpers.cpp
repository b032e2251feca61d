/*
 * Squares or scales rectangles about their centre, changing the argument and returning a copy;
 * casts truncate toward zero.
 */
#include "velkora/utils/rect_helpers.h"

#include <algorithm>

namespace velkora {

cv::Rect makeSquareRect(cv::Rect& rect) {
    const int side = std::max(rect.width, rect.height);
    rect.x = static_cast<int>(rect.x - (side - rect.width) * 0.5);
    rect.y = static_cast<int>(rect.y - (side - rect.height) * 0.5);
    rect.width = rect.height = side;
    return rect;
}

cv::Rect scaleRect(cv::Rect& rect, float factor) {
    const double d = (static_cast<double>(factor) - 1) * 0.5;
    // Position must be computed before the sides change: x = 10, width = 20, factor 2 gives x = 0,
    // width = 40.
    rect.x = static_cast<int>(rect.x - rect.width * d);
    rect.y = static_cast<int>(rect.y - rect.height * d);
    rect.width = static_cast<int>(rect.width * factor);
    rect.height = static_cast<int>(rect.height * factor);
    return rect;
}

}  // namespace velkora
