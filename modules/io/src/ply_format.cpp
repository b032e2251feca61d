/*
 * Reads and writes binary little-endian PLY meshes. Loading parses the text header into an ordered
 * list of elements and properties, takes the rest of the stream into memory and walks the elements
 * in header order with one shared cursor, so each record must be consumed to its exact length for
 * the next one to start at the right byte. Saving checks the arrays against each other, builds the
 * complete file as a string and only then passes it on to be written. Encrypted input is decrypted
 * in memory and then follows the same loading path.
 */
#include "velkora/io/ply_format.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/core/cv_error.h"
#include "velkora/core/types.h"
#include "velkora/io/mesh_file_utils.h"
#include "velkora/resources/builtin_cipher.h"
#include "velkora/utils/aes_cbc.h"

namespace velkora {
namespace {

// The values index the size table in plyTypeSize, so both must keep the same order. kNone has to
// stay 0, because a countType of 0 marks a property that is not a list.
enum PlyType { kNone = 0, kInt8, kUint8, kInt16, kUint16, kInt32, kUint32, kFloat32, kFloat64 };

// Accepts two spellings for each type, such as uchar and uint8. Any other name gives kNone, which
// readPlyHeader turns into an error.
int plyTypeFromName(const std::string& name) {
    static const struct { const char* name; int type; } table[] = {
        {"char", kInt8},     {"int8", kInt8},       {"uchar", kUint8},    {"uint8", kUint8},
        {"short", kInt16},   {"int16", kInt16},     {"ushort", kUint16},  {"uint16", kUint16},
        {"int", kInt32},     {"int32", kInt32},     {"uint", kUint32},    {"uint32", kUint32},
        {"float", kFloat32}, {"float32", kFloat32}, {"double", kFloat64}, {"float64", kFloat64},
    };
    for (const auto& entry : table)
        if (name == entry.name) return entry.type;
    return kNone;
}

std::size_t plyTypeSize(int type) {
    // Indexed by PlyType without a range check: kUint16 is 4 and finds 2 bytes, kFloat64 is 8 and
    // finds 8 bytes.
    static const std::size_t sizes[] = {0, 1, 1, 2, 2, 4, 4, 4, 8};
    return sizes[type];
}

// Bounded little-endian reader over the body bytes.
class ByteCursor {
public:
    // The cursor points into the caller's bytes and does not own them, so the buffer must outlive
    // both the cursor and the pointers that take() returns.
    ByteCursor(const char* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t left() const { return size_ - pos_; }
    const char* take(std::size_t n, const char* what) {
        // Comparing n with the bytes left, rather than pos_ + n with size_, cannot overflow, since
        // pos_ never passes size_.
        VK_CHECK(n <= left()) << "PLY body ends inside " << what << " (" << n << " bytes needed, " << left()
                              << " left)";
        const char* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    // Integer value of a count or index property.
    std::int64_t integer(int type, const char* what) {
        // The value may start at any address inside the body, so the wider types below are copied
        // out with memcpy instead of being read through a cast pointer. The bytes are taken in
        // host order, which fits the file on a little-endian machine.
        const char* p = take(plyTypeSize(type), what);
        switch (type) {
            // The casts settle the sign, because plain char may be signed or unsigned: the byte
            // 0xFF becomes -1 here and 255 as kUint8.
            case kInt8: return static_cast<std::int8_t>(*p);
            case kUint8: return static_cast<std::uint8_t>(*p);
            case kInt16: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
            case kUint16: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
            case kInt32: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
            // The 64-bit result holds the full unsigned range, so 4294967295 stays positive and
            // the callers' checks for negative values react to signed types only.
            case kUint32: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
            default: break;
        }
        // Reached for the floating-point types and kNone, which cannot serve as a count or an
        // index.
        VK_FATAL() << "PLY " << what << " is not an integer property";
        return 0;
    }

private:
    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

std::string lastWord(const std::string& line) {
    // The line "comment TextureFile skin.png" gives "skin.png", and a line without a space is
    // returned whole.
    const std::size_t pos = line.find_last_of(' ');
    return pos == std::string::npos ? line : line.substr(pos + 1);
}

// Returns a pointer into header.elements, or null when the name is absent. The pointer holds only
// while the header lives and its element list does not grow.
const PlyElement* findElement(const PlyHeader& header, const std::string& name) {
    for (const PlyElement& e : header.elements)
        if (e.name == name) return &e;
    return nullptr;
}

const PlyProperty* findProperty(const PlyElement* element, const std::string& name) {
    // Accepting null lets a caller ask for a property of an element the file does not have and
    // simply get null back.
    if (!element) return nullptr;
    for (const PlyProperty& p : element->properties)
        if (p.name == name) return &p;
    return nullptr;
}

// Byte offset of a fixed-size property inside its record.
std::size_t offsetOf(const PlyElement& element, const PlyProperty* property) {
    // The property is found by address, so it must point into this element's own list; a copy
    // would not match and the sum would cover the whole record. With float x, y, z and nx in that
    // order, nx gets offset 12. Only type sizes are added, so the result is valid only when no
    // list comes before the property.
    std::size_t offset = 0;
    for (const PlyProperty& p : element.properties) {
        if (&p == property) break;
        offset += plyTypeSize(p.type);
    }
    return offset;
}

// An absent property passes, which keeps it optional. A list is refused even if its items have the
// expected type, since it would not sit at a fixed size in the record.
void requireType(const PlyProperty* p, int type, const char* expected) {
    VK_CHECK(!p || (p->countType == 0 && p->type == type))
        << "PLY property " << p->name << " must be " << expected;
}

// Smallest record of an element: its scalars and list counts.
std::uint64_t minimalRecordSize(const PlyElement& element) {
    std::uint64_t size = 0;
    // A list adds only its count, because it may be empty. A face with a uchar-counted index list
    // and one int therefore needs at least 1 + 4 = 5 bytes.
    for (const PlyProperty& p : element.properties) size += plyTypeSize(p.countType ? p.countType : p.type);
    return size;
}

// Rejects a declared count that the remaining bytes cannot hold, before a caller sizes arrays or
// loops by it. Dividing avoids the overflow that count * record could cause: with 600 bytes left
// and 12-byte records, at most 50 records pass. A record size of 0 lets any count through, so
// callers must deal with elements that have no properties.
void checkCountFits(const PlyElement& element, const ByteCursor& cursor) {
    const std::uint64_t record = minimalRecordSize(element);
    VK_CHECK(record == 0 || element.count <= cursor.left() / record)
        << "PLY element " << element.name << " declares " << element.count << " records of at least " << record
        << " bytes, but only " << cursor.left() << " bytes are left";
}

void skipElement(const PlyElement& element, ByteCursor& cursor) {
    checkCountFits(element, cursor);
    // Without this return, a huge count on an element with no properties would keep the loop
    // running with nothing to read.
    if (element.properties.empty()) return;  // records of no bytes
    for (std::uint64_t i = 0; i < element.count; ++i)
        for (const PlyProperty& p : element.properties) {
            if (p.countType) {
                const std::int64_t n = cursor.integer(p.countType, "a list count");
                // The sign must be checked before the cast below, which would turn -1 into an
                // enormous length.
                VK_CHECK(n >= 0) << "PLY list " << p.name << " has a negative length";
                // A count is below 2^32 and an item takes at most 8 bytes, so the 64-bit product
                // cannot overflow. take() then compares it with what is left.
                cursor.take(static_cast<std::uint64_t>(n) * plyTypeSize(p.type), "a list");
            } else {
                cursor.take(plyTypeSize(p.type), "a record");
            }
        }
}

// Staging area for the vertex element. A vector stays empty unless the caller wanted that data and
// the file has it.
struct VertexData {
    std::vector<cv::Point3f> vertices, normals;
    std::vector<cv::Vec4b> colors;
    std::vector<float> weights;
};

// Handles the element as one block of equal-sized records: a single bounds check and a single
// take(), then reads at offsets worked out in advance. That is why list properties are refused
// first. The properties may come in any order, and ones that are not looked up here are stepped
// over through the record size.
void readVertices(const PlyElement& element, ByteCursor& cursor, bool wantVertices, bool wantNormals,
                  bool wantColors, bool wantWeights, VertexData& out) {
    for (const PlyProperty& p : element.properties)
        VK_CHECK(p.countType == 0) << "PLY vertex list property " << p.name << " is not supported";
    const PlyProperty* x = findProperty(&element, "x");
    const PlyProperty* y = findProperty(&element, "y");
    const PlyProperty* z = findProperty(&element, "z");
    const PlyProperty* nx = findProperty(&element, "nx");
    const PlyProperty* ny = findProperty(&element, "ny");
    const PlyProperty* nz = findProperty(&element, "nz");
    const PlyProperty* red = findProperty(&element, "red");
    const PlyProperty* green = findProperty(&element, "green");
    const PlyProperty* blue = findProperty(&element, "blue");
    const PlyProperty* w = findProperty(&element, "w");
    // These checks cover properties the caller did not ask for as well, so a file with a double nx
    // is refused even when only positions are wanted.
    for (const PlyProperty* p : {x, y, z, nx, ny, nz, w}) requireType(p, kFloat32, "float");
    for (const PlyProperty* p : {red, green, blue}) requireType(p, kUint8, "uchar");
    // The first component of each group decides whether the group exists. Normals without nx count
    // as absent, while nx without ny or nz is an error when normals are wanted.
    wantVertices = wantVertices && x;
    wantNormals = wantNormals && nx;
    wantColors = wantColors && red;
    wantWeights = wantWeights && w;
    VK_CHECK(!wantVertices || (y && z)) << "PLY vertex has x but not y and z";
    VK_CHECK(!wantNormals || (ny && nz)) << "PLY vertex has nx but not ny and nz";
    VK_CHECK(!wantColors || (green && blue)) << "PLY vertex has red but not green and blue";

    const std::uint64_t record = minimalRecordSize(element);
    // Must run before the resizes below, because the count comes from the file and would otherwise
    // set the size of the allocation unchecked.
    checkCountFits(element, cursor);
    if (record == 0) return;  // records of no bytes
    const std::size_t n = static_cast<std::size_t>(element.count);
    if (wantVertices) out.vertices.resize(n);
    if (wantNormals) out.normals.resize(n);
    if (wantColors) out.colors.assign(n, cv::Vec4b(0, 0, 0, 0));
    if (wantWeights) out.weights.resize(n);
    // The 0 for an absent property is only a filler. The loop reads an offset only when its want
    // flag is set, and the checks above guarantee that the property then exists.
    auto offset = [&](const PlyProperty* p) { return p ? offsetOf(element, p) : 0; };
    const std::size_t ox = offset(x), oy = offset(y), oz = offset(z), onx = offset(nx), ony = offset(ny),
                      onz = offset(nz), ored = offset(red), ogreen = offset(green), oblue = offset(blue),
                      ow = offset(w);
    // The product cannot overflow, since checkCountFits has shown that this many records fit in
    // the bytes left. The block is taken even when nothing is wanted, because the cursor must
    // reach the next element.
    const char* body = n ? cursor.take(n * record, "the vertex records") : nullptr;
    auto f32 = [](const char* p) { float v; std::memcpy(&v, p, 4); return v; };
    for (std::size_t i = 0; i < n; ++i) {
        // For a record of float x, y, z and uchar red, green, blue, alpha the size is 16, so
        // vertex 2 starts at byte 32 and its red is at byte 44.
        const char* r = body + i * record;
        if (wantVertices) out.vertices[i] = {f32(r + ox), f32(r + oy), f32(r + oz)};
        if (wantNormals) out.normals[i] = {f32(r + onx), f32(r + ony), f32(r + onz)};
        // The alpha byte is not read: readers hand out 0.
        if (wantColors)
            out.colors[i] = cv::Vec4b(static_cast<uchar>(r[ored]), static_cast<uchar>(r[ogreen]),
                                      static_cast<uchar>(r[oblue]), 0);
        if (wantWeights) out.weights[i] = f32(r + ow);
    }
}

// Staging area for the face element, with one entry per face in each vector. A vector is filled
// whenever the file has the property, and the loader decides afterwards what to hand out.
struct FaceData {
    std::vector<Face> faces;
    std::vector<std::vector<cv::Point2d>> uvMapping;
    std::vector<std::int32_t> textureIndices;
};

// Lists make face records differ in length, so they are walked property by property instead of
// through fixed offsets. verticesCount is the exclusive upper limit for an index; it is 0 when the
// file has no vertex element, and then any index fails.
void readFaces(const PlyElement& element, ByteCursor& cursor, std::uint64_t verticesCount, FaceData& out) {
    const PlyProperty* indices = findProperty(&element, "vertex_indices");
    const PlyProperty* texcoord = findProperty(&element, "texcoord");
    const PlyProperty* texnumber = findProperty(&element, "texnumber");
    // Only the item type needs checking here, as readPlyHeader has already refused lists whose
    // count type is not an integer.
    VK_CHECK(!indices || (indices->countType && (indices->type == kInt32 || indices->type == kUint32)))
        << "PLY vertex_indices must be a list of int";
    VK_CHECK(!texcoord || (texcoord->countType && texcoord->type == kFloat32))
        << "PLY texcoord must be a list of float";
    requireType(texnumber, kInt32, "int");

    // Bounds the per-face vectors sized below. The lists inside each face are checked separately
    // once their counts are read.
    checkCountFits(element, cursor);
    if (element.properties.empty()) return;  // records of no bytes
    const std::size_t n = static_cast<std::size_t>(element.count);
    if (indices) out.faces.resize(n);
    if (texcoord) out.uvMapping.resize(n);
    if (texnumber) out.textureIndices.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A record stores its values in header order, so each property has to be consumed in turn,
        // whether it is kept or not.
        for (const PlyProperty& p : element.properties) {
            if (&p == indices) {
                const std::int64_t corners = cursor.integer(p.countType, "a face corner count");
                VK_CHECK(corners >= 0) << "PLY face " << i << " has a negative corner count";
                // The indices must be there before room is made for them: a count read from the file can
                // ask for gigabytes.
                const std::uint64_t bytes = static_cast<std::uint64_t>(corners) * plyTypeSize(p.type);
                // take() would stop at the same limit, but this message names the face and its
                // corner count. Three int corners need 12 bytes.
                VK_CHECK(bytes <= cursor.left()) << "PLY face " << i << " declares " << corners
                                                 << " corners, more than the " << cursor.left()
                                                 << " bytes left in the file hold";
                // The main cursor moves past the whole list at once, and this second cursor is
                // confined to the bytes of the list.
                ByteCursor list(cursor.take(static_cast<std::size_t>(bytes), "face indices"),
                                static_cast<std::size_t>(bytes));
                Face& face = out.faces[i];
                face.resize(static_cast<std::size_t>(corners));
                for (std::size_t k = 0; k < face.size(); ++k) {
                    const std::int64_t v = list.integer(p.type, "a face index");
                    // The sign is tested first, because the cast would turn a negative index into
                    // a large positive one. An index equal to verticesCount is already out of
                    // range.
                    VK_CHECK(v >= 0 && static_cast<std::uint64_t>(v) < verticesCount)
                        << "PLY face " << i << " has vertex index " << v << " outside the " << verticesCount
                        << " vertices";
                    face[k] = static_cast<std::size_t>(v);
                }
            } else if (&p == texcoord) {
                const std::int64_t c = cursor.integer(p.countType, "a texcoord count");
                // The corner count is known only if vertex_indices comes before texcoord in the
                // record. Otherwise it is 0 here, and the check below lets only an empty texcoord
                // list pass.
                const std::size_t corners = indices ? out.faces[i].size() : 0;
                VK_CHECK(c >= 0 && static_cast<std::uint64_t>(c) == 2 * corners)
                    << "PLY face " << i << " has " << c << " texture coordinates for " << corners << " corners";
                // Each corner holds two floats, so a triangle has c = 6 and takes 24 bytes, with
                // the pair of corner k starting at byte 8 * k.
                const char* data = cursor.take(static_cast<std::size_t>(c) * 4, "texture coordinates");
                std::vector<cv::Point2d>& uv = out.uvMapping[i];
                uv.resize(corners);
                for (std::size_t k = 0; k < corners; ++k) {
                    float u, t;
                    std::memcpy(&u, data + 8 * k, 4);
                    std::memcpy(&t, data + 8 * k + 4, 4);
                    // A stored value of 0.25 becomes 0.75. binPlyBytes does the same subtraction
                    // when saving, so the two must change together or a saved mesh comes back with
                    // flipped coordinates.
                    uv[k] = {u, 1.0 - t};  // stored with v upward
                }
            } else if (&p == texnumber) {
                // The type can be fixed here because requireType has already refused anything but
                // a plain int.
                out.textureIndices[i] = static_cast<std::int32_t>(cursor.integer(kInt32, "a texture number"));
            } else if (p.countType) {
                const std::int64_t c = cursor.integer(p.countType, "a list count");
                VK_CHECK(c >= 0) << "PLY list " << p.name << " has a negative length";
                cursor.take(static_cast<std::uint64_t>(c) * plyTypeSize(p.type), "a list");
            } else {
                // The flags that binPlyBytes can write also end up here: they are stepped over and
                // not returned.
                cursor.take(plyTypeSize(p.type), "a face property");
            }
        }
    }
}

}  // namespace

// Stops just after the end_header line, so the stream is left at the first body byte. Elements and
// properties keep their file order, which is what defines the layout of the body. Lines with an
// unknown keyword are ignored.
PlyHeader readPlyHeader(std::istream& stream) {
    constexpr std::size_t kMaxHeaderBytes = 1 << 20;
    PlyHeader header;
    std::string line;
    std::size_t headerBytes = 0;
    bool first = true, ended = false;
    while (std::getline(stream, line)) {
        // The added 1 stands for the newline that getline removes. The running total is limited to
        // 1048576 bytes, so input without an end_header line is not scanned to its end if it is
        // larger.
        headerBytes += line.size() + 1;
        VK_CHECK(headerBytes <= kMaxHeaderBytes) << "PLY header longer than " << kMaxHeaderBytes << " bytes";
        // Lets headers with CRLF line ends through: "ply\r" is compared as "ply".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            VK_CHECK(line == "ply") << "Not a PLY file: first line is not \"ply\"";
            first = false;
            continue;
        }
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "end_header") {
            ended = true;
            break;
        }
        if (keyword == "format") {
            std::string format;
            words >> format;
            VK_CHECK(format == "binary_little_endian")
                << "PLY format " << format << " is not supported: only binary_little_endian bodies are read";
        } else if (keyword == "comment" || keyword == "obj_info") {
            if (line.find("Physical units:") != std::string::npos) {
                // The first units line wins. writePlyHeader puts its own units line before the
                // caller's comments, so a comment that contains the same phrase does not replace
                // it on loading.
                if (!header.hasUnits) {
                    header.units = physicalUnitsFromString(lastWord(line));
                    header.hasUnits = true;
                }
            } else if (line.find("comment TextureFile ") != std::string::npos) {
                // Names are kept in file order; the loader returns the first one as the texture
                // name.
                header.textureFiles.push_back(lastWord(line));
            }
        } else if (keyword == "element") {
            PlyElement element;
            std::string count, rest;
            words >> element.name >> count >> rest;
            char* end = nullptr;
            // strtoull reports an overflow through errno but does not clear it on success, so a
            // stale value would reject a good count.
            errno = 0;
            const unsigned long long value = std::strtoull(count.c_str(), &end, 10);
            // strtoull accepts a minus sign and wraps, turning "-1" into 18446744073709551615,
            // hence the test of the first character. The end pointer catches text such as "12abc",
            // and rest catches an extra word on the line.
            VK_CHECK(!count.empty() && count[0] != '-' && *end == '\0' && errno == 0 && rest.empty())
                << "PLY element line has no valid count: " << line;
            // Elements are looked up by name and the lookup returns one match, so a repeated name
            // would be ambiguous.
            VK_CHECK(!findElement(header, element.name)) << "PLY element " << element.name << " declared twice";
            element.count = value;
            header.elements.push_back(element);
        } else if (keyword == "property") {
            // A property belongs to the element declared last, so at least one element line must
            // come first.
            VK_CHECK(!header.elements.empty()) << "PLY property before any element: " << line;
            PlyProperty property;
            std::string type;
            words >> type;
            if (type == "list") {
                std::string countType, itemType;
                words >> countType >> itemType;
                property.countType = plyTypeFromName(countType);
                property.type = plyTypeFromName(itemType);
                // The count has to be an integer type because ByteCursor::integer reads it. Items
                // may be of any known type, floating-point ones included. Refusing unknown types
                // also means that each property takes at least one byte, so only an element
                // without properties has an empty record.
                VK_CHECK(property.countType != kNone && property.countType != kFloat32 &&
                         property.countType != kFloat64 && property.type != kNone)
                    << "PLY list property has unknown types: " << line;
            } else {
                property.type = plyTypeFromName(type);
                VK_CHECK(property.type != kNone) << "PLY property has an unknown type: " << line;
            }
            words >> property.name;
            VK_CHECK(!property.name.empty()) << "PLY property without a name: " << line;
            header.elements.back().properties.push_back(property);
        }
    }
    // Still set only if not even one line could be read.
    VK_CHECK(!first) << "Empty PLY stream";
    // Without end_header the loop ran to the end of the stream, and there is no known place for
    // the body to start.
    VK_CHECK(ended) << "PLY header has no end_header line";
    return header;
}

// The order of the property lines is the order in which binPlyBytes writes the values, so a change
// here needs the same change there. The flags and counts must also agree: a property line attaches
// to the element line above it, so a vertex property needs verticesCount > 0 and a face property
// needs facesCount > 0.
std::string writePlyHeader(const std::vector<std::string>& textureFiles, bool saveVertices,
                           bool saveVerticesNormals, bool saveFaces, bool saveUvMapping, bool saveFlags,
                           bool saveFacesTextureIndices, std::size_t verticesCount, std::size_t facesCount,
                           const std::vector<std::string>* comments, int units, bool saveVerticesColors,
                           bool saveVerticesWeights) {
    std::ostringstream out;
    out << "ply\n"
        << "format binary_little_endian 1.0\n"
        << "comment Created by Velkora\n"
        << "comment Physical units: " << physicalUnitsToString(units) << "\n";
    if (comments)
        for (const std::string& c : *comments) out << "comment " << c << "\n";
    for (const std::string& name : textureFiles) {
        const std::string file = stripDirectory(name);
        // The default of a single empty texture name produces no line, so an untextured mesh has
        // no TextureFile comment.
        if (!file.empty()) out << "comment TextureFile " << file << "\n";
    }
    if (verticesCount > 0) out << "element vertex " << verticesCount << "\n";
    if (saveVertices) out << "property float x\nproperty float y\nproperty float z\n";
    if (saveVerticesNormals) out << "property float nx\nproperty float ny\nproperty float nz\n";
    if (saveVerticesColors)
        out << "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n";
    if (saveVerticesWeights) out << "property float w\n";
    if (facesCount > 0) out << "element face " << facesCount << "\n";
    // The uchar count is what limits a face to 255 corners, or to 127 when texture coordinates are
    // saved too.
    if (saveFaces) out << "property list uchar int vertex_indices\n";
    if (saveUvMapping) out << "property list uchar float texcoord\n";
    if (saveFacesTextureIndices) out << "property int texnumber\n";
    if (saveFlags) out << "property int flags\n";
    out << "end_header\n";
    return out.str();
}

namespace plintor {

// A null output pointer means that the caller does not want that data. Mesh data missing from the
// file leaves the caller's vector as it was, while textureName, textureFiles and units are
// overwritten whenever they are given.
void loadModelFromBinPLY(std::istream& stream, std::vector<cv::Point3f>* vertices,
                         std::vector<cv::Point3f>* verticesNormals, std::vector<Face>* faces,
                         std::vector<std::vector<cv::Point2d>>* uvMapping, std::string* textureName,
                         int* units, std::vector<cv::Vec4b>* verticesColors,
                         std::vector<float>* verticesWeights, std::vector<std::string>* textureFiles,
                         std::vector<std::int32_t>* facesTextureIndices) {
    const PlyHeader header = readPlyHeader(stream);
    // The cursor below points into this string, so it has to stay alive and unchanged until the
    // elements have been read.
    const std::string body = readRemainingBytes(stream);

    const PlyElement* vertexElement = findElement(header, "vertex");
    const PlyElement* faceElement = findElement(header, "face");
    // One property stands for its whole group here, the same choice that readVertices makes.
    const bool existVertices = findProperty(vertexElement, "x") != nullptr;
    const bool existNormals = findProperty(vertexElement, "nx") != nullptr;
    const bool existColors = findProperty(vertexElement, "red") != nullptr;
    const bool existWeights = findProperty(vertexElement, "w") != nullptr;
    const bool existFaces = findProperty(faceElement, "vertex_indices") != nullptr;
    const bool existUv = findProperty(faceElement, "texcoord") != nullptr;
    const bool existTexIndices = findProperty(faceElement, "texnumber") != nullptr;

    if (vertices && !existVertices) LOG(WARNING) << "Error: vertices doesn't exist in mesh file.";
    if (verticesNormals && !existNormals) LOG(WARNING) << "Error: normals doesn't exist in mesh file.";
    if (faces && !existFaces) LOG(WARNING) << "Error: faces doesn't exist in mesh file.";
    if (uvMapping && !existUv) LOG(WARNING) << "Error: uvMapping doesn't exist in mesh file.";
    if (verticesColors && !existColors) LOG(WARNING) << "Error: vertices colors doesn't exist in mesh file.";
    if (verticesWeights && !existWeights) LOG(WARNING) << "Error: vertices weights doesn't exist in mesh file.";
    // Normals without positions, and texture coordinates without faces below, are refused whether
    // or not the caller asked for them.
    if (!existVertices && existNormals)
        raiseCvError(cv::Error::StsAssert, "existVertices || !existVerticesNormals", "plintor::loadModelFromBinPLY",
                     __FILE__, __LINE__);
    if (!existFaces && existUv)
        raiseCvError(cv::Error::StsAssert, "existFaces || !existUvMapping", "plintor::loadModelFromBinPLY",
                     __FILE__, __LINE__);

    // Everything is read into locals and handed out only once the whole body checked out.
    VertexData vertexData;
    FaceData faceData;
    ByteCursor cursor(body.data(), body.size());
    // Taken from the header rather than from the vertices read, so indices can be checked when the
    // face element comes first or when the caller does not want vertices.
    const std::uint64_t verticesCount = vertexElement ? vertexElement->count : 0;
    for (const PlyElement& element : header.elements) {
        // Comparing addresses works because both pointers were taken from this same
        // header.elements list.
        if (&element == vertexElement)
            readVertices(element, cursor, vertices != nullptr, verticesNormals != nullptr, verticesColors != nullptr,
                         verticesWeights != nullptr, vertexData);
        else if (&element == faceElement)
            readFaces(element, cursor, verticesCount, faceData);
        else
            skipElement(element, cursor);
    }

    if (textureName) *textureName = header.textureFiles.empty() ? std::string() : header.textureFiles.front();
    if (textureFiles) *textureFiles = header.textureFiles;
    // A file without a units line reports 0.
    if (units) *units = header.hasUnits ? header.units : 0;
    // Swapping hands over the data without a copy, and the caller's old contents are released with
    // the local. The exist flag keeps an absent property from replacing the caller's data with an
    // empty vector.
    if (vertices && existVertices) vertices->swap(vertexData.vertices);
    if (verticesNormals && existNormals) verticesNormals->swap(vertexData.normals);
    if (verticesColors && existColors) verticesColors->swap(vertexData.colors);
    if (verticesWeights && existWeights) verticesWeights->swap(vertexData.weights);
    if (faces && existFaces) faces->swap(faceData.faces);
    if (uvMapping && existUv) uvMapping->swap(faceData.uvMapping);
    // Unlike the arrays above, texture indices missing from the file are passed over without a
    // warning.
    if (facesTextureIndices && existTexIndices) facesTextureIndices->swap(faceData.textureIndices);
}

// Null and empty arrays are treated alike, as data not to be saved. The checks come before the
// first byte is produced, and the writing loops rely on them: they index the parallel arrays and
// narrow the integers without testing again.
std::string binPlyBytes(const std::vector<cv::Point3f>* vertices, const std::vector<cv::Point3f>* verticesNormals,
                        const std::vector<Face>* faces, const std::vector<std::vector<cv::Point2d>>* uvMapping,
                        const std::string& textureName, const std::vector<std::int32_t>* flags,
                        const std::vector<std::string>* comments, int units,
                        const std::vector<cv::Vec4b>* verticesColors, const std::vector<float>* verticesWeights,
                        const std::vector<std::string>* textureFiles,
                        const std::vector<std::int32_t>* facesTextureIndices) {
    const char* kFunction = "plintor::saveModelToBinPLY";
    const bool saveVertices = vertices && !vertices->empty();
    const bool saveVerticesNormals = verticesNormals && !verticesNormals->empty();
    const bool saveFaces = faces && !faces->empty();
    const bool saveUvMapping = uvMapping && !uvMapping->empty();
    const bool saveColors = verticesColors && !verticesColors->empty();
    const bool saveWeights = verticesWeights && !verticesWeights->empty();
    const bool saveTexIndices = facesTextureIndices && !facesTextureIndices->empty();
    const bool saveFlags = flags && !flags->empty();
    const std::size_t verticesCount = saveVertices ? vertices->size() : 0;
    const std::size_t facesCount = saveFaces ? faces->size() : 0;

    // This compares sizes only when both arrays are present; the next assertion deals with normals
    // that come without vertices.
    VK_CV_ASSERT_TEXT(!saveVerticesNormals || !saveVertices || vertices->size() == verticesNormals->size(),
                      "!saveVerticesNormals || (vertices->size() == verticesNormals->size())", kFunction);
    VK_CV_ASSERT(saveVertices || !saveVerticesNormals, kFunction);
    VK_CV_ASSERT(saveFaces || !saveUvMapping, kFunction);
    // verticesCount is 0 when no vertices are saved, so this also refuses colours on their own.
    // The checks below do the same for weights without vertices and for per-face data without
    // faces.
    VK_CHECK(!saveColors || verticesColors->size() == verticesCount) << "one colour per vertex";
    VK_CHECK(!saveWeights || verticesWeights->size() == verticesCount) << "one weight per vertex";
    VK_CHECK(!saveUvMapping || uvMapping->size() == facesCount) << "one UV list per face";
    VK_CHECK(!saveTexIndices || facesTextureIndices->size() == facesCount) << "one texture index per face";
    VK_CHECK(!saveFlags || flags->size() == facesCount) << "one flag per face";
    for (std::size_t i = 0; i < facesCount; ++i) {
        const Face& face = (*faces)[i];
        // The record holds the corner count in one byte and each index in an int.
        VK_CHECK_LE(face.size(), 255u) << "face " << i << " has more corners than a PLY face can hold";
        // The texcoord count is also one byte but counts two floats per corner: 127 corners give
        // 254, while 128 would give 256 and be stored as 0.
        VK_CHECK(!saveUvMapping || face.size() <= 127u)
            << "face " << i << " has more texture coordinates than a PLY face can hold";
        // An index must refer to an existing vertex and also fit the signed int that the header
        // declares.
        for (std::size_t v : face)
            VK_CHECK(v < verticesCount && v <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                << "face " << i << " has vertex index " << v << " outside the " << verticesCount << " vertices";
        if (saveUvMapping)
            VK_CV_ASSERT_TEXT(face.size() == (*uvMapping)[i].size(), "(*faces)[i].size() == (*uvMapping)[i].size()",
                              kFunction);
    }

    std::ostringstream body;
    // When a list is given it replaces textureName completely, so an empty list writes no texture
    // line.
    const std::vector<std::string> names = textureFiles ? *textureFiles : std::vector<std::string>{textureName};
    body << writePlyHeader(names, saveVertices, saveVerticesNormals, saveFaces, saveUvMapping, saveFlags,
                           saveTexIndices, verticesCount, facesCount, comments, units, saveColors, saveWeights);
    // Copies values in the byte order of the host, which matches the declared format on a
    // little-endian machine.
    auto put = [&body](const void* p, std::size_t n) { body.write(static_cast<const char*>(p), n); };
    for (std::size_t i = 0; i < verticesCount; ++i) {
        // A point is three packed floats, hence 12 bytes. With normals, colours and weights the
        // record is 12 + 12 + 4 + 4 = 32 bytes. The colour includes its alpha byte, although
        // readVertices returns 0 for it.
        put(&(*vertices)[i], 12);
        if (saveVerticesNormals) put(&(*verticesNormals)[i], 12);
        if (saveColors) put(&(*verticesColors)[i], 4);
        if (saveWeights) put(&(*verticesWeights)[i], 4);
    }
    for (std::size_t i = 0; i < facesCount; ++i) {
        const Face& face = (*faces)[i];
        const std::uint8_t corners = static_cast<std::uint8_t>(face.size());
        // A triangle takes 1 + 12 bytes for its indices, 1 + 24 for its texture coordinates and 4
        // for a texture index, 42 in total.
        put(&corners, 1);
        for (std::size_t v : face) {
            const std::int32_t index = static_cast<std::int32_t>(v);
            put(&index, 4);
        }
        if (saveUvMapping) {
            const std::uint8_t floats = static_cast<std::uint8_t>(2 * face.size());
            put(&floats, 1);
            for (const cv::Point2d& uv : (*uvMapping)[i]) {
                // The subtraction is done in double and only its result is narrowed to the float
                // kept in the file.
                const float pair[2] = {static_cast<float>(uv.x), static_cast<float>(1.0 - uv.y)};
                put(pair, 8);
            }
        }
        if (saveTexIndices) put(&(*facesTextureIndices)[i], 4);
        if (saveFlags) put(&(*flags)[i], 4);
    }
    return body.str();
}

bool saveModelToBinPLY(const std::string& path, const std::vector<cv::Point3f>* vertices,
                       const std::vector<cv::Point3f>* verticesNormals, const std::vector<Face>* faces,
                       const std::vector<std::vector<cv::Point2d>>* uvMapping, const std::string& textureName,
                       const cv::Mat* texture, const std::vector<std::int32_t>* flags,
                       const std::vector<std::string>* comments, int units, bool encrypt,
                       const std::vector<cv::Vec4b>* verticesColors, const std::vector<float>* verticesWeights,
                       const std::vector<std::string>* textureFiles,
                       const std::vector<std::int32_t>* facesTextureIndices) {
    // Building the bytes first means that a failed check leaves nothing written on disk.
    const std::string body = binPlyBytes(vertices, verticesNormals, faces, uvMapping, textureName, flags, comments,
                                         units, verticesColors, verticesWeights, textureFiles, facesTextureIndices);
    // Files recorded in this object are removed when it goes out of scope unless keep() has been
    // called on it.
    OutputFiles files;
    return writeMeshAndTexture(files, body, path, encrypt, texture, textureName);
}

}  // namespace plintor

// Returns false only when the file cannot be opened; a malformed header or body is reported
// through the check macros instead. The encrypted flag is taken as given, and the content is not
// examined to find out.
bool loadModelFromPLY(const std::string& path, std::vector<cv::Point3f>* vertices,
                      std::vector<cv::Point3f>* verticesNormals, std::vector<Face>* faces,
                      std::vector<std::vector<cv::Point2d>>* uvMapping, cv::Mat* texture,
                      std::string* texturePath, int* units, std::vector<cv::Vec4b>* verticesColors,
                      std::vector<float>* verticesWeights, std::vector<std::string>* textureFiles,
                      std::vector<std::int32_t>* facesTextureIndices, bool encrypted) {
    // Binary mode matters because newline translation on some platforms would change body bytes.
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        LOG(ERROR) << "Error: can't load mesh from " << path;
        return false;
    }
    std::string textureName;
    if (encrypted) {
        const std::string cipher = readRemainingBytes(file);
        std::string plain;
        const CipherKey& key = builtinCipherKey();
        // Any decryption error is replaced by one message that names the file; the text of the
        // original exception is not passed on.
        try {
            decryptAes256Cbc(cipher.data(), cipher.size(), plain, key.key, key.iv);
        } catch (const std::exception&) {
            VK_FATAL() << "Cannot decipher PLY file " << path;
        }
        // Wrapping the plain bytes in a stream lets the same loader serve both kinds of input.
        std::istringstream plainStream(plain);
        plintor::loadModelFromBinPLY(plainStream, vertices, verticesNormals, faces, uvMapping, &textureName, units,
                                     verticesColors, verticesWeights, textureFiles, facesTextureIndices);
    } else {
        plintor::loadModelFromBinPLY(file, vertices, verticesNormals, faces, uvMapping, &textureName, units,
                                     verticesColors, verticesWeights, textureFiles, facesTextureIndices);
    }
    // Has to follow the mesh, since the texture name comes from its header and is empty when the
    // file names no texture. By now the mesh outputs have already been handed to the caller.
    loadMeshTexture(path, textureName, texture, texturePath);
    return true;
}

}  // namespace velkora
