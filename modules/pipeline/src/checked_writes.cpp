/*
 * Performs the writes of the save and the export, turning a failed encoding, write or folder
 * creation into a failed check.
 */
#include "checked_writes.h"

#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "velkora/core/check.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/write_whole_file.h"

namespace velkora {

void checkWritten(bool written, const std::string& path) { VK_CHECK(written) << "cannot write " << path; }

void checkFileName(const std::string& name) {
    // Both separators are refused on every platform, so "a/b" and "a\b" fail alike.
    VK_CHECK(isSafeRelativeName(name) && name.find_first_of("/\\") == std::string::npos) << "\"" << name << "\"";
}

void writeImageFile(const std::string& path, const cv::Mat& image) {
    std::vector<uchar> encoded;
    bool written = false;
    try {
        // An encoder that returns false stops the chain, so writeWholeFile is not reached.
        written = cv::imencode(getFileExtension(path), image, encoded) &&
                  writeWholeFile(path, encoded.data(), encoded.size());
    } catch (const cv::Exception&) {
        // An extension the codecs do not know, or an image they cannot encode.
        written = false;
    }
    checkWritten(written, path);
}

void createFolder(const std::string& folder) {
    createDirectories(folder);
    // The test is whether the folder exists afterwards, whoever created it.
    VK_CHECK(doesDirectoryExist(folder)) << folder;
}

}  // namespace velkora
