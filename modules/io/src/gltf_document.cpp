/*
 * Builds a glTF document as a JSON tree plus raw byte buffers and writes it as text or as one
 * binary file. Data goes in bottom up: bytes are appended to a buffer, a buffer view records their
 * place, an accessor gives their type, and meshes refer to accessors by index. addMesh comes
 * first, because addBlendshapes needs an existing mesh with positions. saveGltf, gltfText and
 * writeGlb finish the document: they add the buffer entries to the shared JSON, so a document
 * should go through one of them, once, after all data is in.
 */
#include "velkora/io/gltf_document.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/core/point_bounds.h"
#include "velkora/io/gltf_names.h"
#include "velkora/io/output_files.h"
#include "velkora/utils/base64.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/write_whole_file.h"

namespace velkora {
namespace {

// jsoncpp has several integer constructors; the cast names one, where a bare size_t could be
// ambiguous on some platforms.
Json::Value jsonSize(std::size_t value) { return Json::Value(static_cast<Json::UInt64>(value)); }

// data must not point into buffer, because the resize may move its storage. With length 0 the copy
// is skipped, so data may then be null.
void appendBytes(std::vector<std::uint8_t>& buffer, const void* data, std::size_t length) {
    const std::size_t offset = buffer.size();
    buffer.resize(offset + length);
    if (length) std::memcpy(buffer.data() + offset, data, length);
}

// Bounds of a point that is not finite would be written as null or 1e+9999, which no
// reader accepts.
void checkFinite(const std::vector<cv::Point3f>& points, const std::string& what) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        const cv::Point3f& p = points[i];
        VK_CHECK(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
            << what << " " << i << " is not finite: (" << p.x << ", " << p.y << ", " << p.z << ")";
    }
}

}  // namespace

// Target 0 and a null byteStride mean the key is left out, which in glTF stands for no stated use
// and tightly packed elements.
Json::Value makeBufferView(int buffer, std::size_t byteOffset, std::size_t byteLength, int target,
                           const int* byteStride) {
    Json::Value view;
    view[gltf::kBuffer] = buffer;
    view[gltf::kByteOffset] = jsonSize(byteOffset);
    view[gltf::kByteLength] = jsonSize(byteLength);
    if (target != 0) view[gltf::kTarget] = target;
    if (byteStride) view[gltf::kByteStride] = *byteStride;
    return view;
}

// byteOffset counts from the start of the buffer view, not of the buffer. Bounds are written when
// given; glTF demands them for positions and for animation key times.
Json::Value makeAccessor(int bufferView, std::size_t byteOffset, int componentType, std::size_t count,
                         const std::string& type, const Json::Value* min, const Json::Value* max) {
    Json::Value accessor;
    accessor[gltf::kBufferView] = bufferView;
    accessor[gltf::kByteOffset] = jsonSize(byteOffset);
    accessor[gltf::kComponentType] = componentType;
    accessor[gltf::kCount] = jsonSize(count);
    accessor[gltf::kType] = type;
    if (min) accessor["min"] = *min;
    if (max) accessor["max"] = *max;
    return accessor;
}

// A negative index means the attribute is absent. The result is a whole mesh with this one
// primitive in it, or a null value when all four indices are negative.
Json::Value makePrimitive(int indices, int position, int normal, int texcoord) {
    Json::Value primitive(Json::objectValue);
    Json::Value attributes(Json::objectValue);
    if (position >= 0) attributes[gltf::kPosition] = position;
    if (normal >= 0) attributes[gltf::kNormal] = normal;
    if (texcoord >= 0) attributes[gltf::kTexcoord0] = texcoord;
    if (!attributes.empty()) primitive[gltf::kAttributes] = attributes;
    if (indices >= 0) primitive[gltf::kIndices] = indices;
    if (primitive.empty()) return Json::Value();
    Json::Value mesh;
    mesh[gltf::kPrimitives].append(primitive);
    return mesh;
}

// Encodes in blocks of 65536 bytes, which keeps the lengths handed to the encoder within 32 bits.
// That size is not a multiple of 3, so the state must carry the unfinished group from one block to
// the next, and the closing call writes what is left.
std::string encodeBase64Standard(const std::uint8_t* data, std::size_t length) {
    constexpr std::size_t kBlock = 1 << 16;
    std::string out;
    // Four characters per started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
    out.reserve((length + 2) / 3 * 4);
    Base64EncodeState state;
    base64InitEncodeState(state);
    // Base64 grows data by a third, so twice the block size leaves ample room.
    std::vector<char> chunk(kBlock * 2 + 8);
    for (std::size_t pos = 0; pos < length; pos += kBlock) {
        const std::size_t n = std::min(kBlock, length - pos);
        const std::int32_t written = base64EncodeBlock(reinterpret_cast<const char*>(data + pos),
                                                       static_cast<std::int32_t>(n), chunk.data(), state, true, false);
        out.append(chunk.data(), static_cast<std::size_t>(written));
    }
    const std::int32_t tail = base64EncodeBlockEnd(chunk.data(), state, true, false);
    out.append(chunk.data(), static_cast<std::size_t>(tail));
    return out;
}

// Describes a buffer and also delivers its bytes: inside the JSON as a data URI when path is
// empty, else in a file of their own. A null result means the file could not be written, which
// callers must test before adding the entry.
Json::Value makeBuffer(const std::uint8_t* data, std::size_t length, const std::string& path) {
    Json::Value buffer;
    buffer[gltf::kByteLength] = jsonSize(length);
    if (path.empty()) {
        buffer[gltf::kUri] = "data:application/octet-stream;base64," + encodeBase64Standard(data, length);
        return buffer;
    }
    if (!writeWholeFile(path, data, length)) return Json::Value();
    // Just the file name is stored, and glTF resolves it against the document's folder, so both
    // files must lie in the same folder.
    buffer[gltf::kUri] = getFileName(path);
    return buffer;
}

// Writes the bounds as x, y, z arrays. Widening float to double is exact, so they equal the stored
// floats, and an empty list is refused as it has no bounds.
void computeMinMax(const std::vector<cv::Point3f>& points, Json::Value& min, Json::Value& max) {
    VK_CHECK(!points.empty()) << "bounds of an empty point list";
    cv::Point3f lo, hi;
    pointBounds(points, lo, hi);
    min = Json::Value(Json::arrayValue);
    max = Json::Value(Json::arrayValue);
    for (float v : {lo.x, lo.y, lo.z}) min.append(static_cast<double>(v));
    for (float v : {hi.x, hi.y, hi.z}) max.append(static_cast<double>(v));
}

// The returned index is how glTF objects refer to one another. A key not yet set is a null value,
// counts as index 0 and becomes an array through append.
int appendValue(Json::Value& array, const Json::Value& value) {
    const int index = array.isArray() ? static_cast<int>(array.size()) : 0;
    array.append(value);
    return index;
}

GltfDocument::GltfDocument() {
    json["asset"]["version"] = "2.0";
    // Scene 0 gets its nodes from addMesh.
    json["scene"] = 0;
}

// bufferIndex must be the index that belongs to buffer. No padding is added: glTF wants 4-byte
// alignment for 4-byte components, and this holds while the block lengths are multiples of 4, as
// those of floats and 32-bit indices are.
int GltfDocument::appendBlock(std::vector<std::uint8_t>& buffer, int bufferIndex, const void* data,
                              std::size_t length, int target, const int* byteStride) {
    const std::size_t offset = buffer.size();
    appendBytes(buffer, data, length);
    return appendValue(json[gltf::kBufferViews], makeBufferView(bufferIndex, offset, length, target, byteStride));
}

// Follows the mesh's first primitive to its position accessor and returns that count, so the
// vertex number need not be stored separately.
int GltfDocument::meshVertexCount(int meshIndex) const {
    VK_CHECK(meshIndex >= 0 && json[gltf::kMeshes].isArray() &&
             static_cast<unsigned>(meshIndex) < json[gltf::kMeshes].size())
        << "no mesh " << meshIndex;
    const Json::Value& attributes = json[gltf::kMeshes][meshIndex][gltf::kPrimitives][0][gltf::kAttributes];
    VK_CHECK(attributes.isMember(gltf::kPosition)) << "mesh " << meshIndex << " has no positions";
    return json[gltf::kAccessors][attributes[gltf::kPosition].asInt()][gltf::kCount].asInt();
}

int GltfDocument::addMesh(const std::vector<cv::Point3f>* vertices, const std::vector<cv::Point3f>* normals,
                          const std::vector<Face>* faces, const std::vector<std::vector<cv::Point2d>>* uvMapping,
                          const std::string& name) {
    // Parts that cannot stand alone are dropped without an error: normals need vertices, and UVs
    // need both vertices and faces.
    const bool hasVertices = vertices && !vertices->empty();
    const bool hasNormals = hasVertices && normals && !normals->empty();
    const bool hasFaces = faces && !faces->empty();
    const bool hasUv = hasVertices && hasFaces && uvMapping && !uvMapping->empty();
    // Without vertices n is 0, so the index check below refuses a mesh that has faces alone.
    const std::size_t n = hasVertices ? vertices->size() : 0;

    // The count is later read back with asInt, which needs it to fit a signed 32-bit integer.
    VK_CHECK(n <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) << "too many vertices";
    if (hasVertices) checkFinite(*vertices, "vertex");
    if (hasNormals) VK_CHECK_EQ(normals->size(), vertices->size());
    if (hasUv) VK_CHECK_EQ(uvMapping->size(), faces->size());
    // These checks come before the first append, so a refused mesh adds neither bytes nor JSON
    // entries.
    if (hasFaces) {
        for (std::size_t f = 0; f < faces->size(); ++f) {
            const Face& face = (*faces)[f];
            // The corners go into one flat index list, which glTF reads as triangles when the
            // primitive names no mode.
            VK_CHECK_EQ(face.size(), 3u) << "face " << f << " is not a triangle";
            for (std::size_t v : face)
                VK_CHECK(v < n) << "face " << f << " has vertex index " << v << " outside the " << n << " vertices";
            if (hasUv) {
                // An empty list is allowed and means that the face brings no UVs of its own.
                const std::size_t corners = (*uvMapping)[f].size();
                VK_CHECK(corners == 0 || corners == 3) << "face " << f << " has " << corners << " UV points";
            }
        }
    }

    std::vector<std::uint32_t> indices;
    if (hasFaces) {
        indices.reserve(faces->size() * 3);
        for (const Face& face : *faces)
            for (std::size_t v : face) indices.push_back(static_cast<std::uint32_t>(v));
    }
    // One UV per vertex: each face's own list; the last corner written wins.
    std::vector<float> uv;
    if (hasUv) {
        // A vertex that no face gives a UV keeps (0, 0).
        uv.assign(n * 2, 0.f);
        for (std::size_t f = 0; f < faces->size(); ++f) {
            const std::vector<cv::Point2d>& corners = (*uvMapping)[f];
            for (std::size_t k = 0; k < corners.size(); ++k) {
                // For a second face {0, 2, 3} with third corner (0, 0.25), k = 2 gives vertex 3,
                // so uv[6] = 0 and uv[7] = 0.25.
                const std::size_t v = (*faces)[f][k];
                uv[2 * v] = static_cast<float>(corners[k].x);
                uv[2 * v + 1] = static_cast<float>(corners[k].y);
            }
        }
    }

    const int kNone = -1;
    int indicesAccessor = kNone, positionAccessor = kNone, normalAccessor = kNone, uvAccessor = kNone;
    // Reserves the sum of the blocks below. Four vertices with normals and UVs and two triangles
    // take 24 + 96 + 32 = 152 bytes, with indices at 0, positions at 24, normals at 72 and UVs at
    // 120 from the old end.
    binaryBuffer.reserve(binaryBuffer.size() + indices.size() * 4 + n * (hasNormals ? 24 : 12) + uv.size() * 4);
    int indicesView = kNone, positionView = kNone, normalView = kNone, uvView = kNone;
    // The views come before the accessors, which need the view indices. Indices and vertex
    // attributes get different targets, so they cannot share a view.
    if (hasFaces)
        indicesView = appendBlock(binaryBuffer, bufferIndices[0], indices.data(), indices.size() * 4,
                                  gltf::kElementArrayBuffer, nullptr);
    if (hasVertices)
        positionView = appendBlock(binaryBuffer, bufferIndices[0], vertices->data(), n * 12, gltf::kArrayBuffer, nullptr);
    if (hasNormals)
        normalView = appendBlock(binaryBuffer, bufferIndices[0], normals->data(), n * 12, gltf::kArrayBuffer, nullptr);
    if (hasUv) uvView = appendBlock(binaryBuffer, bufferIndices[0], uv.data(), uv.size() * 4, gltf::kArrayBuffer, nullptr);

    Json::Value& accessors = json[gltf::kAccessors];
    if (hasFaces)
        indicesAccessor = appendValue(accessors, makeAccessor(indicesView, 0, gltf::kUnsignedInt, indices.size(),
                                                              gltf::kScalar, nullptr, nullptr));
    // Positions are the one attribute here with bounds, because glTF requires them for POSITION.
    if (hasVertices) {
        Json::Value min, max;
        computeMinMax(*vertices, min, max);
        positionAccessor = appendValue(accessors, makeAccessor(positionView, 0, gltf::kFloat, n, gltf::kVec3, &min, &max));
    }
    if (hasNormals)
        normalAccessor = appendValue(accessors, makeAccessor(normalView, 0, gltf::kFloat, n, gltf::kVec3, nullptr, nullptr));
    if (hasUv) uvAccessor = appendValue(accessors, makeAccessor(uvView, 0, gltf::kFloat, n, gltf::kVec2, nullptr, nullptr));

    const int meshIndex =
        appendValue(json[gltf::kMeshes], makePrimitive(indicesAccessor, positionAccessor, normalAccessor, uvAccessor));
    // The node makes the mesh visible in the scene, and its index is what addAnimations matches a
    // track's position against. The method returns the mesh index, the one addBlendshapes takes.
    Json::Value node;
    node[gltf::kMesh] = meshIndex;
    if (!name.empty()) node[gltf::kName] = name;
    const int nodeIndex = appendValue(json[gltf::kNodes], node);
    json["scenes"][0][gltf::kNodes].append(nodeIndex);
    return meshIndex;
}

// Adds one morph target per point list, with as many points as the mesh has vertices. glTF adds
// weighted targets to the base positions, so the points must be offsets and not absolute
// positions.
void GltfDocument::addBlendshapes(int meshIndex, const std::vector<std::vector<cv::Point3f>>& blendshapes,
                                  const std::vector<std::string>* names) {
    if (blendshapes.empty()) return;
    const std::size_t n = static_cast<std::size_t>(meshVertexCount(meshIndex));
    for (std::size_t t = 0; t < blendshapes.size(); ++t) {
        VK_CHECK_EQ(blendshapes[t].size(), n) << "morph target " << t << " of mesh " << meshIndex;
        checkFinite(blendshapes[t], "morph target " + std::to_string(t) + " vertex");
    }
    if (names) VK_CHECK_EQ(names->size(), blendshapes.size());

    // All targets lie back to back in one view. glTF requires an explicit stride when several
    // accessors share a vertex view, even for tightly packed data.
    const std::size_t blockLength = blendshapes.size() * n * 12;
    const std::size_t offset = binaryBuffer.size();
    binaryBuffer.reserve(offset + blockLength);
    for (const auto& target : blendshapes) appendBytes(binaryBuffer, target.data(), n * 12);
    const int stride = 12;
    const int view = appendValue(json[gltf::kBufferViews],
                                 makeBufferView(bufferIndices[0], offset, blockLength, gltf::kArrayBuffer, &stride));
    Json::Value& mesh = json[gltf::kMeshes][meshIndex];
    for (std::size_t t = 0; t < blendshapes.size(); ++t) {
        Json::Value min, max;
        computeMinMax(blendshapes[t], min, max);
        // With 100 vertices, target 2 starts at 2 * 100 * 12 = 2400 within the view.
        const int accessor = appendValue(json[gltf::kAccessors],
                                         makeAccessor(view, t * n * 12, gltf::kFloat, n, gltf::kVec3, &min, &max));
        Json::Value target;
        target[gltf::kPosition] = accessor;
        mesh[gltf::kPrimitives][0]["targets"].append(target);
        // Every target needs its weight entry, and 0 shows the mesh undeformed until an animation
        // changes it.
        mesh["weights"].append(0);
    }
    // Names are matched to targets by position, so they are appended in the same order.
    if (names)
        for (const std::string& name : *names) mesh[gltf::kExtras][gltf::kTargetNames].append(name);
}

bool GltfDocument::saveGltf(const std::string& gltfPath, const std::string& binPath,
                            const std::string& animationsPath) {
    // Without its own file the animation buffer would be referenced but never written.
    VK_CHECK(animationsBuffer.empty() || !animationsPath.empty()) << "animation data needs an animations path";
    OutputFiles files;
    // The main buffer is added before the animation buffer, because the place in the list is the
    // index the buffer views refer to. Both must be in the JSON before it is turned into text.
    const Json::Value buffer = makeBuffer(binaryBuffer.data(), binaryBuffer.size(), binPath);
    if (buffer.isNull()) return false;
    // An empty binPath means the bytes are embedded, so there is no separate file to register.
    if (!binPath.empty()) files.add(binPath);
    appendValue(json[gltf::kBuffers], buffer);
    // With no animation bytes, neither a file nor an entry is made, even if a path was given.
    if (!animationsPath.empty() && !animationsBuffer.empty()) {
        const Json::Value animations = makeBuffer(animationsBuffer.data(), animationsBuffer.size(), animationsPath);
        if (animations.isNull()) return false;
        files.add(animationsPath);
        appendValue(json[gltf::kBuffers], animations);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    const std::string text = writer.write(json);
#pragma GCC diagnostic pop
    if (!files.write(gltfPath, text)) return false;
    // Reached after all writes have succeeded; the failure paths above return without it.
    files.keep();
    return true;
}

// Returns the text and writes nothing: the caller must make the bytes of both buffers available
// under the given URIs, which are stored unchanged.
std::string GltfDocument::gltfText(const std::string& binUri, const std::string& animationsUri) {
    VK_CHECK(!binUri.empty());
    VK_CHECK(animationsBuffer.empty() || !animationsUri.empty()) << "animation data needs an animations URI";
    Json::Value buffer;
    buffer[gltf::kByteLength] = jsonSize(binaryBuffer.size());
    buffer[gltf::kUri] = binUri;
    appendValue(json[gltf::kBuffers], buffer);
    if (!animationsBuffer.empty()) {
        Json::Value animations;
        animations[gltf::kByteLength] = jsonSize(animationsBuffer.size());
        animations[gltf::kUri] = animationsUri;
        appendValue(json[gltf::kBuffers], animations);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(json);
#pragma GCC diagnostic pop
}

bool GltfDocument::writeGlb(const std::string& path) {
    // The file has one binary chunk, so animation data must have been added with binary set.
    VK_CHECK(animationsBuffer.empty());
    // GLB chunks must end on a 4-byte boundary: 10 bytes grow to 13 / 4 * 4 = 12. Padding before
    // the length is recorded keeps byteLength equal to the chunk length.
    binaryBuffer.resize((binaryBuffer.size() + 3) / 4 * 4, 0);
    Json::Value buffer;
    // The entry has no URI, which in a GLB means the bytes are in the binary chunk.
    buffer[gltf::kByteLength] = jsonSize(binaryBuffer.size());
    appendValue(json[gltf::kBuffers], buffer);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    std::string text = writer.write(json);
#pragma GCC diagnostic pop
    // The JSON is padded with spaces, since trailing whitespace leaves it valid where zero bytes
    // would not.
    text.resize((text.size() + 3) / 4 * 4, ' ');
    // 28 is the 12-byte header plus two 8-byte chunk headers: 100 bytes of text and 152 of data
    // give 280. The sum is 64-bit so that the check sees the true size before it is stored in 32
    // bits.
    const std::uint64_t total = 28 + static_cast<std::uint64_t>(text.size()) + binaryBuffer.size();
    VK_CHECK(total <= std::numeric_limits<std::uint32_t>::max()) << "GLB larger than 4 GiB";

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(total));
    // Shifts out the low byte first, so the file is little-endian on any host: 2 becomes 02 00 00
    // 00.
    auto put32 = [&bytes](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    bytes.append("glTF", 4);
    put32(2);
    put32(static_cast<std::uint32_t>(total));
    put32(static_cast<std::uint32_t>(text.size()));
    bytes.append("JSON", 4);
    bytes += text;
    put32(static_cast<std::uint32_t>(binaryBuffer.size()));
    // The chunk type is four bytes with a zero last, so the length is given; without it append
    // would stop after three.
    bytes.append("BIN\0", 4);
    bytes.append(reinterpret_cast<const char*>(binaryBuffer.data()), binaryBuffer.size());
    return writeWholeFile(path, bytes);
}

}  // namespace velkora
