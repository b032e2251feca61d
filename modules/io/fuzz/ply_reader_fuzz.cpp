// libFuzzer target: the PLY reader on arbitrary bytes must refuse or read, never crash.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "velkora/core/check.h"
#include "velkora/core/testing/fuzz_input.h"
#include "velkora/io/ply_format.h"

// Parses the input from an in-memory stream, so no scratch file is needed, and passes destinations
// for colours, weights, texture files and texture indices so that input holding them has somewhere
// to go. CheckFailure and cv::Exception both count as a refusal; another exception type would
// escape and end the run as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<cv::Point3f> vertices, normals;
    std::vector<velkora::Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    std::vector<cv::Vec4b> colors;
    std::vector<float> weights;
    std::vector<std::int32_t> texIndices;
    std::vector<std::string> textureFiles;
    std::string textureName;
    int units = 0;
    try {
        velkora::plintor::loadModelFromBinPLY(in, &vertices, &normals, &faces, &uv, &textureName, &units, &colors,
                                              &weights, &textureFiles, &texIndices);
    } catch (const velkora::CheckFailure&) {
    } catch (const cv::Exception&) {
    }
    return 0;
}
