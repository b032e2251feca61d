/*
 * Reads matrices and words from text and points from raw bytes. The matrix overloads end in the
 * one that takes a stream, rows and columns.
 */
#include "velkora/io/text_tables.h"

#include <fstream>

#include "velkora/core/check.h"

namespace velkora {

cv::Mat readFloatMatrix(std::istream& stream, int rows, int cols) {
    VK_CHECK(rows > 0 && cols > 0);
    // Zeros: an extraction that meets the end stores nothing.
    cv::Mat matrix = cv::Mat::zeros(rows, cols, CV_32FC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Tested before each number, so only the last may be missing: for 2 x 3, five numbers
            // and a newline pass, four do not.
            VK_CHECK(stream.good());
            // A missing last number stays 0; stored tables rely on it.
            stream >> matrix.at<float>(r, c);
        }
    return matrix;
}

cv::Mat readFloatMatrix(std::istream& stream, cv::Size size) {
    return readFloatMatrix(stream, size.height, size.width);
}

cv::Mat readFloatMatrix(const std::string& path, int rows, int cols) {
    std::ifstream fin(path);
    VK_CHECK(fin.is_open()) << path;
    return readFloatMatrix(fin, rows, cols);
}

cv::Mat readFloatMatrix(const std::string& path, cv::Size size) {
    return readFloatMatrix(path, size.height, size.width);
}

bool readWords(std::istream& stream, std::vector<std::string>& words) {
    // Words are appended. Reading to the end sets the fail state, so a second call on the same
    // stream returns false.
    if (stream.fail()) return false;
    std::string word;
    while (stream >> word)
        if (!word.empty()) words.push_back(word);
    return true;
}

void readVertexArray(std::istream& stream, std::size_t n, std::vector<cv::Point3f>& points) {
    const std::streamsize bytes = static_cast<std::streamsize>(n * sizeof(cv::Point3f));
    std::vector<cv::Point3f> read(n);
    stream.read(reinterpret_cast<char*>(read.data()), bytes);
    VK_CHECK_EQ(stream.gcount(), bytes) << "the stream holds fewer points than asked for";
    // Swapped in only after the count check, so points does not receive a partial read.
    points.swap(read);
}

}  // namespace velkora
