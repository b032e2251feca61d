#pragma once
// The triangle mesh every module works on: a plain structure filled member by
// member by whoever produces it.

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/mesh_parametrization.h"
#include "velkora/core/types.h"

namespace velkora {

struct Mesh {
    // An empty mesh in meters.
    Mesh();

    // Empties vertices, normals, faces and the texture block; keeps verticesWeights,
    // additionalTextures and units.
    void clear();
    // Exchanges contents without copying buffers (only the camera is copied).
    void swap(Mesh& other);
    // The sub-mesh of the vertices whose CV_8UC1 mask value is not zero, with the
    // faces whose vertices are all kept. The mask may not be longer than vertices.
    void getMeshSubset(cv::Mat verticesMask, Mesh& subset) const;

    std::vector<cv::Point3f> vertices;
    std::vector<cv::Point3f> normals;  // one per vertex, or empty
    std::vector<std::vector<size_t>> faces;
    MeshParametrization parametrization;
    std::vector<float> verticesWeights;  // one per vertex, or empty
    PhysicalUnits units;
    // Further texture images by name ("normal_map", "cloth_mask"), in the UV layout.
    std::map<std::string, cv::Mat> additionalTextures;
};

}  // namespace velkora
