// Writes the seed corpus of the stored-resource decoding's fuzz target into
// <folder>/resource_store_fuzz/: files as the encrypted store saves them, and the
// plain (gzipped) texts behind them.
#include <memory>
#include <string>

#include "velkora/core/testing/fuzz_input.h"
#include "velkora/resources/resource_policy_encrypted.h"
#include "velkora/utils/gzip.h"

int main(int argc, char** argv) {
    using namespace velkora;
    const std::string folder = fuzz::seedFolder(argc, argv, "resource_store_fuzz");
    if (folder.empty()) return 2;
    const ResourcePolicyEncrypted policy(true, nullptr);
    const std::string payloads[] = {"", "0.5 1.5\n2.5 3.5\n", std::string(300, 'x') + "end"};
    int n = 0;
    for (const std::string& payload : payloads)
        for (const char kind : {'\0', '\1'}) {
            const std::string name = kind ? "faces/mask.png" : "faces/mean_shape.txt";
            std::unique_ptr<Resource> resource = std::make_unique<ResourceInMemory>(payload, true);
            policy.onSave(name, resource);
            fuzz::writeFile(folder + "/stored_" + std::to_string(n++), std::string(1, kind) + resource->read());
            std::string zipped;
            if (compressString(payload, zipped))
                fuzz::writeFile(folder + "/plain_" + std::to_string(n++), std::string(1, char(kind | 2)) + zipped);
        }
    return 0;
}
