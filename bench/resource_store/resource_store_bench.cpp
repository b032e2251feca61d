// Loading a 100 MB encrypted store: ours (getResource + read of every resource)
// against `openssl enc -d -aes-256-cbc | gzip -d` of each stored file, same run.

#include <glog/logging.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_timer.h"
#include "velkora/resources/crypto_settings.h"
#include "velkora/resources/pack_resources.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/resources/resource_policy_encrypted.h"
#include "velkora/utils/filesystem.h"

namespace {

using velkora::bench::bestMs;


// Two lowercase digits per byte, high half first, so 10 becomes "0a". This is the form in which
// openssl takes -K and -iv.
std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Bytes that gzip shrinks about threefold, like network weights and tables.
std::string payload(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 7;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps, which the generator relies on. The top four bits then pick
        // one of the 16 letters 'a' to 'p'; the low bits of such a generator repeat after short
        // periods and would compress far better.
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>((x >> 28) + 'a');
    }
    return s;
}

// Packs a fresh store, times reading all of it through the manager, then times the command line
// tools on the same stored files. Any failure ends the program, so no figure is printed for a
// partial load.
void runCase(const std::string& label, const std::string& work, int files, std::size_t fileBytes) {
    const std::string src = work + "/src-" + label;
    const std::string store = work + "/store-" + label;
    velkora::createDirectories(src + "/nets");
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        names.push_back("nets/n" + std::to_string(i) + ".bin");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before packResources reads it.
        std::ofstream(src + "/" + names.back(), std::ios::binary) << payload(fileBytes, static_cast<unsigned>(i));
    }
    if (!velkora::packResources(src, store, std::make_unique<velkora::ResourcePolicyEncrypted>(true, nullptr))) {
        std::cerr << "packing failed\n";
        std::exit(1);
    }

    const velkora::ResourceManagerFilesystem manager(
        store, std::make_unique<velkora::ResourcePolicyEncrypted>(true, nullptr));
    std::size_t total = 0;
    const double ours = bestMs(3, [&] {
        // Reset for each repetition, so that the check below sees the bytes of a single pass. Both
        // cases come to 104857600 bytes: 100 files of 1 MiB or 4 files of 25 MiB.
        total = 0;
        for (const std::string& name : names) {
            std::unique_ptr<velkora::Resource> r = manager.getResource(name);
            if (!r->good()) std::exit(1);
            total += r->read().size();
        }
    });
    if (total != files * fileBytes) std::exit(1);

    const velkora::ResourceEncryptor encryptor;
    const std::string iv = hex(velkora::defaultCryptoSettings().resourceIv.data(), 16);
    std::vector<std::string> commands;
    for (const std::string& name : names) {
        // Keys and command lines are prepared outside the timed part, which then holds only the
        // running of the tools.
        const std::vector<std::uint8_t> key = encryptor.keyFor(name);
        commands.push_back("openssl enc -d -aes-256-cbc -K " + hex(key.data(), key.size()) + " -iv " + iv +
                           " -in " + manager.resourcePath(name) + " | gzip -d > /dev/null");
    }
    const double reference = bestMs(3, [&] {
        // Each file starts a shell and two processes, and that cost belongs to the reference time;
        // it weighs more with 100 files than with 4. The status checked is that of gzip, the last
        // command in the pipe.
        for (const std::string& c : commands)
            if (std::system(c.c_str()) != 0) std::exit(1);
    });
    std::printf("%s: ours %.1f ms, openssl+gzip %.1f ms, ratio %.2f\n", label.c_str(), ours, reference,
                reference / ours);
}

}  // namespace

int main(int, char** argv) {
    FLAGS_minloglevel = google::GLOG_WARNING;
    google::InitGoogleLogging(argv[0]);
    // mkdtemp replaces the six X in place, so this must be a writable array, and it has to outlive
    // `work`, which points into it.
    char pattern[] = "/tmp/velkora_store_bench_XXXXXX";
    const char* work = mkdtemp(pattern);
    if (!work) return 1;
    runCase("load_100MB_store_100_files", work, 100, 1 << 20);
    runCase("load_100MB_store_4_files", work, 4, 25 << 20);
    velkora::removeDirectoryRecursive(work, true);
    return 0;
}
