#pragma once
// Raises the image library's errors with the code, function name and literal
// condition text that callers expect (OpenCV 4.6 formats its own messages
// differently; tests compare code and function name).

#include <opencv2/core.hpp>

namespace velkora {

[[noreturn]] void raiseCvError(int code, const char* text, const char* function,
                               const char* file, int line);

}  // namespace velkora

// VK_CV_ASSERT(expr, "function name"): the expression's own text as condition.
#define VK_CV_ASSERT(expr, function)                                                  \
    do {                                                                               \
        if (!(expr))                                                                   \
            ::velkora::raiseCvError(cv::Error::StsAssert, #expr, function, __FILE__, __LINE__); \
    } while (0)

// VK_CV_ASSERT_TEXT(expr, "literal text", "function name"): a given condition text.
#define VK_CV_ASSERT_TEXT(expr, text, function)                                       \
    do {                                                                               \
        if (!(expr))                                                                   \
            ::velkora::raiseCvError(cv::Error::StsAssert, text, function, __FILE__, __LINE__); \
    } while (0)
