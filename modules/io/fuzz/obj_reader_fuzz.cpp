// libFuzzer target: the OBJ reader, with the MTL file and texture it names, must refuse
// or read, never crash. The input's parts are files of one folder; the first is the OBJ.
#include <cstddef>
#include <cstdint>

#include "velkora/core/check.h"
#include "velkora/core/testing/fuzz_input.h"
#include "velkora/io/obj_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    const velkora::fuzz::NamedParts parts = velkora::fuzz::splitParts(data, size);
    if (parts.empty()) return 0;
    const std::string path = velkora::fuzz::partsFolder(parts) + "/" + parts[0].first;
    std::vector<cv::Point3f> vertices, normals;
    std::vector<velkora::Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    cv::Mat texture;
    std::string texturePath;
    int units = 0;
    try {
        velkora::loadModelFromOBJ(path, &vertices, &normals, &faces, &uv, &texture, &texturePath, &units);
    } catch (const velkora::CheckFailure&) {
    }
    return 0;
}
