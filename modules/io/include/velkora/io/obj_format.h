#pragma once
// Wavefront OBJ with an MTL material file, in the program's own layout: comment
// header, positions, normals, per-face texture coordinates written just before each
// face, and materials chosen per face by a texture index.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora {

// Appends what the file holds to the wanted outputs. Corners "v", "v/t", "v/t/n" and
// "v//n" are read; every index is checked and a bad line (a face of fewer than three
// corners among them) throws CheckFailure with nothing appended. When some faces have
// texture coordinates, the corners of the others get (0, 0). A file that cannot be
// opened is an ERROR log and false.
bool loadModelFromOBJ(const std::string& path, std::vector<cv::Point3f>* vertices,
                      std::vector<cv::Point3f>* verticesNormals, std::vector<Face>* faces,
                      std::vector<std::vector<cv::Point2d>>* uvMapping, cv::Mat* texture,
                      std::string* texturePath, int* units);

// Writes the MTL file: one material per texture file, plus "material_unknown".
// False when it could not be written whole (a half-written file is removed).
bool saveMtl(const std::string& path, const std::vector<std::string>& textureFiles, bool hasUnknownMaterial);
void writeMtlMaterial(std::ostream& out, const std::string& materialName, const std::string& textureName);

namespace plintor {

// The MTL file beside the OBJ (only with faces), the OBJ, then the texture image to
// textureName as passed. False when any of them could not be written whole, leaving
// none of them.
bool saveModelToOBJ(const std::string& path, const std::vector<cv::Point3f>* vertices,
                    const std::vector<cv::Point3f>* verticesNormals, const std::vector<Face>* faces,
                    const std::vector<std::vector<cv::Point2d>>* uvMapping, const std::string& textureName,
                    const cv::Mat* texture, const std::vector<std::string>* comments, int units, bool encrypt,
                    const std::vector<cv::Vec4b>* verticesColors = nullptr,
                    const std::vector<float>* verticesWeights = nullptr,
                    const std::vector<std::string>* textureFiles = nullptr,
                    const std::vector<std::int32_t>* facesTextureIndices = nullptr);

}  // namespace plintor
}  // namespace velkora
