#pragma once
// Reader of the text mesh format SMD: sections "nodes" (bones), "skeleton" (kept as
// text) and "triangles" (a material line and three vertex lines per triangle).
// Corners at the same position share one vertex, which keeps the normal and bone
// links of its first occurrence. A bone named "blender_implicit" is dropped and the
// later bone ids shifted down so they stay consecutive.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora {

// Distinct material names in first-seen order and, per face, its index in them.
struct SmdMaterials {
    std::vector<std::string> names;
    std::vector<std::uint16_t> faceMaterials;
};

// The next line not starting (after blanks) with commentPrefix, without its line end;
// false at the end of the stream.
bool readSmdLine(std::istream& stream, std::string& line, const std::string& commentPrefix);

namespace plintor {

// Null outputs are not wanted; everything read is appended to what they hold. Format
// errors (a file cut inside a triangle among them) are ERROR logs that end the reading
// with false, keeping what was appended before; every number, bone id and index is
// checked before it is used. True when the file was read to its end.
bool loadModelFromSMD(const std::string& path, std::vector<cv::Point3f>* vertices,
                      std::vector<cv::Point3f>* verticesNormals, std::vector<Face>* faces,
                      std::vector<std::vector<cv::Point2d>>* uvMapping, SmdMaterials* materials = nullptr,
                      BonesData* bones = nullptr, std::string* skeleton = nullptr);

}  // namespace plintor
}  // namespace velkora
