// libFuzzer target: the SMD reader on arbitrary text must refuse or read, never crash.
#include <cstddef>
#include <cstdint>

#include "velkora/core/check.h"
#include "velkora/core/testing/fuzz_input.h"
#include "velkora/io/smd_format.h"

// Goes through a scratch file because this reader takes a path, with materials, bones and skeleton
// text requested beside the geometry. CheckFailure is the one exception accepted as a refusal, so
// a cv::Exception would end the run as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    const std::string& path = velkora::fuzz::inputFile(data, size, ".smd");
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
