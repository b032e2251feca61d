// libFuzzer target: the engine weight reader on arbitrary bytes must read or refuse,
// never crash.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "velkora/core/check.h"
#include "velkora/core/testing/fuzz_input.h"
#include "velkora/inference/engine_weights.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    velkora::EngineNetwork network;
    try {
        velkora::readEngineWeights(in, network);
    } catch (const velkora::CheckFailure&) {
    }
    return 0;
}
