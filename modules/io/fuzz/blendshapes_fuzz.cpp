// libFuzzer target: reading a blendshape folder must refuse or read, never crash. The
// input's part "set" holds the vertex count and the target names the caller asks for;
// the other parts are the folder's files.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "velkora/core/check.h"
#include "velkora/core/testing/fuzz_input.h"
#include "velkora/io/blendshapes_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    velkora::fuzz::NamedParts parts = velkora::fuzz::splitParts(data, size);
    if (parts.empty() || parts[0].first != "set") return 0;
    std::istringstream set(parts[0].second);
    parts.erase(parts.begin());
    std::size_t count = 0;
    std::vector<std::string> names;
    if (!(set >> count) || count > 100000) return 0;
    for (std::string name; set >> name;) names.push_back(name);
    const std::string& folder = velkora::fuzz::partsFolder(parts);
    std::vector<std::vector<cv::Point3f>> targets;
    try {
        velkora::loadBlendshapes(folder, count, names, targets);
    } catch (const velkora::CheckFailure&) {
    }
    return 0;
}
