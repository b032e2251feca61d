/*
 * Stores blendshapes as one headerless binary file per name, a plain run of float triples, and
 * reads them back. Since a file carries no vertex count, the loader must be told it and compares
 * it with the file size. Both directions check the names before touching a blendshape file, and
 * match names to point lists by position.
 */
#include "velkora/io/blendshapes_io.h"

#include <cmath>
#include <fstream>

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/write_whole_file.h"

namespace velkora {

bool isValidBlendshapeName(const std::string& name) {
    // The name becomes a file name directly inside the folder, so separators of either kind are
    // refused too.
    return isSafeRelativeName(name) && name.find_first_of("/\\") == std::string::npos;
}

bool loadBlendshapes(const std::string& inputBlendshapesDirPath, std::size_t verticesCount,
                     const std::vector<std::string>& blendshapesNames,
                     std::vector<std::vector<cv::Point3f>>& targetVertices) {
    VK_CHECK(doesDirectoryExist(inputBlendshapesDirPath));
    for (const std::string& name : blendshapesNames)
        VK_CHECK(isValidBlendshapeName(name)) << "invalid blendshape name \"" << name << "\"";
    // Filled locally and swapped in after the last file, so the caller's vector keeps its old
    // content until the whole load has succeeded.
    std::vector<std::vector<cv::Point3f>> targets(blendshapesNames.size(),
                                                  std::vector<cv::Point3f>(verticesCount));
    // Three 4-byte floats per vertex: 1000 vertices need exactly 12000 bytes, and a longer file is
    // refused like a shorter one.
    const std::int64_t expectedFileSize = static_cast<std::int64_t>(verticesCount) * 12;
    for (std::size_t i = 0; i < blendshapesNames.size(); ++i) {
        const std::string path = joinPath(inputBlendshapesDirPath, blendshapesNames[i] + ".bin");
        VK_CHECK_EQ(filesize(path.c_str()), expectedFileSize) << path;
        std::ifstream os(path, std::ios::binary);
        VK_CHECK(os.is_open()) << path;
        os.read(reinterpret_cast<char*>(targets[i].data()), static_cast<std::streamsize>(expectedFileSize));
        VK_CHECK_EQ(os.gcount(), static_cast<std::streamsize>(expectedFileSize)) << path;
    }
    targetVertices.swap(targets);
    return true;
}

bool saveBlendshapes(const std::string& outputBlendshapesDirPath, const std::vector<std::string>& blendshapesNames,
                     const std::vector<std::vector<cv::Point3f>>& targetVertices, float threshold) {
    // No names counts as success and returns before the size check and before a folder is made.
    if (blendshapesNames.empty()) {
        LOG(WARNING) << "Tried save empty blendshapes set!";
        return true;
    }
    VK_CHECK_EQ(targetVertices.size(), blendshapesNames.size());
    for (const std::string& name : blendshapesNames)
        VK_CHECK(isValidBlendshapeName(name)) << "invalid blendshape name \"" << name << "\"";
    if (!doesDirectoryExist(outputBlendshapesDirPath)) createDirectories(outputBlendshapesDirPath);
    VK_CHECK(doesDirectoryExist(outputBlendshapesDirPath)) << outputBlendshapesDirPath;
    bool allWritten = true;
    for (std::size_t i = 0; i < blendshapesNames.size(); ++i) {
        const std::string path = joinPath(outputBlendshapesDirPath, blendshapesNames[i] + ".bin");
        // Works on a copy, so the caller's points stay as they are. With threshold 0.01 the vector
        // (0.003, 0.004, 0) has length 0.005 and is cleared; a length equal to the threshold is
        // kept.
        std::vector<cv::Point3f> data = targetVertices[i];
        for (cv::Point3f& v : data)
            if (std::sqrt(v.dot(v)) < threshold) v = cv::Point3f(0.f, 0.f, 0.f);
        // One target that cannot be written does not stop the others.
        if (!writeWholeFile(path, data.data(), data.size() * 12)) {
            LOG(ERROR) << "cannot open the file " << path;
            allWritten = false;
        }
    }
    return allWritten;
}

}  // namespace velkora
