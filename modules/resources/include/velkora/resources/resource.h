#pragma once
// A resource: a byte sequence fetched by logical name. Readers check good() first;
// read() and stream() on a resource that is not good fail a check.

#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace velkora {

class Resource {
public:
    virtual ~Resource() = default;
    virtual bool good() const = 0;
    // All bytes of the resource.
    virtual std::string read() = 0;
    virtual std::istream& stream() = 0;

    // The logical name; empty until the manager sets it.
    std::string name;
};

// A file opened in binary mode at construction and held open until destruction.
class ResourceFilesystem : public Resource {
public:
    explicit ResourceFilesystem(std::string path);
    // False for a missing, unreadable or non-regular file.
    bool good() const override;
    // The whole file from its start; leaves the stream at the end.
    std::string read() override;
    // The file stream at its current position.
    std::istream& stream() override;

    const std::string path;

private:
    std::ifstream fileStream_;
};

// Bytes held in memory. read() moves them out, so a second read() gives "".
class ResourceInMemory : public Resource {
public:
    ResourceInMemory(std::string bytes, bool good);
    ResourceInMemory(const std::vector<std::uint8_t>& bytes, bool good);
    bool good() const override;
    std::string read() override;
    // Built once over a copy of the bytes held at the first call.
    std::istream& stream() override;

private:
    std::string bytes_;
    std::unique_ptr<std::istringstream> cachedStream_;
    bool isGood_;
};

}  // namespace velkora
