#pragma once
// Shared by the fuzz targets and their seed writers: glog kept quiet (the readers log
// every refusal), the input as a scratch file for readers that take a path, and inputs
// that stand for several files ("<name>\n<bytes>" parts joined by kPartSeparator).
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <glog/logging.h>

namespace velkora::fuzz {

inline void quietLogs() {
    static const bool quiet = [] {
        FLAGS_minloglevel = google::GLOG_FATAL;
        return true;
    }();
    (void)quiet;
}

inline void writeFile(const std::string& path, const char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    writeFile(path, bytes.data(), bytes.size());
}

// The input as this process's scratch file ending in `extension`; rewritten on every call.
inline const std::string& inputFile(const std::uint8_t* data, std::size_t size, const char* extension) {
    static const std::string path = "/tmp/velkora_fuzz_" + std::to_string(getpid()) + extension;
    writeFile(path, reinterpret_cast<const char*>(data), size);
    return path;
}

using NamedParts = std::vector<std::pair<std::string, std::string>>;

inline const std::string kPartSeparator = "\n--velkora-part--\n";

// Plain file names only, so a mutated name never leaves the scratch folder.
inline bool isPartName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

// The parts of an input; a part without a usable name is dropped.
inline NamedParts splitParts(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    NamedParts parts;
    std::size_t begin = 0;
    while (begin <= input.size()) {
        std::size_t end = input.find(kPartSeparator, begin);
        if (end == std::string::npos) end = input.size();
        const std::string part = input.substr(begin, end - begin);
        const std::size_t line = part.find('\n');
        const std::string name = part.substr(0, line);
        if (isPartName(name)) parts.emplace_back(name, line == std::string::npos ? "" : part.substr(line + 1));
        begin = end + kPartSeparator.size();
    }
    return parts;
}

inline std::string joinParts(const NamedParts& parts) {
    std::string input;
    for (const auto& [name, bytes] : parts) {
        if (!input.empty()) input += kPartSeparator;
        input += name + "\n" + bytes;
    }
    return input;
}

// This process's scratch folder holding exactly the given parts; returns its path.
inline const std::string& partsFolder(const NamedParts& parts) {
    static const std::string folder = "/tmp/velkora_fuzz_" + std::to_string(getpid()) + "_files";
    static std::vector<std::string> written;
    mkdir(folder.c_str(), 0700);
    for (const std::string& path : written) unlink(path.c_str());
    written.clear();
    for (const auto& [name, bytes] : parts) {
        written.push_back(folder + "/" + name);
        writeFile(written.back(), bytes);
    }
    return folder;
}

// Seed writers: <argv[1]>/<target>, created; "" after a usage line unless given one folder.
inline std::string seedFolder(int argc, char** argv, const std::string& target) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <seed folder>\n";
        return "";
    }
    const std::string folder = std::string(argv[1]) + "/" + target;
    mkdir(argv[1], 0755);
    mkdir(folder.c_str(), 0755);
    return folder;
}

// Seed writers: the whole file, or "" when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velkora::fuzz
