#pragma once
// Small readers of plain files: float tables, word lists and raw point arrays.

#include <istream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

// rows x cols CV_32FC1 filled row by row from whitespace-separated numbers. The
// stream must still be good before each number; a missing last number reads 0.
cv::Mat readFloatMatrix(std::istream& stream, int rows, int cols);
cv::Mat readFloatMatrix(std::istream& stream, cv::Size size);
cv::Mat readFloatMatrix(const std::string& path, int rows, int cols);
cv::Mat readFloatMatrix(const std::string& path, cv::Size size);

// Appends every whitespace-delimited word; false for a stream that already failed.
bool readWords(std::istream& stream, std::vector<std::string>& words);

// n raw little-endian float32 triples; a stream holding fewer bytes fails a check.
void readVertexArray(std::istream& stream, std::size_t n, std::vector<cv::Point3f>& points);

}  // namespace velkora
