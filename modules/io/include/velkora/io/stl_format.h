#pragma once
// Binary STL: an 80-byte header, a 32-bit triangle count and 50-byte records of
// facet normal, three corners and an unused attribute word. No shared vertices,
// texture coordinates or texture.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora {

// Every triangle gets three vertices of its own (3t, 3t + 1, 3t + 2); wanted outputs
// are resized, not appended to. A file that cannot be opened is an INFO log and false
// with the outputs untouched; a text STL or a count the file size does not hold throws
// CheckFailure, also with the outputs untouched.
bool loadModelFromBinSTL(const std::string& path, std::vector<cv::Point3f>* vertices,
                         std::vector<cv::Point3f>* facesNormals, std::vector<Face>* faces);

namespace plintor {

// Triangles only. Without facesNormals each record gets (b - a) x (c - a), not
// normalised. The whole file is built in memory first, so a failed check writes
// nothing. False when the file could not be written whole (none is left).
bool saveModelToBinSTL(const std::string& path, const std::vector<cv::Point3f>* vertices,
                       const std::vector<cv::Point3f>* facesNormals, const std::vector<Face>* faces);

}  // namespace plintor
}  // namespace velkora
