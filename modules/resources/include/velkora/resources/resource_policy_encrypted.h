#pragma once
// The shipped store: one flat file per resource, named by a hash of the encrypted
// canonical name, holding the AES-256-CBC encryption of the (usually gzipped) bytes.

#include <memory>
#include <string>

#include "velkora/resources/resource_encryptor.h"
#include "velkora/resources/resource_policy.h"

namespace velkora {

class ResourcePolicyEncrypted : public ResourcePolicy {
public:
    // A null encryptor is replaced by one with the default settings.
    ResourcePolicyEncrypted(bool compress, std::unique_ptr<ResourceEncryptor> encryptor);

    std::string storedName(const std::string& name) const override;
    // Decrypt, then gunzip. A stored file that does not decrypt or decompress gives
    // a resource that is not good and an ERROR naming the logical name.
    void onLoad(const std::string& name, std::unique_ptr<Resource>& resource) const override;
    // Gzip, then encrypt.
    void onSave(const std::string& name, std::unique_ptr<Resource>& resource) const override;

    // Images and "_model.pb" networks are stored uncompressed (case-sensitive suffixes).
    bool shouldCompress(const std::string& name) const;

private:
    bool compress_;
    std::unique_ptr<ResourceEncryptor> encryptor_;
};

}  // namespace velkora
