#pragma once
// One mesh as a VRML 2.0 text file in a fixed layout: a Transform holding one Shape
// with an IndexedFaceSet (points, optional vertex colours, texture coordinates and
// face index lists) and an Appearance with a fixed Material and the texture's name.
// The reader looks for the writer's keywords line by line; it is not a general
// VRML parser.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora {

// Null outputs are not wanted. Index lists are read as integers and split at -1; a
// face with a bad index (not an integer, below -1, at or beyond the vertex count)
// or fewer than three corners is an ERROR "Wrong VRML file!" and is dropped with its
// texture coordinates. A file that cannot be opened is an INFO log. False when the
// file could not be opened, held any such error or ends inside a list or node (a cut
// file); the outputs then hold what could be read.
bool loadModelFromVRML(const std::string& path, std::vector<cv::Point3f>* vertices, std::vector<Face>* faces,
                       std::vector<std::vector<cv::Point2d>>* uvMapping, cv::Mat* texture, std::string* texturePath,
                       int* units, std::vector<cv::Vec4b>* verticesColors = nullptr);

// Builds the whole text in memory, then writes it (enciphered when encrypt is set)
// and the texture image to textureName as passed; the file names only its file-name
// part. UV lists must match the faces one to one, else nothing is written. False
// when either file could not be written whole, leaving neither.
bool saveModelToVRML(const std::string& path, const std::vector<cv::Point3f>* vertices, const std::vector<Face>* faces,
                     const std::vector<std::vector<cv::Point2d>>* uvMapping, const std::string& textureName,
                     const cv::Mat* texture, const std::vector<std::string>* comments, int units, bool encrypt,
                     const std::vector<cv::Vec4b>* verticesColors = nullptr);

}  // namespace velkora
