#pragma once
// The program's PLY dialect: binary little-endian body, "Created by Velkora" and
// physical-units comments, optional per-vertex normals, colours and weights, per-face
// texture coordinates and texture numbers, optionally the whole file AES-256-CBC
// enciphered with the built-in file key.
//
// Readers check every count, size and index against the bytes there and throw
// CheckFailure with a clear message; on failure no output is changed.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora {

// One property of a PLY element; lists carry the type of their count and items.
struct PlyProperty {
    std::string name;
    int type = 0;       // PlyType of a scalar or of the list items
    int countType = 0;  // PlyType of the list count; 0 for a scalar
};

struct PlyElement {
    std::string name;
    std::uint64_t count = 0;
    std::vector<PlyProperty> properties;
};

struct PlyHeader {
    std::vector<PlyElement> elements;
    std::vector<std::string> textureFiles;
    bool hasUnits = false;
    int units = 0;
};

// Reads the header up to and including "end_header". Refuses any format other than
// binary little-endian, unknown property types and a header that never ends.
PlyHeader readPlyHeader(std::istream& stream);

// The header text as the writer lays it out.
std::string writePlyHeader(const std::vector<std::string>& textureFiles, bool saveVertices,
                           bool saveVerticesNormals, bool saveFaces, bool saveUvMapping, bool saveFlags,
                           bool saveFacesTextureIndices, std::size_t verticesCount, std::size_t facesCount,
                           const std::vector<std::string>* comments, int units, bool saveVerticesColors,
                           bool saveVerticesWeights);

// Opens path (deciphering it first when encrypted) and reads it with
// loadModelFromBinPLY; then loads the first texture file beside it. A file that
// cannot be opened is an ERROR log and false, with the outputs untouched.
bool loadModelFromPLY(const std::string& path, std::vector<cv::Point3f>* vertices,
                      std::vector<cv::Point3f>* verticesNormals, std::vector<Face>* faces,
                      std::vector<std::vector<cv::Point2d>>* uvMapping, cv::Mat* texture,
                      std::string* texturePath, int* units, std::vector<cv::Vec4b>* verticesColors,
                      std::vector<float>* verticesWeights, std::vector<std::string>* textureFiles,
                      std::vector<std::int32_t>* facesTextureIndices, bool encrypted);

namespace plintor {

// Header and body from the stream's position. Null outputs are not wanted.
void loadModelFromBinPLY(std::istream& stream, std::vector<cv::Point3f>* vertices,
                         std::vector<cv::Point3f>* verticesNormals, std::vector<Face>* faces,
                         std::vector<std::vector<cv::Point2d>>* uvMapping, std::string* textureName,
                         int* units, std::vector<cv::Vec4b>* verticesColors,
                         std::vector<float>* verticesWeights, std::vector<std::string>* textureFiles,
                         std::vector<std::int32_t>* facesTextureIndices);

// The file saveModelToBinPLY writes, in memory: the header and the binary body.
// Null or empty arrays are absent; inconsistent arrays fail a check.
std::string binPlyBytes(const std::vector<cv::Point3f>* vertices, const std::vector<cv::Point3f>* verticesNormals,
                        const std::vector<Face>* faces, const std::vector<std::vector<cv::Point2d>>* uvMapping,
                        const std::string& textureName, const std::vector<std::int32_t>* flags,
                        const std::vector<std::string>* comments, int units,
                        const std::vector<cv::Vec4b>* verticesColors = nullptr,
                        const std::vector<float>* verticesWeights = nullptr,
                        const std::vector<std::string>* textureFiles = nullptr,
                        const std::vector<std::int32_t>* facesTextureIndices = nullptr);

// Null or empty arrays are absent. The texture image, when given, is written to
// textureName as passed; the header names only its file-name part. Returns false
// when the mesh or its texture could not be written whole, leaving neither file.
bool saveModelToBinPLY(const std::string& path, const std::vector<cv::Point3f>* vertices,
                       const std::vector<cv::Point3f>* verticesNormals, const std::vector<Face>* faces,
                       const std::vector<std::vector<cv::Point2d>>* uvMapping, const std::string& textureName,
                       const cv::Mat* texture, const std::vector<std::int32_t>* flags,
                       const std::vector<std::string>* comments, int units, bool encrypt,
                       const std::vector<cv::Vec4b>* verticesColors = nullptr,
                       const std::vector<float>* verticesWeights = nullptr,
                       const std::vector<std::string>* textureFiles = nullptr,
                       const std::vector<std::int32_t>* facesTextureIndices = nullptr);

}  // namespace plintor
}  // namespace velkora
