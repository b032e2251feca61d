#pragma once
// The files of one save (a mesh with its material file, buffers and texture image):
// each is written whole or reported, and a save that fails or unwinds before keep()
// removes every file it wrote, so it leaves all of its files or none.

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

class OutputFiles {
public:
    OutputFiles() = default;
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    ~OutputFiles();

    // False, after an ERROR naming the path, when the file could not be written whole.
    bool write(const std::string& path, const void* data, std::size_t size);
    bool write(const std::string& path, const std::string& bytes);
    // Encoded by the path's extension, as the image library's writer chooses.
    bool writeImage(const std::string& path, const cv::Mat& image);
    // A file of this save that another routine wrote.
    void add(const std::string& path);
    // The save succeeded: its files stay.
    void keep();

private:
    std::vector<std::string> paths_;
    bool kept_ = false;
};

}  // namespace velkora
