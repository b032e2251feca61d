// libFuzzer target: the glTF reader and the scene conversion on arbitrary bytes
// must refuse or read, never crash. The first byte picks GLB or JSON; the JSON
// form may name the stream "b.bin", which holds the rest of the input.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "fuzz_input.h"
#include "velkora/core/check.h"
#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    if (size < 1) return 0;
    const bool glb = data[0] & 1;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::istringstream main(bytes), bin(bytes);
    const std::string name = glb ? "m.glb" : "m.gltf";
    try {
        const velkora::GltfReader reader(name, {{name, &main}, {"b.bin", &bin}});
        std::vector<float> vertices, uvs;
        std::vector<velkora::Face> faces;
        std::vector<std::vector<float>> blendshapes;
        velkora::BonesData bones;
        std::vector<velkora::GltfKeyframes> keyframes;
        std::vector<velkora::NodeData> nodes;
        std::vector<velkora::Animation> animations;
        velkora::gltfToModels(reader, &vertices, &faces, nullptr, nullptr, &blendshapes, &bones, &keyframes, &nodes,
                              &animations);
    } catch (const velkora::CheckFailure&) {
    } catch (const cv::Exception&) {
    }
    return 0;
}
