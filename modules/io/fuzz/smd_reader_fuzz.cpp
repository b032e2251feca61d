// libFuzzer target: the SMD reader on arbitrary text must refuse or read, never crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/io/smd_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/velkora_smd_fuzz_" + std::to_string(getpid()) + ".smd";
    static const bool quiet = [] {
        FLAGS_minloglevel = 3;
        return true;
    }();
    (void)quiet;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<cv::Point3f> vertices, normals;
    std::vector<velkora::Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    try {
        velkora::SmdMaterials materials;
        velkora::BonesData bones;
        std::string skeleton;
        velkora::plintor::loadModelFromSMD(path, &vertices, &normals, &faces, &uv, &materials, &bones, &skeleton);
    } catch (const velkora::CheckFailure&) {
    }
    return 0;
}
