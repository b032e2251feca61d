// libFuzzer target: the JPEG marker walk that finds an embedded ICC profile must
// classify or give up on any bytes, never crash or read past them.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "velkora/core/testing/fuzz_input.h"
#include "velkora/utils/icc_profile_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    velkora::IccProfileReader(in).detectColorSpace();
    return 0;
}
