#include "velkora/resources/resource_policy_encrypted.h"

#include <glog/logging.h>

#include <exception>

#include "velkora/utils/gzip.h"
#include "velkora/utils/string_utils.h"

namespace velkora {

ResourcePolicyEncrypted::ResourcePolicyEncrypted(bool compress, std::unique_ptr<ResourceEncryptor> encryptor)
    : compress_(compress),
      encryptor_(encryptor ? std::move(encryptor) : std::make_unique<ResourceEncryptor>()) {}

std::string ResourcePolicyEncrypted::storedName(const std::string& name) const {
    return encryptor_->storedName(name);
}

bool ResourcePolicyEncrypted::shouldCompress(const std::string& name) const {
    return compress_ && !endsWith(name, "_model.pb") && !endsWith(name, ".png") && !endsWith(name, ".jpg");
}

void ResourcePolicyEncrypted::onLoad(const std::string& name, std::unique_ptr<Resource>& resource) const {
    if (!resource->good()) return;

    std::string plain;
    try {
        plain = encryptor_->decrypt(name, resource->read());
    } catch (const std::exception&) {
        // A damaged file is a missing resource to the reader; the cipher's text adds nothing.
        LOG(ERROR) << "Could not decrypt the resource: " << name;
        resource = std::make_unique<ResourceInMemory>(std::string(), false);
        return;
    }
    resource = std::make_unique<ResourceInMemory>(std::move(plain), true);

    if (!shouldCompress(name)) return;
    std::string bytes;
    const bool unzipped = decompressString(resource->read(), bytes);
    if (!unzipped) LOG(ERROR) << "Could not unzip the resource: " << name;
    resource = std::make_unique<ResourceInMemory>(std::move(bytes), unzipped);
}

void ResourcePolicyEncrypted::onSave(const std::string& name, std::unique_ptr<Resource>& resource) const {
    if (resource->good() && shouldCompress(name)) {
        std::string zipped;
        const bool ok = compressString(resource->read(), zipped);
        if (!ok) LOG(INFO) << "Could not zip resource: " << name;
        resource = std::make_unique<ResourceInMemory>(std::move(zipped), ok);
    }
    if (!resource->good()) return;
    resource = std::make_unique<ResourceInMemory>(encryptor_->encrypt(name, resource->read()), true);
}

}  // namespace velkora
