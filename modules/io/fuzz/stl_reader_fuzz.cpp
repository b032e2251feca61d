// libFuzzer target: the binary STL reader on arbitrary bytes must refuse or read, never crash.
#include <cstddef>
#include <cstdint>

#include "velkora/core/check.h"
#include "velkora/core/testing/fuzz_input.h"
#include "velkora/io/stl_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    const std::string& path = velkora::fuzz::inputFile(data, size, ".stl");
    std::vector<cv::Point3f> vertices, normals;
    std::vector<velkora::Face> faces;
    try {
        velkora::loadModelFromBinSTL(path, &vertices, &normals, &faces);
    } catch (const velkora::CheckFailure&) {
    }
    return 0;
}
