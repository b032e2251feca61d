// libFuzzer target: the VRML reader on arbitrary text must refuse or read, never crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/io/vrml_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/velkora_vrml_fuzz_" + std::to_string(getpid()) + ".wrl";
    static const bool quiet = [] {
        FLAGS_minloglevel = 3;
        return true;
    }();
    (void)quiet;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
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
