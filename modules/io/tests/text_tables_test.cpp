/*
 * Checks how whitespace-separated text and raw float bytes become matrices, word lists and 3D
 * points, and which short or failed inputs are refused. The inputs are string streams built in
 * place, and each read consumes its stream. A refusal is observed through the text that
 * checkMessage returns for the call.
 */
#include "velkora/io/text_tables.h"

#include <sstream>

#include <gtest/gtest.h>

#include "velkora/io/testing/io_test_utils.h"

namespace velkora {
namespace {

using testing::checkMessage;

TEST(TextTables, FloatMatrixShapesAndTheMissingLastNumber) {
    std::istringstream text("1 2 3\n4 5 6\n");
    const cv::Mat m = readFloatMatrix(text, 2, 3);
    EXPECT_EQ(m.type(), CV_32FC1);
    EXPECT_EQ(m.at<float>(0, 2), 3.f);
    EXPECT_EQ(m.at<float>(1, 0), 4.f);
    // The first read has used up its stream, so the cv::Size overload needs a fresh one. Size(3,
    // 2) is width by height, the same shape as 2 rows by 3 columns.
    std::istringstream again("1 2 3\n4 5 6\n");
    EXPECT_EQ(cv::norm(readFloatMatrix(again, cv::Size(3, 2)), m, cv::NORM_INF), 0.0);

    // Stored tables rely on a missing last number reading 0.
    std::istringstream five("1 2 3 4 5\n");
    EXPECT_EQ(readFloatMatrix(five, 2, 3).at<float>(1, 2), 0.f);

    // The line end matters: extracting the 5 of "1 2 3 4 5" hits the end of the stream and sets
    // eofbit, so good() fails with one number outstanding. Above, the newline stops the extraction
    // first.
    struct Case {
        const char* text;
        int rows, cols;
        const char* message;
    } cases[] = {
        {"1 2 3 4 5", 2, 3, "Check failed: stream.good() "},
        {"1 2 3 4\n", 2, 3, "Check failed: stream.good() "},
        {"1", 0, 3, "Check failed: rows > 0 && cols > 0 "},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(checkMessage([&] { readFloatMatrix(in, c.rows, c.cols); }), c.message) << c.text;
    }
    EXPECT_EQ(checkMessage([] { readFloatMatrix(std::string("/nonexistent/table.txt"), 1, 1); }),
              "Check failed: fin.is_open() /nonexistent/table.txt");
}

TEST(TextTables, WordsSkipAnyWhitespace) {
    std::istringstream text("a  b\n\nc ");
    std::vector<std::string> words;
    EXPECT_TRUE(readWords(text, words));
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c"}));

    std::istringstream failed("x");
    failed.setstate(std::ios::failbit);
    std::vector<std::string> unchanged{"keep"};
    EXPECT_FALSE(readWords(failed, unchanged));
    EXPECT_EQ(unchanged, std::vector<std::string>{"keep"});
}

TEST(TextTables, VertexArrayRefusesAShortStream) {
    const float raw[6] = {1, 2, 3, 4, 5, 6};
    std::istringstream full(std::string(reinterpret_cast<const char*>(raw), sizeof raw));
    std::vector<cv::Point3f> points;
    readVertexArray(full, 2, points);
    EXPECT_EQ(points, (std::vector<cv::Point3f>{{1, 2, 3}, {4, 5, 6}}));

    // One byte short: 23 of the 24 that two points need.
    std::istringstream shortStream(std::string(reinterpret_cast<const char*>(raw), sizeof raw - 1));
    EXPECT_NE(checkMessage([&] { readVertexArray(shortStream, 2, points); }).find("fewer points"),
              std::string::npos);
    EXPECT_EQ(points.size(), 2u);
}

}  // namespace
}  // namespace velkora
