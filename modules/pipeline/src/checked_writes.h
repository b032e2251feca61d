#pragma once
// The save and the export report every file they could not write by failing a
// check that names it, so the program never prints "Done." over a missing file.

#include <string>

#include <opencv2/core.hpp>

namespace velkora {

// Fails a check naming path unless written.
void checkWritten(bool written, const std::string& path);

// A name that becomes one file name inside a folder: no separator, not "." or "..".
void checkFileName(const std::string& name);

// Encodes image by the path's extension and writes it whole, or fails a check naming path.
void writeImageFile(const std::string& path, const cv::Mat& image);

// Creates folder with its parents, or fails a check naming it.
void createFolder(const std::string& folder);

}  // namespace velkora
