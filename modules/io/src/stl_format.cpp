/*
 * Reads and writes binary STL: an 80-byte header, a 32-bit triangle count and one 50-byte record
 * per triangle. The loader takes the whole file into memory and compares its size with the count
 * before it fills the outputs, giving each triangle three vertices of its own. The saver checks
 * the faces first, builds the file in a string and then writes it in one call.
 */
#include "velkora/io/stl_format.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/core/cv_error.h"
#include "velkora/core/mesh_normals.h"
#include "velkora/utils/write_whole_file.h"

namespace velkora {
namespace {

constexpr std::uint64_t kHeaderSize = 80;
constexpr std::uint64_t kRecordSize = 50;
constexpr std::uint64_t kBodyStart = kHeaderSize + 4;
const char kCreatedBy[] = "Created by Velkora";

// Lowest byte first: 2C 01 00 00 gives 44 + 256 = 300. Reading through unsigned char keeps bytes
// above 127 from becoming negative.
std::uint32_t readU32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

cv::Point3f readPoint(const char* p) {
    float xyz[3];
    // Copied rather than cast, since 50-byte records do not keep floats on 4-byte boundaries.
    std::memcpy(xyz, p, sizeof xyz);  // x86-64 is little-endian, like the file
    return {xyz[0], xyz[1], xyz[2]};
}

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putPoint(std::string& out, const cv::Point3f& p) {
    const float xyz[3] = {p.x, p.y, p.z};
    out.append(reinterpret_cast<const char*>(xyz), sizeof xyz);
}

}  // namespace

bool loadModelFromBinSTL(const std::string& path, std::vector<cv::Point3f>* vertices,
                         std::vector<cv::Point3f>* facesNormals, std::vector<Face>* faces) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        LOG(INFO) << "Error: can't load mesh from " << path << std::endl;
        return false;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::uint64_t size = bytes.size();
    const bool text = bytes.compare(0, 5, "solid") == 0;
    VK_CHECK(size >= kBodyStart || !text) << "STL file " << path << " is a text STL; only binary STL is read";
    VK_CHECK_GE(size, kBodyStart) << "STL file " << path << " is shorter than its header";
    const std::uint64_t count = readU32(bytes.data() + kHeaderSize);
    // In 64 bits even the largest 32-bit count cannot overflow here. Two triangles need 84 + 2 *
    // 50 = 184 bytes.
    const std::uint64_t needed = kBodyStart + count * kRecordSize;
    // Binary files may start with "solid" too; only the size tells them apart.
    VK_CHECK(size >= needed || !text) << "STL file " << path << " is a text STL; only binary STL is read";
    VK_CHECK_GE(size, needed) << "STL file " << path << " holds fewer than its " << count << " triangles";
    if (size > needed) LOG(WARNING) << "STL file " << path << " has " << size - needed << " bytes after its triangles";

    // Sized only after the checks above, so a count that the file does not back up cannot cause a
    // huge allocation. Earlier contents are replaced.
    if (vertices) vertices->resize(3 * count);
    if (facesNormals) facesNormals->resize(count);
    if (faces) faces->resize(count);
    for (std::uint64_t t = 0; t < count; ++t) {
        // A record holds the normal at byte 0 and the corners at 12, 24 and 36; the two bytes from
        // 48 on are not read. Triangle 2 gets vertices 6, 7 and 8.
        const char* record = bytes.data() + kBodyStart + t * kRecordSize;
        if (facesNormals) (*facesNormals)[t] = readPoint(record);
        for (std::uint64_t c = 0; c < 3; ++c)
            if (vertices) (*vertices)[3 * t + c] = readPoint(record + 12 + 12 * c);
        if (faces) (*faces)[t] = {3 * t, 3 * t + 1, 3 * t + 2};
    }
    return true;
}

namespace plintor {

bool saveModelToBinSTL(const std::string& path, const std::vector<cv::Point3f>* vertices,
                       const std::vector<cv::Point3f>* facesNormals, const std::vector<Face>* faces) {
    const char* kFunction = "plintor::saveModelToBinSTL";
    VK_CV_ASSERT_TEXT(vertices, "saveVertices", kFunction);
    VK_CV_ASSERT_TEXT(faces, "saveFaces", kFunction);
    VK_CHECK(faces->size() <= 0xFFFFFFFFu) << "an STL file holds at most 2^32 - 1 triangles";
    VK_CHECK(!facesNormals || facesNormals->size() == faces->size()) << "one normal per face";
    // The writing loop below indexes vertices without a test, so the faces are checked here,
    // before output is built.
    for (std::size_t f = 0; f < faces->size(); ++f) {
        const Face& face = (*faces)[f];
        VK_CHECK_EQ(face.size(), triangleVerticesCount) << "STL face " << f << " is not a triangle";
        for (std::size_t v : face)
            VK_CHECK_LT(v, vertices->size()) << "STL face " << f << " has a vertex index outside the vertices";
    }

    std::string out(kCreatedBy);
    // Pads the text with zero bytes to the full header, which puts the count at byte 80. The text
    // does not begin with "solid", which the loader looks for in text files.
    out.resize(kHeaderSize, '\0');
    out.reserve(kBodyStart + faces->size() * kRecordSize);
    putU32(out, static_cast<std::uint32_t>(faces->size()));
    for (std::size_t f = 0; f < faces->size(); ++f) {
        const Face& face = (*faces)[f];
        // Without given normals, one is computed from the corners of the face.
        putPoint(out, facesNormals ? (*facesNormals)[f] : computeFaceNormal(*vertices, face));
        for (std::size_t v : face) putPoint(out, (*vertices)[v]);
        // Two zero bytes complete the record: 12 + 3 * 12 + 2 = 50.
        out.append(2, '\0');
    }
    return writeWholeFile(path, out);
}

}  // namespace plintor
}  // namespace velkora
