#pragma once
// Thin shells around a part of a body: the faces of the chosen region lifted off the
// skin along its normals, as library haircuts and outfits are.

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora::demo {

struct ShellMesh {
    std::vector<cv::Point3f> vertices;
    std::vector<Face> faces;
    std::vector<size_t> bodyVertex;  // the body vertex each shell vertex was lifted from
    std::vector<size_t> bodyFace;    // the body face each shell face copies
};

// The largest edge-connected piece of the faces whose three corners `inside` accepts
// (tested on the rest vertices), each vertex moved `offset(rest vertex)` along the
// normal of `vertices` (the body in the shape the shell is made for).
ShellMesh liftShell(const std::vector<cv::Point3f>& restVertices, const std::vector<cv::Point3f>& vertices,
                    const std::vector<Face>& faces, const std::function<bool(size_t)>& inside,
                    const std::function<double(size_t)>& offset);

}  // namespace velkora::demo
