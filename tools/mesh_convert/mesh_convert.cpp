// mesh_convert <in> <out>: loads a mesh in any readable format (.gltf and .glb through
// the glTF reader, the others through loadModel) and saves it in the format of the
// output's ending through saveModel. Exits 1, naming the path, when either fails.
#include <iostream>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/core/types.h"
#include "velkora/fbx/model_file_dispatch.h"
#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/string_utils.h"

namespace {

struct MeshArrays {
    std::vector<cv::Point3f> vertices, normals;
    std::vector<velkora::Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    cv::Mat texture;
    int units = velkora::UNITS_METERS;
};

bool isGltf(const std::string& path) { return velkora::endsWith(path, ".gltf") || velkora::endsWith(path, ".glb"); }

// Every mesh of the document, one after another; glTF is in metres.
bool readGltf(const std::string& path, MeshArrays& m) {
    const velkora::GltfReader reader(path);
    if (reader.meshes.empty()) return false;
    bool withUv = true;
    for (const velkora::GltfMesh& mesh : reader.meshes) withUv = withUv && mesh.texcoord >= 0;
    const bool withTexture = !reader.textures.empty() && !reader.textures.front().image.empty();
    std::vector<float> vertices, uvs;
    velkora::gltfToModels(reader, &vertices, &m.faces, withUv ? &uvs : nullptr, withTexture ? &m.texture : nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr);
    for (std::size_t i = 0; i + 2 < vertices.size(); i += 3)
        m.vertices.emplace_back(vertices[i], vertices[i + 1], vertices[i + 2]);
    // u, v per triangle corner, as the faces list them.
    std::size_t next = 0;
    if (withUv)
        for (const velkora::Face& face : m.faces) {
            std::vector<cv::Point2d> corners;
            for (std::size_t k = 0; k < face.size(); ++k, next += 2) corners.emplace_back(uvs[next], uvs[next + 1]);
            m.uv.push_back(std::move(corners));
        }
    return true;
}

// The writers take 8-bit pictures of three or four channels.
cv::Mat eightBitColour(const cv::Mat& image) {
    cv::Mat out = image;
    if (out.depth() == CV_16U)
        out.convertTo(out, CV_8U, 1.0 / 257.0);
    else if (out.depth() == CV_32F || out.depth() == CV_64F)
        out.convertTo(out, CV_8U, 255.0);
    else if (out.depth() != CV_8U)
        out.convertTo(out, CV_8U);
    if (out.channels() == 1) cv::cvtColor(out, out, cv::COLOR_GRAY2BGR);
    return out;
}

// Beside the output, named after it, so converting never overwrites the input's image.
std::string textureNameFor(const std::string& out) {
    return out.substr(0, out.size() - velkora::getFileExtension(out).size()) + "_texture.png";
}

int convert(const std::string& in, const std::string& out) {
    MeshArrays m;
    try {
        const bool read = isGltf(in) ? readGltf(in, m)
                                     : velkora::loadModel(in, &m.vertices, &m.normals, &m.faces, &m.uv, &m.texture,
                                                          nullptr, &m.units);
        if (!read) {
            std::cerr << "mesh_convert: could not read " << in << "\n";
            return 1;
        }
    } catch (const velkora::CheckFailure& e) {
        std::cerr << "mesh_convert: could not read " << in << ": " << e.message() << "\n";
        return 1;
    }
    if (m.vertices.empty()) {
        std::cerr << "mesh_convert: no mesh read from " << in << "\n";
        return 1;
    }
    if (!m.texture.empty()) m.texture = eightBitColour(m.texture);
    // glTF wants every array, even an empty one; the other writers take empty as absent.
    const auto* uvArg = m.uv.empty() && !isGltf(out) ? nullptr : &m.uv;
    const auto* normalsArg = m.normals.empty() ? nullptr : &m.normals;
    const auto* textureArg = m.texture.empty() ? nullptr : &m.texture;
    const std::string textureName = textureArg ? textureNameFor(out) : std::string();
    try {
        if (velkora::saveModel(out, &m.vertices, normalsArg, &m.faces, uvArg, textureName, textureArg, nullptr,
                               nullptr, m.units, false))
            return 0;
        std::cerr << "mesh_convert: could not write " << out << "\n";
    } catch (const velkora::CheckFailure& e) {
        std::cerr << "mesh_convert: could not write " << out << ": " << e.message() << "\n";
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    if (argc != 3) {
        std::cerr << "usage: mesh_convert <in> <out>\n";
        return 2;
    }
    try {
        return convert(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "mesh_convert: " << argv[1] << " -> " << argv[2] << ": " << e.what() << "\n";
    }
    return 1;
}
