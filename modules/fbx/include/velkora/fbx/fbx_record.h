#pragma once
// The node tree of an FBX document: every record has a name, a tuple of typed
// values and nested records. The binary writer and the scene writer share it.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velkora::fbx {

// Raw bytes ('R'), as opposed to a string ('S').
struct RawBytes {
    std::string bytes;
    bool operator==(const RawBytes& o) const { return bytes == o.bytes; }
};

// One typed value; the alternative selects the type code in the file.
using PropertyValue = std::variant<bool, std::int16_t, std::int32_t, std::int64_t, float, double, std::string,
                                   RawBytes, std::vector<bool>, std::vector<std::int32_t>,
                                   std::vector<std::int64_t>, std::vector<float>, std::vector<double>>;

struct Property {
    Property(bool v) : value(v) {}
    Property(std::int16_t v) : value(v) {}
    Property(std::int32_t v) : value(v) {}
    Property(std::int64_t v) : value(v) {}
    Property(float v) : value(v) {}
    Property(double v) : value(v) {}
    Property(const char* v) : value(std::string(v)) {}
    Property(std::string v) : value(std::move(v)) {}
    Property(RawBytes v) : value(std::move(v)) {}
    Property(std::vector<bool> v) : value(std::move(v)) {}
    Property(std::vector<std::int32_t> v) : value(std::move(v)) {}
    Property(std::vector<std::int64_t> v) : value(std::move(v)) {}
    Property(std::vector<float> v) : value(std::move(v)) {}
    Property(std::vector<double> v) : value(std::move(v)) {}

    // 'C', 'Y', 'I', 'L', 'F', 'D', 'S', 'R', 'b', 'i', 'l', 'f' or 'd'.
    char typeCode() const;

    PropertyValue value;
};

struct Record {
    Record() = default;
    Record(std::string n, std::vector<Property> p = {}) : name(std::move(n)), properties(std::move(p)) {}

    // Appends a nested record and returns it; the reference lives until the next append.
    Record& add(std::string n, std::vector<Property> p = {}) {
        children.emplace_back(std::move(n), std::move(p));
        return children.back();
    }
    // The first nested record of that name, or nullptr.
    const Record* find(const std::string& n) const;

    std::string name;
    std::vector<Property> properties;
    std::vector<Record> children;
};

}  // namespace velkora::fbx
