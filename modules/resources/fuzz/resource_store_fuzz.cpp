// libFuzzer target: decoding a stored resource (decrypt, then gunzip) must give the
// bytes or a resource that is not good, never crash. The first byte picks the stored
// file's kind: bit 0 a name stored uncompressed, bit 1 the input taken as the plain
// text and enciphered first, so the fuzzer reaches the decompression as well.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "velkora/core/testing/fuzz_input.h"
#include "velkora/resources/resource_encryptor.h"
#include "velkora/resources/resource_policy_encrypted.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    if (size < 1) return 0;
    static const velkora::ResourcePolicyEncrypted policy(true, nullptr);
    static const velkora::ResourceEncryptor encryptor;
    const std::string name = data[0] & 1 ? "faces/mask.png" : "faces/mean_shape.txt";
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 2) bytes = encryptor.encrypt(name, bytes);
    std::unique_ptr<velkora::Resource> resource = std::make_unique<velkora::ResourceInMemory>(bytes, true);
    policy.onLoad(name, resource);
    if (resource->good()) resource->read();
    return 0;
}
