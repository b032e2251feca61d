#pragma once
// Checks that a call raises the image library's assertion with a given function name
// and condition text (not the library's formatting of the whole message).

#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace velkora::testing {

template <typename Call>
void expectCvAssert(Call&& call, const std::string& function, const std::string& condition) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << condition;
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.func, function);
        EXPECT_EQ(e.err, condition);
    }
}

inline const char* const kIs64FC1 = "(((6) & ((1 << 3) - 1)) + (((1)-1) << 3))";

}  // namespace velkora::testing
