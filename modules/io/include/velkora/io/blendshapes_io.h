#pragma once
// A blendshape set on disk: a folder with one "<target>.bin" per target holding raw
// little-endian float32 x, y, z per vertex, exactly 12 bytes per vertex.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

// True for a target name usable as a file name inside the set's folder: not empty,
// no separator, not "." or "..".
bool isValidBlendshapeName(const std::string& name);

// Reads every named target; a missing folder, a bad name, a file of another size
// than 12 x verticesCount or a short read fails a check.
bool loadBlendshapes(const std::string& inputBlendshapesDirPath, std::size_t verticesCount,
                     const std::vector<std::string>& blendshapesNames,
                     std::vector<std::vector<cv::Point3f>>& targetVertices);

// Writes every target, vectors shorter than threshold as zeros. The folder and its
// parents are created. A file that cannot be written whole is an ERROR (and removed)
// and the others are still written; the result tells whether all were.
bool saveBlendshapes(const std::string& outputBlendshapesDirPath, const std::vector<std::string>& blendshapesNames,
                     const std::vector<std::vector<cv::Point3f>>& targetVertices, float threshold);

}  // namespace velkora
