/*
 * Serialises a record tree depth first into one string, then hands the finished bytes to
 * writeWholeFile. Each record starts with zero placeholders for its end offset and property
 * length, which are patched once the bytes they cover have been appended. Offsets are positions in
 * that string, so it must start with the file header and reach the file unchanged.
 */
#include "velkora/fbx/fbx_binary_writer.h"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <type_traits>


#include "velkora/core/check.h"
#include "velkora/utils/write_whole_file.h"

namespace velkora::fbx {
namespace {

// Arrays below this size are stored plain: deflate would not pay for its header.
constexpr std::size_t kCompressFromBytes = 128;

constexpr char kMagic[] = "Kaydara FBX Binary  ";  // 20 characters, then NUL, 0x1A, 0x00
constexpr unsigned char kFooterId[16] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                         0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
constexpr unsigned char kFooterMagic[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                            0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
// Three 32-bit fields and one name length byte, all zero: 3 * 4 + 1 = 13.
constexpr std::size_t kNullRecordSize = 13;

template <typename T>
void put(std::string& out, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // the file is little-endian, as is x86-64
    out.append(bytes, sizeof(T));
}

// Counts, lengths and offsets pass through here before narrowing, so a value above 4294967295
// fails the check instead of wrapping.
std::uint32_t offset32(std::size_t value) {
    VK_CHECK_LE(value, std::size_t(std::numeric_limits<std::uint32_t>::max())) << "FBX file too large";
    return static_cast<std::uint32_t>(value);
}

// Overwrites four bytes that must already be in out; it never grows the string.
void patch32(std::string& out, std::size_t at, std::size_t value) {
    const std::uint32_t v = offset32(value);
    std::memcpy(&out[at], &v, sizeof(v));
}

void putBytes(std::string& out, const std::string& bytes) {
    put(out, offset32(bytes.size()));
    out += bytes;
}

// Layout: element count, encoding (1 deflated, 0 plain), stored byte length, data. By size, 31
// floats (124 bytes) stay plain, while 16 doubles (128 bytes) are tried with deflate.
template <typename T>
void putArray(std::string& out, const T* data, std::size_t count) {
    const std::size_t size = count * sizeof(T);
    put(out, offset32(count));
    if (size >= kCompressFromBytes) {
        // Holds the buffer capacity going into compress2 and the real packed length afterwards.
        uLongf packedSize = compressBound(static_cast<uLong>(size));
        std::string packed(packedSize, '\0');
        const int rc = compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
                                 reinterpret_cast<const Bytef*>(data), static_cast<uLong>(size), Z_DEFAULT_COMPRESSION);
        VK_CHECK_EQ(rc, Z_OK) << "deflate failed";
        // Data that deflate does not shrink falls through to the plain form.
        if (packedSize < size) {
            put(out, std::uint32_t(1));
            put(out, offset32(packedSize));
            out.append(packed.data(), packedSize);
            return;
        }
    }
    put(out, std::uint32_t(0));
    put(out, offset32(size));
    out.append(reinterpret_cast<const char*>(data), size);
}

void putProperty(std::string& out, const Property& property) {
    out.push_back(property.typeCode());
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // bool also counts as arithmetic, so it is tested first and written as one byte, 1 or
            // 0.
            if constexpr (std::is_same_v<T, bool>) {
                out.push_back(v ? 1 : 0);
            } else if constexpr (std::is_arithmetic_v<T>) {
                put(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                putBytes(out, v);
            } else if constexpr (std::is_same_v<T, RawBytes>) {
                putBytes(out, v.bytes);
            } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
                // std::vector<bool> has no contiguous elements to point at, so it is expanded to
                // one byte per value.
                const std::vector<std::uint8_t> bytes(v.begin(), v.end());
                putArray(out, bytes.data(), bytes.size());
            } else {
                putArray(out, v.data(), v.size());
            }
        },
        property.value);
}

// The name length is stored in a single byte, hence the limit of 255. Example: a record named "A"
// with one int32 value, starting at 27, has its properties at 27 + 12 + 1 + 1 = 41, a property
// length of 5 and an end offset of 46.
void putRecord(std::string& out, const Record& record) {
    VK_CHECK_LE(record.name.size(), 255u) << "record name too long: " << record.name;
    const std::size_t start = out.size();
    put(out, std::uint32_t(0));  // end offset, patched below
    put(out, offset32(record.properties.size()));
    put(out, std::uint32_t(0));  // property list length, patched below
    out.push_back(static_cast<char>(record.name.size()));
    out += record.name;
    const std::size_t propertiesStart = out.size();
    for (const Property& p : record.properties) putProperty(out, p);
    // Patched before the nested records are appended, because this length covers the properties
    // alone.
    patch32(out, start + 8, out.size() - propertiesStart);
    // Readers expect the null record after nested records and in records without values.
    if (!record.children.empty() || record.properties.empty()) {
        for (const Record& child : record.children) putRecord(out, child);
        out.append(kNullRecordSize, '\0');
    }
    // Comes last so that the end offset lies past the nested records and the null record.
    patch32(out, start, out.size());
}

}  // namespace

std::string writeFbxBinary(const std::vector<Record>& topLevel) {
    std::string out(kMagic, sizeof(kMagic));  // includes the terminating NUL
    out.push_back('\x1a');
    out.push_back('\0');
    put(out, kFbxVersion);
    for (const Record& record : topLevel) putRecord(out, record);
    out.append(kNullRecordSize, '\0');

    out.append(reinterpret_cast<const char*>(kFooterId), sizeof(kFooterId));
    // Pads to a multiple of 16: a size of 100 gets 12 zeros. The outer modulo makes an aligned
    // size get none instead of 16.
    out.append((16 - out.size() % 16) % 16, '\0');
    put(out, std::uint32_t(0));
    put(out, kFbxVersion);
    out.append(120, '\0');
    out.append(reinterpret_cast<const char*>(kFooterMagic), sizeof(kFooterMagic));
    return out;
}

// The tree is serialised completely before writeWholeFile is called, so an oversized file fails
// its check before path is touched.
bool saveFbxBinary(const std::string& path, const std::vector<Record>& topLevel) {
    return writeWholeFile(path, writeFbxBinary(topLevel));
}

}  // namespace velkora::fbx
