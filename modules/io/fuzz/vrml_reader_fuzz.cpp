// libFuzzer target: the VRML reader on arbitrary text must refuse or read, never crash.
#include <cstddef>
#include <cstdint>

#include "velkora/core/check.h"
#include "velkora/core/testing/fuzz_input.h"
#include "velkora/io/vrml_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    const std::string& path = velkora::fuzz::inputFile(data, size, ".wrl");
    std::vector<cv::Point3f> vertices;
    std::vector<velkora::Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    try {
        std::vector<cv::Vec4b> colors;
        int units = 0;
        velkora::loadModelFromVRML(path, &vertices, &faces, &uv, nullptr, nullptr, &units, &colors);
    } catch (const velkora::CheckFailure&) {
    }
    return 0;
}
