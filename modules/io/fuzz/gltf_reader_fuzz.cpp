// libFuzzer target: the glTF reader and the scene conversion on arbitrary bytes must
// refuse or read, never crash. The input's parts are the document (the first; GLB when
// its name ends in ".glb") and the buffers and images its URIs may name.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>

#include "velkora/core/check.h"
#include "velkora/core/testing/fuzz_input.h"
#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    const velkora::fuzz::NamedParts parts = velkora::fuzz::splitParts(data, size);
    if (parts.empty()) return 0;
    std::vector<std::unique_ptr<std::istringstream>> streams;
    std::map<std::string, std::istream*> files;
    for (const auto& [name, bytes] : parts) {
        streams.push_back(std::make_unique<std::istringstream>(bytes));
        files.emplace(name, streams.back().get());
    }
    try {
        const velkora::GltfReader reader(parts[0].first, files);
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
