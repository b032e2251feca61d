// mesh_convert <in> <out>: loads a mesh in any readable format and saves it in the
// format of the output's ending, through loadModel and saveModel.
#include <iostream>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <opencv2/core.hpp>

#include "velkora/core/check.h"
#include "velkora/core/types.h"
#include "velkora/fbx/model_file_dispatch.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/string_utils.h"

namespace {

// Beside the output, named after it, so converting never overwrites the input's image.
std::string textureNameFor(const std::string& out) {
    const std::size_t slash = out.find_last_of('/');
    const std::size_t dot = out.find_last_of('.');
    const std::string stem =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? out : out.substr(0, dot);
    return stem + "_texture.png";
}

int convert(const std::string& in, const std::string& out) {
    std::vector<cv::Point3f> vertices, normals;
    std::vector<velkora::Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    cv::Mat texture;
    std::string texturePath;
    int units = velkora::UNITS_METERS;
    velkora::loadModel(in, &vertices, &normals, &faces, &uv, &texture, &texturePath, &units);
    if (vertices.empty()) {
        std::cerr << "mesh_convert: no mesh read from " << in << "\n";
        return 1;
    }
    // glTF wants every array, even an empty one; the other writers take empty as absent.
    const bool gltf = velkora::endsWith(out, ".gltf") || velkora::endsWith(out, ".glb");
    const auto* uvArg = uv.empty() && !gltf ? nullptr : &uv;
    const auto* normalsArg = normals.empty() ? nullptr : &normals;
    const auto* textureArg = texture.empty() ? nullptr : &texture;
    const std::string textureName = textureArg ? textureNameFor(out) : std::string();
    if (!velkora::saveModel(out, &vertices, normalsArg, &faces, uvArg, textureName, textureArg, nullptr, nullptr,
                            units, false)) {
        std::cerr << "mesh_convert: could not write " << out << "\n";
        return 1;
    }
    return 0;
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
    } catch (const velkora::CheckFailure& e) {
        std::cerr << "mesh_convert: " << e.message() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "mesh_convert: " << e.what() << "\n";
    }
    return 1;
}
