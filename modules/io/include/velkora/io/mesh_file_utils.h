#pragma once
// Routines shared by the mesh file readers and writers.

#include <istream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/output_files.h"

namespace velkora {

// Loads the texture named inside a mesh file from the mesh's folder. A name that
// would leave that folder (rooted, "..") is refused with an ERROR and loads nothing.
void loadMeshTexture(const std::string& meshPath, const std::string& textureName, cv::Mat* texture,
                     std::string* texturePath);

// Everything from the stream's position to its end.
std::string readRemainingBytes(std::istream& stream);

// Writes what remains of stream to path, enciphered with the built-in file key when
// encrypt is set. Returns false, after an ERROR log, when the file cannot be written
// whole; a half-written file is removed.
bool writeStreamToFile(std::istream& stream, const std::string& path, bool encrypt);

// The last files of a mesh save: the mesh's bytes (through writeStreamToFile), then
// the texture image, when given, to textureName; keeps every file of the save when
// both were written, else returns false and the save leaves none.
bool writeMeshAndTexture(OutputFiles& files, const std::string& content, const std::string& path, bool encrypt,
                         const cv::Mat* texture, const std::string& textureName);

// Numbers of text split at delimiter (C decimal reader: no number reads 0), up to
// the first empty field.
void parseFloatList(const std::string& text, std::vector<float>& values, char delimiter);
// Cuts everything after the last letter or digit; text without one is unchanged.
void trimTrailingNonAlnum(std::string& text);
// The part after the last '/' or '\\', or the whole path.
std::string stripDirectory(const std::string& path);

}  // namespace velkora
