/*
 * Parses binary FBX bytes back into a tree of records and answers lookups over it, throwing
 * std::runtime_error when a length, offset or type does not fit. The reading helpers share one
 * Cursor by reference and each advances it, so they have to run in file order. FbxDocument then
 * takes the tree over and flattens its Objects and Connections records into vectors, which the
 * queries scan from front to back. The flattened objects point back into the tree, and the free
 * functions at the end fetch typed values from the records reached that way.
 */
#include "fbx_test_reader.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace velkora::fbx::testing {
namespace {

// A reading position over bytes it does not own: the string has to outlive the cursor. Each
// advance passes need() first, so pos_ cannot go beyond the end and a failed read leaves it where
// it was.
class Cursor {
public:
    Cursor(const std::string& bytes) : bytes_(bytes) {}

    void need(std::uint64_t n) const {
        // Summed in 64 bits, so a length taken from a 32-bit field cannot wrap around and slip
        // under the size.
        if (std::uint64_t(pos_) + n > bytes_.size()) throw std::runtime_error("truncated FBX data");
    }
    template <typename T>
    T get() {
        need(sizeof(T));
        T v;
        // Copied rather than cast because values sit at arbitrary, possibly unaligned offsets. The
        // bytes are used in host order, which matches FBX's little-endian numbers on a
        // little-endian machine.
        std::memcpy(&v, bytes_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    std::string take(std::uint64_t n) {
        need(n);
        std::string s = bytes_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    std::size_t pos() const { return pos_; }
    std::size_t size() const { return bytes_.size(); }

private:
    const std::string& bytes_;
    std::size_t pos_ = 0;
};

// An array is stored as element count, encoding and stored byte length, three 32-bit numbers,
// followed by the data. Three doubles need 24 bytes: encoding 0 must store exactly 24, while
// encoding 1 stores a zlib stream of another length that must inflate to 24.
template <typename T>
std::vector<T> readArray(Cursor& c) {
    const std::uint64_t count = c.get<std::uint32_t>();
    const std::uint32_t encoding = c.get<std::uint32_t>();
    const std::uint64_t stored = c.get<std::uint32_t>();
    const std::string data = c.take(stored);
    std::vector<T> out(count);
    const std::uint64_t size = count * sizeof(T);
    if (encoding == 0) {
        if (stored != size) throw std::runtime_error("array length mismatch");
        if (size) std::memcpy(out.data(), data.data(), size);
    } else if (encoding == 1) {
        // In and out: uncompress takes the room available and leaves the bytes produced. A stream
        // that is too long fails there, and one that is too short is caught by comparing outSize
        // with size.
        uLongf outSize = static_cast<uLongf>(size);
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &outSize, reinterpret_cast<const Bytef*>(data.data()),
                       static_cast<uLong>(data.size())) != Z_OK ||
            outSize != size)
            throw std::runtime_error("bad deflated array");
    } else {
        throw std::runtime_error("unknown array encoding");
    }
    return out;
}

// One type letter selects how the value after it is read: upper case for single values, strings
// and raw bytes, lower case for arrays. The C++ type stored in Property follows the letter, and
// value() later insists on that same type.
Property readProperty(Cursor& c) {
    const char type = c.get<char>();
    switch (type) {
        case 'C': return Property(c.get<std::uint8_t>() != 0);
        case 'Y': return Property(c.get<std::int16_t>());
        case 'I': return Property(c.get<std::int32_t>());
        case 'L': return Property(c.get<std::int64_t>());
        case 'F': return Property(c.get<float>());
        case 'D': return Property(c.get<double>());
        case 'S': return Property(c.take(c.get<std::uint32_t>()));
        case 'R': return Property(RawBytes{c.take(c.get<std::uint32_t>())});
        case 'b': {
            // Read as bytes first, since std::vector<bool> is packed and has no element buffer to
            // copy into. Any nonzero byte becomes true.
            const std::vector<std::uint8_t> v = readArray<std::uint8_t>(c);
            return Property(std::vector<bool>(v.begin(), v.end()));
        }
        case 'i': return Property(readArray<std::int32_t>(c));
        case 'l': return Property(readArray<std::int64_t>(c));
        case 'f': return Property(readArray<float>(c));
        case 'd': return Property(readArray<double>(c));
    }
    // An unknown letter has to stop the parse: its size is unknown too, so the next value could
    // not be found.
    throw std::runtime_error(std::string("unknown property type ") + type);
}

// Reads one record; false at a null record.
bool readRecord(Cursor& c, Record& record) {
    const std::uint64_t start = c.pos();
    const std::uint64_t end = c.get<std::uint32_t>();
    const std::uint64_t count = c.get<std::uint32_t>();
    const std::uint64_t listLength = c.get<std::uint32_t>();
    const std::uint8_t nameLength = c.get<std::uint8_t>();
    // A null record is a header of 13 zero bytes (three 32-bit fields and the name length). It
    // closes a list of records and leaves the record argument untouched.
    if (end == 0 && count == 0 && listLength == 0 && nameLength == 0) return false;
    // End offsets count from the start of the file, not of the record. The first top-level record
    // starts at 27, after 23 bytes of magic and 4 of version, so its end must be above 27.
    if (end <= start || end > c.size()) throw std::runtime_error("record end offset out of range");
    record.name = c.take(nameLength);
    // Taken after the name, because the list length covers the property bytes alone.
    const std::uint64_t propertiesStart = c.pos();
    for (std::uint64_t i = 0; i < count; ++i) record.properties.push_back(readProperty(c));
    if (c.pos() - propertiesStart != listLength) throw std::runtime_error("property list length mismatch");
    // Bytes left before the end offset must be a nested list closed by its own null record. A
    // record that ends right after its properties has no list and no null record.
    if (c.pos() < end) {
        for (;;) {
            Record child;
            if (!readRecord(c, child)) break;
            record.children.push_back(std::move(child));
        }
    }
    // Also catches a child that ran beyond its parent's end, since each child was only checked
    // against the file size.
    if (c.pos() != end) throw std::runtime_error("record " + record.name + " does not end at its offset");
    return true;
}

// Strict access: the stored type must be exactly T, without conversion. The reference points into
// r and lives as long as that property does.
template <typename T>
const T& value(const Record& r, std::size_t i) {
    if (i >= r.properties.size()) throw std::runtime_error(r.name + ": missing value");
    const T* v = std::get_if<T>(&r.properties[i].value);
    if (!v) throw std::runtime_error(r.name + ": value of another type");
    return *v;
}

}  // namespace

ParsedFbx parseFbx(const std::string& bytes) {
    Cursor c(bytes);
    const std::string magic = c.take(23);
    // The explicit length 23 keeps the embedded zero bytes; without it the literal would end at
    // the first one.
    if (magic != std::string("Kaydara FBX Binary  \0\x1a\0", 23)) throw std::runtime_error("bad magic");
    ParsedFbx parsed;
    parsed.version = c.get<std::uint32_t>();
    // The top level has no end offset and is closed by a null record alone; bytes after that
    // record are not read.
    for (;;) {
        Record r;
        if (!readRecord(c, r)) break;
        parsed.records.push_back(std::move(r));
    }
    return parsed;
}

ParsedFbx parseFbxFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return parseFbx(bytes);
}

// Takes ownership of the tree before anything is indexed, because the pointers kept in objects_
// must refer to parsed_ and not to the argument. Either section may be absent, which leaves its
// vector empty.
FbxDocument::FbxDocument(ParsedFbx parsed) : parsed_(std::move(parsed)) {
    if (const Record* objects = top("Objects")) {
        for (const Record& r : objects->children) {
            ParsedObject o;
            o.id = value<std::int64_t>(r, 0);
            const std::string full = value<std::string>(r, 1);
            // "Cube\0\x01Model" gives name "Cube" and class "Model": the separator is two bytes
            // long, hence sep + 2. Without a separator the whole string is the name and the class
            // is empty.
            const std::size_t sep = full.find(std::string("\0\x01", 2));
            o.name = full.substr(0, sep);
            o.className = sep == std::string::npos ? "" : full.substr(sep + 2);
            o.subclass = value<std::string>(r, 2);
            // Points into parsed_, so the tree must not be changed after this.
            o.record = &r;
            objects_.push_back(o);
        }
    }
    if (const Record* connections = top("Connections")) {
        for (const Record& r : connections->children) {
            Connection k;
            k.kind = value<std::string>(r, 0);
            k.child = value<std::int64_t>(r, 1);
            k.parent = value<std::int64_t>(r, 2);
            // Only "OP" records must carry a fourth value; for other kinds the property stays
            // empty, which connected() relies on.
            if (k.kind == "OP") k.property = value<std::string>(r, 3);
            connections_.push_back(k);
        }
    }
}

const Record* FbxDocument::top(const std::string& name) const {
    for (const Record& r : parsed_.records)
        if (r.name == name) return &r;
    return nullptr;
}

// An empty subclass matches every subclass. The copies returned still point to records owned by
// this document.
std::vector<ParsedObject> FbxDocument::objects(const std::string& className, const std::string& subclass) const {
    std::vector<ParsedObject> out;
    for (const ParsedObject& o : objects_)
        if (o.className == className && (subclass.empty() || o.subclass == subclass)) out.push_back(o);
    return out;
}

ParsedObject FbxDocument::object(const std::string& className, const std::string& name) const {
    std::vector<ParsedObject> found;
    for (const ParsedObject& o : objects(className))
        if (o.name == name) found.push_back(o);
    if (found.size() != 1) throw std::runtime_error("expected one " + className + " named " + name);
    return found[0];
}

const ParsedObject* FbxDocument::byId(std::int64_t id) const {
    for (const ParsedObject& o : objects_)
        if (o.id == id) return &o;
    return nullptr;
}

// Results follow the order of the connections, and an object connected twice appears twice. Ids
// without an entry in Objects are skipped, and an empty className accepts every class.
std::vector<ParsedObject> FbxDocument::childrenOf(std::int64_t parent, const std::string& className) const {
    std::vector<ParsedObject> out;
    for (const Connection& k : connections_) {
        const ParsedObject* o = k.parent == parent ? byId(k.child) : nullptr;
        if (o && (className.empty() || o->className == className)) out.push_back(*o);
    }
    return out;
}

std::vector<ParsedObject> FbxDocument::parentsOf(std::int64_t child, const std::string& className) const {
    std::vector<ParsedObject> out;
    for (const Connection& k : connections_) {
        const ParsedObject* o = k.child == child ? byId(k.parent) : nullptr;
        if (o && (className.empty() || o->className == className)) out.push_back(*o);
    }
    return out;
}

// The property must match exactly, so the default "" finds plain object links and not a link
// through a named property.
bool FbxDocument::connected(std::int64_t child, std::int64_t parent, const std::string& property) const {
    for (const Connection& k : connections_)
        if (k.child == child && k.parent == parent && k.property == property) return true;
    return false;
}

// Follows two levels of "OP" links: from the object to the nodes attached to its properties, then
// from each node to its curves. Other links are ignored, but an "OP" child of such a node that is
// not an AnimCurve throws.
std::map<std::string, CurveKeys> FbxDocument::curvesOf(std::int64_t objectId) const {
    std::map<std::string, CurveKeys> out;
    for (const Connection& k : connections_) {
        if (k.parent != objectId || k.kind != "OP") continue;
        for (const Connection& kc : connections_) {
            if (kc.parent != k.child || kc.kind != "OP") continue;
            const ParsedObject* curve = byId(kc.child);
            if (!curve || curve->className != "AnimCurve") throw std::runtime_error("curve connection to a non-curve");
            // "d|X" gives "X"; with no bar, find returns npos and npos + 1 wraps to 0, so the
            // whole property is kept. Under "Lcl Rotation" the key becomes "Lcl Rotation|X".
            const std::string channel = kc.property.substr(kc.property.find('|') + 1);
            CurveKeys& keys = out[k.property + "|" + channel];
            keys.times = longs(child(*curve->record, "KeyTime"));
            keys.values = floats(child(*curve->record, "KeyValueFloat"));
        }
    }
    return out;
}

std::string str(const Record& r, std::size_t i) { return value<std::string>(r, i); }

// Widens the smaller integer types and bool to 64 bits. Falling through to value() handles the
// 64-bit case and throws for a missing or non-integer value.
std::int64_t integer(const Record& r, std::size_t i) {
    if (i < r.properties.size()) {
        const PropertyValue& v = r.properties[i].value;
        if (auto p = std::get_if<std::int32_t>(&v)) return *p;
        if (auto p = std::get_if<std::int16_t>(&v)) return *p;
        if (auto p = std::get_if<bool>(&v)) return *p;
    }
    return value<std::int64_t>(r, i);
}

// Accepts float or double; an integer value throws rather than being converted.
double real(const Record& r, std::size_t i) {
    if (i < r.properties.size())
        if (auto p = std::get_if<float>(&r.properties[i].value)) return *p;
    return value<double>(r, i);
}

std::vector<double> doubles(const Record& r, std::size_t i) { return value<std::vector<double>>(r, i); }
std::vector<float> floats(const Record& r, std::size_t i) { return value<std::vector<float>>(r, i); }
std::vector<std::int32_t> ints(const Record& r, std::size_t i) { return value<std::vector<std::int32_t>>(r, i); }
std::vector<std::int64_t> longs(const Record& r, std::size_t i) { return value<std::vector<std::int64_t>>(r, i); }

const Record& child(const Record& r, const std::string& name) {
    const Record* c = r.find(name);
    if (!c) throw std::runtime_error(r.name + " has no " + name);
    return *c;
}

// Entries are matched by their first value, which must be a string or str() throws. A missing
// block and a missing entry both give nullptr.
const Record* findP(const Record& object, const std::string& property) {
    const Record* props = object.find("Properties70");
    if (!props) return nullptr;
    for (const Record& p : props->children)
        if (!p.properties.empty() && str(p) == property) return &p;
    return nullptr;
}

}  // namespace velkora::fbx::testing
