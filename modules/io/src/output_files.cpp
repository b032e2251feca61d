/*
 * Writes a group of output files as a unit: a successful write, or a call to add(), records the
 * path, and the destructor removes the recorded files unless keep() was called first.
 */
#include "velkora/io/output_files.h"

#include <glog/logging.h>
#include <opencv2/imgcodecs.hpp>

#include "velkora/utils/filesystem.h"
#include "velkora/utils/write_whole_file.h"

namespace velkora {

OutputFiles::~OutputFiles() {
    if (kept_) return;
    for (const std::string& path : paths_) removeRegularFile(path);
}

bool OutputFiles::write(const std::string& path, const void* data, std::size_t size) {
    // Only a path that was written in full is recorded, so the destructor leaves a failed one
    // alone.
    if (!writeWholeFile(path, data, size)) return false;
    paths_.push_back(path);
    return true;
}

bool OutputFiles::write(const std::string& path, const std::string& bytes) {
    return write(path, bytes.data(), bytes.size());
}

bool OutputFiles::writeImage(const std::string& path, const cv::Mat& image) {
    // The image library's own writer throws for a name without a known extension; so does this.
    std::vector<std::uint8_t> encoded;
    // Encoding goes to memory first, so an image that cannot be encoded touches no file.
    if (!cv::imencode(getFileExtension(path), image, encoded)) {
        LOG(ERROR) << "Cannot encode image " << path;
        return false;
    }
    return write(path, encoded.data(), encoded.size());
}

void OutputFiles::add(const std::string& path) { paths_.push_back(path); }

void OutputFiles::keep() { kept_ = true; }

}  // namespace velkora
