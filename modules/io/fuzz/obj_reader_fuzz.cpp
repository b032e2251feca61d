// libFuzzer target: the OBJ reader on arbitrary text must refuse or read, never crash.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "velkora/core/check.h"
#include "velkora/io/obj_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    const std::string& path = velkora::fuzz::inputFile(data, size, ".obj");
    std::vector<cv::Point3f> vertices, normals;
    std::vector<velkora::Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    int units = 0;
    try {
        velkora::loadModelFromOBJ(path, &vertices, &normals, &faces, &uv, nullptr, nullptr, &units);
    } catch (const velkora::CheckFailure&) {
    }
    return 0;
}
