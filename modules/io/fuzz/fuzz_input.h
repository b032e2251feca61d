#pragma once
// Shared by the readers' fuzz targets: glog kept quiet (the readers log every refusal),
// and the input written to a file for the readers that take a path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <glog/logging.h>

namespace velkora::fuzz {

inline void quietLogs() {
    static const bool quiet = [] {
        FLAGS_minloglevel = 3;
        return true;
    }();
    (void)quiet;
}

// The input as this process's scratch file ending in `extension`; rewritten on every call.
inline const std::string& inputFile(const std::uint8_t* data, std::size_t size, const char* extension) {
    static const std::string path = "/tmp/velkora_fuzz_" + std::to_string(getpid()) + extension;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace velkora::fuzz
