#pragma once
// Test-only reader of binary FBX files: parses the record tree back, checking
// every offset and length, and small queries over the parsed document.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "velkora/fbx/fbx_record.h"

namespace velkora::fbx::testing {

struct ParsedFbx {
    std::uint32_t version = 0;
    std::vector<Record> records;  // top level
};

// Throws std::runtime_error on any malformed byte.
ParsedFbx parseFbx(const std::string& bytes);
ParsedFbx parseFbxFile(const std::string& path);

// One entry of Objects, with its id, "name" (the part before "\0\x01") and class.
struct ParsedObject {
    std::int64_t id = 0;
    std::string name;
    std::string className;  // after "\0\x01": Model, Geometry, Deformer, ...
    std::string subclass;   // the third value: Mesh, LimbNode, Skin, Cluster, ...
    const Record* record = nullptr;
};

struct CurveKeys {
    std::vector<std::int64_t> times;
    std::vector<float> values;
};

struct Connection {
    std::string kind;  // "OO" or "OP"
    std::int64_t child = 0;
    std::int64_t parent = 0;
    std::string property;
};

// A parsed file with lookups over its objects and connections.
class FbxDocument {
public:
    explicit FbxDocument(ParsedFbx parsed);

    std::uint32_t version() const { return parsed_.version; }
    const Record* top(const std::string& name) const;
    std::vector<ParsedObject> objects(const std::string& className, const std::string& subclass = "") const;
    // Exactly one object of that class and name; throws otherwise.
    ParsedObject object(const std::string& className, const std::string& name) const;
    const ParsedObject* byId(std::int64_t id) const;
    // Objects connected as children of parent (optionally through one property).
    std::vector<ParsedObject> childrenOf(std::int64_t parent, const std::string& className = "") const;
    std::vector<ParsedObject> parentsOf(std::int64_t child, const std::string& className = "") const;
    const std::vector<Connection>& connections() const { return connections_; }
    bool connected(std::int64_t child, std::int64_t parent, const std::string& property = "") const;
    // Keys of the curves animating an object, by "property|channel" ("Lcl Rotation|X").
    std::map<std::string, CurveKeys> curvesOf(std::int64_t objectId) const;

private:
    ParsedFbx parsed_;
    std::vector<ParsedObject> objects_;
    std::vector<Connection> connections_;
};

// Typed access to values; each throws when the type does not match.
std::string str(const Record& r, std::size_t i = 0);
std::int64_t integer(const Record& r, std::size_t i = 0);
double real(const Record& r, std::size_t i = 0);
std::vector<double> doubles(const Record& r, std::size_t i = 0);
std::vector<float> floats(const Record& r, std::size_t i = 0);
std::vector<std::int32_t> ints(const Record& r, std::size_t i = 0);
std::vector<std::int64_t> longs(const Record& r, std::size_t i = 0);
// The nested record at a path of names ("Properties70"), throwing when missing.
const Record& child(const Record& r, const std::string& name);
// The P record of a Properties70 block, or nullptr.
const Record* findP(const Record& object, const std::string& property);

}  // namespace velkora::fbx::testing
