// Writes the demo resources, every file a run reads, as an encrypted store:
//   generate_demo_resources <folder> [--full-size]
// The same bytes on every run; the last line gives the store's size.

#include <glog/logging.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "velkora/core/check.h"
#include "velkora/demo_resources/demo_resources.h"
#include "velkora/demo_resources/demo_store.h"

namespace {

// Parses the arguments, has two builders fill one name-to-bytes map, then writes that map as a
// store and reports its size. The folder is touched only after both builders finish, so a failure
// while building leaves an earlier store as it was. Bad usage and caught exceptions return 1.
const char* const kUsage = "Usage: generate_demo_resources <folder> [--full-size]\n";

}  // namespace

int main(int argc, char** argv) {
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;  // the store's INFO lines are noise here
    google::InitGoogleLogging(argv[0]);

    std::vector<std::string> positional;
    velkora::demo::DemoOptions options;
    bool unknownOption = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--full-size")
            options.fullSize = true;
        else if (!arg.empty() && arg[0] == '-')
            unknownOption = true;
        else
            positional.push_back(arg);
    }
    // Options may stand before or after the folder. A folder name starting with '-' counts as an
    // unknown option; write it as ./-name.
    if (unknownOption || positional.size() != 1) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const std::string& folder = positional[0];
    try {
        const auto start = std::chrono::steady_clock::now();
        velkora::demo::ResourceSet resources;
        velkora::demo::addBodyResources(resources, options);
        velkora::demo::addNetworkResources(resources, options);
        velkora::demo::writeDemoStore(resources, folder);
        // Covers building and writing, not the size count below.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::uint64_t bytes = velkora::demo::storeSize(folder);
        // MB here is 1024 * 1024 bytes, so 5242880 bytes print as 5.0 MB.
        std::printf("Wrote %zu resources to %s in %.1f s\nStore size: %.1f MB (%llu bytes)\n", resources.size(),
                    folder.c_str(), seconds, double(bytes) / (1024.0 * 1024.0), static_cast<unsigned long long>(bytes));
    } catch (const velkora::CheckFailure& e) {
        std::fprintf(stderr, "generate_demo_resources: %s\n", e.message().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "generate_demo_resources: %s\n", e.what());
        return 1;
    }
    // Output may sit in the buffer until this flush, so a failed write of the size line still
    // gives a non-zero exit.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
