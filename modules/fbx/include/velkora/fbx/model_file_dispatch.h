#pragma once
// Loading and saving a mesh file in the format its path ends with. Endings are
// compared exactly and case-sensitively; an unknown one is an ERROR log
// "Unknown data format!" and nothing is read or written.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora {

// Reads .ply/.PLY, .obj/.OBJ, .vrml/.wrl/.VRML/.WRL, .smd/.SMD and .stl/.STL;
// null outputs are not wanted, and each format fills only what it carries. False
// when the file could not be opened, its ending is unknown, or the reader stopped
// early (the outputs may then hold a partial mesh); readers that find bad data
// throw CheckFailure instead.
bool loadModel(const std::string& path, std::vector<cv::Point3f>* vertices, std::vector<cv::Point3f>* verticesNormals,
               std::vector<Face>* faces, std::vector<std::vector<cv::Point2d>>* uvMapping, cv::Mat* texture,
               std::string* texturePath, int* units);

// PLY only (name ending in .ply or .PLY), read from the stream's position;
// textureName gets the first texture file the header names. False for another name.
bool loadModel(const std::string& name, std::istream& stream, std::vector<cv::Point3f>* vertices,
               std::vector<cv::Point3f>* verticesNormals, std::vector<Face>* faces,
               std::vector<std::vector<cv::Point2d>>* uvMapping, std::string* textureName, int* units);

// Writes .ply, .obj, .vrml/.wrl, .gltf, .glb, .stl or .fbx (lower case only); each
// writer takes the arrays its format carries. units is a PhysicalUnits value. True
// only when every file of the format was written whole; on false none of them is
// left (an unknown ending writes nothing and is false too).
bool saveModel(const std::string& path, const std::vector<cv::Point3f>* vertices,
               const std::vector<cv::Point3f>* verticesNormals, const std::vector<Face>* faces,
               const std::vector<std::vector<cv::Point2d>>* uvMapping, const std::string& textureName,
               const cv::Mat* texture, const std::vector<std::int32_t>* flags, const std::vector<std::string>* comments,
               int units, bool encrypt, const std::vector<cv::Vec4b>* verticesColors = nullptr,
               const std::vector<float>* verticesWeights = nullptr,
               const std::vector<std::string>* textureFiles = nullptr,
               const std::vector<std::int32_t>* facesTextureIndices = nullptr);

}  // namespace velkora
