/*
 * Loads a glTF document, as JSON text or binary GLB, into plain tables and then serves typed reads
 * from them. Both constructors lead to parse, which fills the buffers first and then the tables
 * that describe them. Entries refer to one another by index, so the tables keep the order of the
 * JSON arrays. The const read methods work on the filled tables, and numeric data is reached
 * through accessorData, which checks an accessor against its view and buffer before it hands out a
 * pointer. Bones are collected by climbing parent links, and keyframes are built on top of such a
 * bone map.
 */
#include "velkora/io/gltf_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include <glog/logging.h>
#include <opencv2/imgcodecs.hpp>

#include "velkora/core/check.h"
#include "velkora/io/gltf_names.h"
#include "velkora/io/mesh_file_utils.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/string_utils.h"

namespace velkora {
namespace {

constexpr std::uint32_t glbMagic = 0x46546C67;
constexpr std::uint32_t glbVersion = 2;
// GLB sizes are counted in these 4-byte words: 3 for the file header, 2 for a chunk header. The
// 64-bit type matters, because sums with 32-bit lengths taken from the file then cannot wrap
// around.
constexpr std::uint64_t sizeUnsigned32 = 4;
constexpr std::uint32_t glbJsonChunkType = 0x4E4F534A;
constexpr std::uint32_t glbBufferChunkType = 0x004E4942;

std::vector<std::uint8_t> readAll(std::istream& stream) {
    const std::string bytes = readRemainingBytes(stream);
    return {bytes.begin(), bytes.end()};
}

// Does no bounds check, so the caller must first make sure that offset + 4 lies within bytes. The
// memcpy allows an offset that is not aligned for a 32-bit read.
std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::uint64_t offset) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

int intOr(const Json::Value& object, const char* key, int fallback) {
    if (!object.isObject() || !object.isMember(key)) return fallback;
    const Json::Value& v = object[key];
    // The convertibility test comes first because asInt throws on a number outside the int range;
    // 3000000000 therefore yields the fallback.
    return v.isNumeric() && v.isConvertibleTo(Json::intValue) ? v.asInt() : fallback;
}

std::string textOr(const Json::Value& object, const char* key, const std::string& fallback) {
    if (!object.isObject() || !object.isMember(key)) return fallback;
    const Json::Value& v = object[key];
    return v.isString() ? v.asString() : fallback;
}

// Strict counterpart of intOr, for list items such as children and joints where no fallback index
// would make sense.
int requiredInt(const Json::Value& v, const char* what) {
    VK_CHECK(v.isNumeric() && v.isConvertibleTo(Json::intValue)) << "glTF " << what << " is not an integer";
    return v.asInt();
}

std::string styled(const Json::Value& v) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return Json::StyledWriter().write(v);
#pragma GCC diagnostic pop
}

// The section as an array, or null after the section's ERROR.
const Json::Value* section(const Json::Value& json, const char* key, const char* message) {
    // The returned pointer refers into json, so json must not change while a caller walks the
    // section. Indexing a JSON value that is neither object nor null by key throws, hence the
    // isObject test. A null message marks a section that may be absent without an ERROR.
    const Json::Value& v = json.isObject() ? json[key] : Json::Value::nullSingleton();
    if (v.isArray()) return &v;
    if (message) LOG(ERROR) << message << styled(v);
    return nullptr;
}

// An absent key gives an empty vector, which buildBoneChain takes as "leave the bone's default
// alone". A present array always gives n values: for n = 3, [1, 2] becomes {1, 2, 0}, and entries
// past the third are ignored.
std::vector<float> floatList(const Json::Value& node, const char* key, unsigned n) {
    if (!node.isMember(key) || node[key].isNull()) return {};
    const Json::Value& v = node[key];
    VK_CHECK(v.isArray()) << "glTF node " << key << " is not an array";
    std::vector<float> values(n, 0.f);
    for (unsigned i = 0; i < n && i < v.size(); ++i) {
        VK_CHECK(v[i].isNumeric()) << "glTF node " << key << " holds a value that is not a number";
        values[i] = v[i].asFloat();
    }
    return values;
}

bool isDataUri(const std::string& uri) { return startsWith(uri, "data:"); }

// A URI that names a file inside the document's folder.
void checkRelativeUri(const std::string& uri) {
    VK_CHECK(!isDataUri(uri)) << "glTF buffer data URIs are not supported; the buffer must be a file beside the document";
    // The colon test also turns away URIs with a scheme and paths with a drive letter. The message
    // quotes at most 64 characters, since a URI can be very long.
    VK_CHECK(isSafeRelativeName(uri) && uri.find(':') == std::string::npos)
        << "glTF URI \"" << uri.substr(0, 64) << "\" is refused: only relative file names inside the document's folder";
}

// JsonCpp throws past its nesting limit; that is a document we cannot parse, like any other.
bool parseJsonText(const std::string& text, Json::Value& json) {
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::Reader reader;
        return reader.parse(text, json);
#pragma GCC diagnostic pop
    } catch (const Json::Exception& e) {
        LOG(ERROR) << "glTF JSON refused: " << e.what();
        // The exception may leave json half filled, so it is reset to null and the section parsers
        // find nothing in it.
        json = Json::Value();
        return false;
    }
}

}  // namespace

// Bytes per component, with 0 for an unknown code. accessorData relies on that 0: it makes the
// element size 0, which is refused there.
int gltfComponentSize(int componentType) {
    switch (componentType) {
        case gltf::kByte:
        case gltf::kUnsignedByte: return 1;
        case gltf::kShort:
        case gltf::kUnsignedShort: return 2;
        case gltf::kUnsignedInt:
        case gltf::kFloat: return 4;
        default: return 0;
    }
}

// Number of components in one element, 0 for an unknown name. Multiplied by the component size it
// gives the element size, so a VEC3 of floats is 3 * 4 = 12 bytes.
int gltfTypeComponents(const std::string& type) {
    if (type == gltf::kScalar) return 1;
    if (type == gltf::kVec2) return 2;
    if (type == gltf::kVec3) return 3;
    if (type == gltf::kVec4 || type == gltf::kMat2) return 4;
    if (type == gltf::kMat3) return 9;
    if (type == gltf::kMat4) return 16;
    return 0;
}

GltfReader::GltfReader(const std::string& path) {
    // A bare file name lives in the current folder.
    baseDir = path.find_first_of("/\\") == std::string::npos ? "." : getParentDirectory(path);
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        // A file that cannot be opened is only logged. The object is still constructed, with no
        // entries in its tables.
        LOG(ERROR) << "Can't open gltf file!";
        return;
    }
    parse(file, endsWith(path, ".glb"));
}

// The streams are borrowed as raw pointers and must stay valid until parse returns. The main name
// has to be among them with a non-null stream. Setting fromStreams_ keeps buffer and image URIs
// from being looked up on disk.
GltfReader::GltfReader(const std::string& mainName, const std::map<std::string, std::istream*>& streams)
    : namesStreams(streams), fromStreams_(true) {
    const auto it = namesStreams.find(mainName);
    VK_CHECK(it != namesStreams.end());
    VK_CHECK(it->second != nullptr) << mainName;
    parse(*it->second, endsWith(mainName, ".glb"));
}

void GltfReader::parse(std::istream& stream, bool isGlb) {
    VK_CHECK(stream.good());
    const std::vector<std::uint8_t> bytes = readAll(stream);
    std::string jsonText;
    bool hasJson = true;
    bool binChunk = false;
    if (!isGlb) {
        jsonText.assign(bytes.begin(), bytes.end());
    } else {
        // Has to precede the le32 calls, which read the first 12 bytes unchecked.
        VK_CHECK_GE(bytes.size(), 3 * sizeUnsigned32) << "GLB shorter than its header";
        const std::uint32_t magic = le32(bytes, 0), version = le32(bytes, 4);
        VK_CHECK_EQ(magic, glbMagic);
        VK_CHECK_EQ(version, glbVersion);
        std::uint64_t length = le32(bytes, 8);
        VK_CHECK_GE(length, 3 * sizeUnsigned32);
        VK_CHECK_LE(length, bytes.size()) << "GLB declares more bytes than the file holds";
        // From here on length counts the declared bytes still unread and pos the position in the
        // file. With 100 bytes of JSON and 40 of BIN, the declared 168 drops to 156 here and to 48
        // after the JSON chunk, which must equal 8 + 40. Bytes beyond the declared length are
        // ignored.
        length -= 12;
        std::uint64_t pos = 12;
        if (length == 0) {
            hasJson = false;
        } else {
            VK_CHECK_GE(length, 2 * sizeUnsigned32) << "GLB JSON chunk header cut short";
            const std::uint64_t jsonLength = le32(bytes, pos);
            const std::uint32_t chunkType = le32(bytes, pos + 4);
            VK_CHECK_EQ(chunkType, glbJsonChunkType);
            // Checked before the copy, since jsonLength comes from the file and could point past
            // its end.
            VK_CHECK_GE(length, 2 * sizeUnsigned32 + jsonLength);
            jsonText.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                            bytes.begin() + static_cast<std::ptrdiff_t>(pos + 8 + jsonLength));
            length -= 8 + jsonLength;
            pos += 8 + jsonLength;
            if (length > 0) {
                VK_CHECK_GE(length, 2 * sizeUnsigned32) << "GLB BIN chunk header cut short";
                const std::uint64_t bufferLength = le32(bytes, pos);
                const std::uint32_t binType = le32(bytes, pos + 4);
                const std::uint32_t& chunkType = binType;
                VK_CHECK_EQ(chunkType, glbBufferChunkType);
                // Equality rather than an upper bound: the BIN chunk has to be the last one, and
                // nothing may follow it within the declared length.
                VK_CHECK_EQ(length, 2 * sizeUnsigned32 + bufferLength);
                buffers.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(pos + 8 + bufferLength));
                binChunk = true;
            }
        }
    }
    if (hasJson) {
        parsed = parseJsonText(jsonText, json);
        // A BIN chunk already sits in buffers as entry 0. Running parseBuffers as well would
        // append entries behind it and look for files that a GLB does not need.
        if (parsed && !binChunk) parseBuffers();
    }
    if (!parsed) LOG(ERROR) << "Could not parse gltf file!";
    // The order matters. Meshes take their skin from the nodes, joints are checked against the
    // nodes, and mesh skins against the skins. Views and accessors are stored without
    // cross-checks, which accessorData makes on use. These calls also run after a failed parse,
    // since section accepts any JSON value.
    parseBufferViews();
    parseAccessors();
    parseNodes();
    parseMeshes();
    parseSkins();
    parseAnimations();
    parseImages();
}

void GltfReader::parseBuffers() {
    const Json::Value* entries = section(json, gltf::kBuffers, "Unable to parse buffers: ");
    if (!entries) return;
    for (const Json::Value& entry : *entries) {
        const std::string uri = textOr(entry, gltf::kUri, "");
        const auto it = namesStreams.find(uri);
        if (it != namesStreams.end() && it->second) {
            // The stream may have been read to its end before, for instance by an earlier entry
            // with the same URI. The error flags are cleared first because seekg does nothing
            // while the fail flag is set.
            it->second->clear();
            it->second->seekg(0);
            buffers.push_back(readAll(*it->second));
            continue;
        }
        // With streams as the source there is no folder to fall back on, so a name that is not
        // among them is an error.
        VK_CHECK(!fromStreams_) << "glTF buffer \"" << uri.substr(0, 64) << "\" is not among the streams";
        checkRelativeUri(uri);
        const std::string path = joinPath(baseDir, uri);
        std::ifstream ifs(path, std::ios::binary);
        VK_CHECK(ifs.is_open()) << path;
        buffers.push_back(readAll(ifs));
    }
}

void GltfReader::parseBufferViews() {
    const Json::Value* entries = section(json, gltf::kBufferViews, "Unable to parse bufferViews: ");
    if (!entries) return;
    // Each entry yields one view, even a malformed one, so that indices from the accessors still
    // match. A missing buffer becomes -1, which accessorData refuses when the view is used.
    for (const Json::Value& e : *entries)
        bufferViews.push_back({intOr(e, gltf::kBuffer, -1), intOr(e, gltf::kByteOffset, 0),
                               intOr(e, gltf::kByteLength, 0), intOr(e, gltf::kByteStride, 0),
                               intOr(e, gltf::kTarget, 0)});
}

void GltfReader::parseAccessors() {
    const Json::Value* entries = section(json, gltf::kAccessors, "Unable to parse acessors: ");
    if (!entries) return;
    // Sparse storage is only noted here. A document with such an accessor still loads, and the
    // refusal comes when accessorData is asked for it.
    for (const Json::Value& e : *entries)
        accessors.push_back({intOr(e, gltf::kBufferView, -1), intOr(e, gltf::kByteOffset, 0),
                             intOr(e, gltf::kComponentType, 0), intOr(e, gltf::kCount, 0),
                             textOr(e, gltf::kType, ""), e.isObject() && e.isMember("sparse")});
}

void GltfReader::parseNodes() {
    const Json::Value* entries = section(json, gltf::kNodes, "Unable to parse nodes: ");
    if (!entries) return;
    for (const Json::Value& e : *entries) {
        // floatList and isMember below need an object, as JsonCpp throws when asked for a member
        // of another kind of value.
        VK_CHECK(e.isObject()) << "glTF node is not an object";
        GltfNode node;
        node.name = textOr(e, gltf::kName, "");
        node.mesh = intOr(e, gltf::kMesh, -1);
        node.skin = intOr(e, gltf::kSkin, -1);
        node.translation = floatList(e, gltf::kTranslation, 3);
        node.rotation = floatList(e, gltf::kRotation, 4);
        node.scale = floatList(e, gltf::kScale, 3);
        node.matrix = floatList(e, gltf::kMatrix, 16);
        if (e.isMember(gltf::kChildren))
            for (const Json::Value& c : e[gltf::kChildren]) node.children.push_back(requiredInt(c, "child"));
        nodes.push_back(node);
    }
    // Parent links need a second pass, since a node may list a child that comes later in the
    // array. If node 0 has children [2], nodes[2].parent becomes 0. buildBoneChain climbs these
    // links and takes a parent of -1 as the root.
    for (std::size_t j = 0; j < nodes.size(); ++j)
        for (int child : nodes[j].children) {
            VK_CHECK(child >= 0 && static_cast<std::size_t>(child) < nodes.size())
                << "glTF node " << j << " has child " << child << " outside the " << nodes.size() << " nodes";
            nodes[static_cast<std::size_t>(child)].parent = static_cast<int>(j);
        }
}

void GltfReader::parseMeshes() {
    const Json::Value* entries = section(json, gltf::kMeshes, "Unable to parse meshes: ");
    if (!entries) return;
    for (const Json::Value& e : *entries) {
        const Json::Value& primitives = e.isObject() ? e[gltf::kPrimitives] : Json::Value::nullSingleton();
        if (!primitives.isArray()) {
            LOG(ERROR) << "Unable to parse primitives: " << styled(primitives);
            return;
        }
        if (primitives.size() > 1) LOG(WARNING) << "Mesh contains several primitives. The first will be used";
        // An empty primitives list still produces a mesh, with -1 for its accessors, so later
        // meshes keep their index.
        const Json::Value& p = primitives.empty() ? Json::Value::nullSingleton() : primitives[0];
        const Json::Value& a = p.isObject() ? p[gltf::kAttributes] : Json::Value::nullSingleton();
        GltfMesh mesh;
        mesh.indices = intOr(p, gltf::kIndices, -1);
        mesh.position = intOr(a, gltf::kPosition, -1);
        mesh.joints = intOr(a, gltf::kJoints0, -1);
        mesh.weights = intOr(a, gltf::kWeights0, -1);
        mesh.texcoord = intOr(a, gltf::kTexcoord0, -1);
        // A morph target without positions is stored as -1 instead of being dropped, which keeps
        // target numbers in step with the JSON.
        if (p.isObject() && p["targets"].isArray())
            for (const Json::Value& t : p["targets"]) mesh.targets.push_back(intOr(t, gltf::kPosition, -1));
        meshes.push_back(mesh);
    }
    // glTF puts the skin on the node that draws a mesh. It is copied to the mesh so that
    // readSkinBones can work from the mesh alone. Nodes without a mesh are skipped before the
    // cast, which would turn -1 into a huge index.
    for (const GltfNode& node : nodes) {
        if (node.mesh < 0) continue;
        VK_CHECK(static_cast<std::size_t>(node.mesh) < meshes.size())
            << "glTF node " << node.name << " draws mesh " << node.mesh << " of " << meshes.size();
        meshes[static_cast<std::size_t>(node.mesh)].skin = node.skin;
    }
}

void GltfReader::parseSkins() {
    const Json::Value* entries = section(json, gltf::kSkins, "Unable to parse skins: ");
    if (entries) {
        for (const Json::Value& e : *entries) {
            GltfSkin skin;
            skin.inverseBindMatrices = intOr(e, gltf::kInverseBindMatrices, -1);
            skin.skeleton = intOr(e, gltf::kSkeleton, -1);
            if (e.isObject() && e.isMember(gltf::kJoints))
                for (const Json::Value& j : e[gltf::kJoints]) {
                    const int joint = requiredInt(j, "joint");
                    VK_CHECK(joint >= 0 && static_cast<std::size_t>(joint) < nodes.size())
                        << "glTF joint " << joint << " outside the " << nodes.size() << " nodes";
                    skin.joints.push_back(joint);
                }
            skins.push_back(skin);
        }
    }
    // Runs even without a skins section, so a mesh that names skin 0 is then refused. The size is
    // cast to int to keep the comparison signed; otherwise -1, meaning no skin, would convert to a
    // huge value and fail.
    for (const GltfMesh& mesh : meshes)
        VK_CHECK(mesh.skin < static_cast<int>(skins.size())) << "glTF mesh uses skin " << mesh.skin << " of "
                                                              << skins.size();
}

void GltfReader::parseAnimations() {
    // No message is passed, because a document without animations is normal.
    const Json::Value* entries = section(json, gltf::kAnimations, nullptr);
    if (!entries) return;
    for (const Json::Value& e : *entries) {
        GltfAnimation animation;
        animation.name = textOr(e, gltf::kName, "");
        const Json::Value& samplers = e.isObject() ? e[gltf::kSamplers] : Json::Value::nullSingleton();
        if (e.isObject() && e[gltf::kChannels].isArray()) {
            for (const Json::Value& c : e[gltf::kChannels]) {
                GltfAnimationChannel channel;
                const Json::Value& target = c.isObject() ? c[gltf::kTarget] : Json::Value::nullSingleton();
                channel.node = intOr(target, gltf::kNode, 0);
                channel.path = textOr(target, gltf::kPath, "");
                const int sampler = intOr(c, gltf::kSampler, 0);
                // A channel only names its sampler by index. The sampler's accessors and
                // interpolation are copied into the channel below, so later code needs no separate
                // sampler table. The check guards that lookup.
                VK_CHECK(samplers.isArray() && sampler >= 0 && static_cast<unsigned>(sampler) < samplers.size())
                    << "glTF animation " << animation.name << " names sampler " << sampler << " it does not have";
                const Json::Value& s = samplers[sampler];
                channel.input = intOr(s, gltf::kInput, 0);
                channel.output = intOr(s, gltf::kOutput, 0);
                channel.interpolation = textOr(s, gltf::kInterpolation, "");
                animation.channels.push_back(channel);
            }
        }
        animations.push_back(animation);
    }
}

void GltfReader::parseImages() {
    const Json::Value* entries = section(json, gltf::kImages, nullptr);
    if (!entries) return;
    for (const Json::Value& e : *entries) {
        const Json::Value& textureJson = e;
        VK_CHECK(textureJson.isObject());
        GltfImage image;
        image.name = textOr(e, gltf::kName, "");
        const std::string uri = textOr(e, gltf::kUri, "");
        const auto it = namesStreams.find(uri);
        // Images follow the same rule as buffers, streams first and then the folder, but a picture
        // that cannot be found or read does not stop the load. Its image just stays empty.
        if (it != namesStreams.end() && it->second) {
            it->second->clear();
            it->second->seekg(0);
            const std::vector<std::uint8_t> bytes = readAll(*it->second);
            // cv::imdecode rejects an empty input with an exception, so an empty stream skips it.
            // IMREAD_UNCHANGED keeps an alpha channel and the bit depth.
            if (!bytes.empty()) image.image = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        } else if (!fromStreams_ && !uri.empty()) {
            if (isDataUri(uri))
                LOG(ERROR) << "glTF image data URIs are not supported: image " << textures.size() << " is not read";
            else if (isSafeRelativeName(uri) && uri.find(':') == std::string::npos)
                image.image = cv::imread(joinPath(baseDir, uri), cv::IMREAD_UNCHANGED);
            else
                LOG(ERROR) << "glTF image URI refused: only relative file names inside the document's folder";
        }
        // Pushed whether or not a picture was loaded, so the position in textures equals the image
        // index in the JSON.
        textures.push_back(image);
    }
}

// Returns a pointer into buffers, valid as long as they are not modified. A wrong component or
// element type is logged and gives null, which callers must test; broken references and ranges
// fail a check instead. On success, count elements can be read from the pointer without gaps.
const std::uint8_t* GltfReader::accessorData(int accessorIndex, int expectedComponentType,
                                             const std::string& expectedType) const {
    VK_CHECK(accessorIndex >= 0 && static_cast<std::size_t>(accessorIndex) < accessors.size())
        << "glTF accessor " << accessorIndex << " of " << accessors.size();
    const GltfAccessor& a = accessors[static_cast<std::size_t>(accessorIndex)];
    if (a.componentType != expectedComponentType) {
        LOG(ERROR) << "Invalid component type: " << a.componentType << ". Expected: " << expectedComponentType;
        return nullptr;
    }
    if (a.type != expectedType) {
        LOG(ERROR) << "Invalid data type: " << a.type << ". Expected: " << expectedType;
        return nullptr;
    }
    VK_CHECK(!a.sparse) << "glTF accessor " << accessorIndex << " is sparse, which is not supported";
    VK_CHECK(a.bufferView >= 0 && static_cast<std::size_t>(a.bufferView) < bufferViews.size())
        << "glTF accessor " << accessorIndex << " has buffer view " << a.bufferView << " of " << bufferViews.size();
    const GltfBufferView& v = bufferViews[static_cast<std::size_t>(a.bufferView)];
    VK_CHECK(v.buffer >= 0 && static_cast<std::size_t>(v.buffer) < buffers.size())
        << "glTF buffer view " << a.bufferView << " has buffer " << v.buffer << " of " << buffers.size();
    const std::vector<std::uint8_t>& buffer = buffers[static_cast<std::size_t>(v.buffer)];
    // Negative values must be ruled out before the casts to unsigned below, where they would turn
    // into huge numbers.
    VK_CHECK(v.byteOffset >= 0 && v.byteLength >= 0 && a.byteOffset >= 0 && a.count >= 0)
        << "glTF accessor " << accessorIndex << " has a negative offset, length or count";
    const std::uint64_t element =
        static_cast<std::uint64_t>(gltfComponentSize(a.componentType)) * gltfTypeComponents(a.type);
    VK_CHECK(element > 0) << "glTF accessor " << accessorIndex << " has an unknown component or element type";
    // The readers step from element to element by the element size alone. A stride is therefore
    // accepted only if it is 0, meaning tightly packed, or equal to that size.
    VK_CHECK(v.byteStride == 0 || static_cast<std::uint64_t>(v.byteStride) == element)
        << "glTF buffer view " << a.bufferView << " is interleaved (stride " << v.byteStride << "), not supported";
    const std::uint64_t viewEnd = static_cast<std::uint64_t>(v.byteOffset) + static_cast<std::uint64_t>(v.byteLength);
    VK_CHECK(viewEnd <= buffer.size()) << "glTF buffer view " << a.bufferView << " ends at " << viewEnd
                                       << ", beyond its buffer of " << buffer.size() << " bytes";
    // Example: a view at offset 100 with 48 bytes, and an accessor at offset 12 with 3 float VEC3.
    // The data ends at 12 + 3 * 12 = 48, which just fits, and the pointer returned is at 100 + 12
    // = 112. Both sums use 64 bits so that large ints from the file cannot overflow.
    const std::uint64_t dataEnd = static_cast<std::uint64_t>(a.byteOffset) + static_cast<std::uint64_t>(a.count) * element;
    VK_CHECK(dataEnd <= static_cast<std::uint64_t>(v.byteLength))
        << "glTF accessor " << accessorIndex << " needs " << dataEnd << " bytes of a view of " << v.byteLength;
    // An empty accessor needs a non-null result, because callers read null as a type mismatch. The
    // byte is only an address and must not be read as data.
    static const std::uint8_t kNoElements = 0;
    if (a.count == 0) return &kNoElements;
    return buffer.data() + v.byteOffset + a.byteOffset;
}

// Appends one face per three indices and returns how many were added; 7 indices give 2 faces and
// the last one is ignored. vertexOffset shifts the indices for vertices stored behind earlier
// ones: 0, 1, 2 with offset 100 become 100, 101, 102.
int GltfReader::readIndices(int accessorIndex, std::vector<Face>& faces, std::size_t vertexOffset) const {
    // accessorData makes the same test, but the component type is read from the table before that
    // call.
    VK_CHECK(accessorIndex >= 0 && static_cast<std::size_t>(accessorIndex) < accessors.size())
        << "glTF mesh has no index accessor";
    const GltfAccessor& a = accessors[static_cast<std::size_t>(accessorIndex)];
    const int type = a.componentType;
    VK_CHECK(type == gltf::kByte || type == gltf::kUnsignedByte || type == gltf::kShort ||
             type == gltf::kUnsignedShort || type == gltf::kUnsignedInt)
        << "Unsupported component type: " << type;
    const std::uint8_t* data = accessorData(accessorIndex, type, gltf::kScalar);
    VK_CHECK(data) << "glTF index accessor " << accessorIndex << " is not SCALAR";
    const int n = a.count / 3;
    const int size = gltfComponentSize(type);
    faces.reserve(faces.size() + static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t) {
        Face face(3);
        for (int k = 0; k < 3; ++k) {
            const std::uint8_t* p = data + static_cast<std::size_t>(3 * t + k) * size;
            // 64 bits hold both the full unsigned 32-bit range and the negative values of the
            // signed types, so one sign check serves them all.
            std::int64_t value = 0;
            switch (type) {
                case gltf::kByte: value = static_cast<std::int8_t>(*p); break;
                case gltf::kUnsignedByte: value = *p; break;
                case gltf::kShort: { std::int16_t v; std::memcpy(&v, p, 2); value = v; break; }
                case gltf::kUnsignedShort: { std::uint16_t v; std::memcpy(&v, p, 2); value = v; break; }
                // Only unsigned 32-bit indices get here, as the check at the top admits no other
                // type. The memcpy copes with data that is not aligned in the buffer.
                default: { std::uint32_t v; std::memcpy(&v, p, 4); value = v; break; }
            }
            VK_CHECK(value >= 0) << "glTF index " << value << " is negative";
            face[static_cast<std::size_t>(k)] = static_cast<std::size_t>(value) + vertexOffset;
        }
        faces.push_back(std::move(face));
    }
    return n;
}

std::vector<float> GltfReader::readFloats(int accessorIndex, const std::string& expectedType) const {
    const std::uint8_t* data = accessorData(accessorIndex, gltf::kFloat, expectedType);
    VK_CHECK(data) << "glTF accessor " << accessorIndex << " must hold floats of type " << expectedType;
    const GltfAccessor& a = accessors[static_cast<std::size_t>(accessorIndex)];
    // accessorData has already proved that this many floats lie inside the view, so the copy needs
    // no further check. The result is flat: 5 VEC3 elements give 15 values.
    std::vector<float> values(static_cast<std::size_t>(a.count) * gltfTypeComponents(expectedType));
    if (!values.empty()) std::memcpy(values.data(), data, values.size() * 4);
    return values;
}

// Appends to values instead of replacing them, so several meshes can share one array. The return
// value counts the vertices added, not the floats.
int GltfReader::readPositions(int accessorIndex, std::vector<float>& values) const {
    const std::vector<float> positions = readFloats(accessorIndex, gltf::kVec3);
    values.insert(values.end(), positions.begin(), positions.end());
    return static_cast<int>(positions.size() / 3);
}

// Climbs from node to its root, adds the bones missing on the way and returns the root's index.
// For a joint 5 below 2 below 0, it creates bones 5, 2 and 0, links 5 under 2 and 2 under 0, and
// returns 0. A child of -1 means that the start node has no child to link.
int GltfReader::buildBoneChain(int node, int child, std::map<std::int32_t, BoneNode>& bones) const {
    std::set<int> visited;
    while (true) {
        VK_CHECK(node >= 0 && static_cast<std::size_t>(node) < nodes.size()) << "glTF bone node " << node;
        // Parent links come from the file and may form a loop, in which case the climb would never
        // reach a root.
        VK_CHECK(visited.insert(node).second) << "glTF nodes form a parent cycle through node " << node;
        const GltfNode& n = nodes[static_cast<std::size_t>(node)];
        // An existing bone is left as it is, since it may already hold children and an inverse
        // bind matrix from an earlier joint. The climb goes on even so, because the root has to be
        // returned and the child link may be new.
        if (bones.find(node) == bones.end()) {
            BoneNode bone;
            for (std::size_t i = 0; i < n.translation.size(); ++i) bone.translation.at<float>(static_cast<int>(i)) = n.translation[i];
            for (std::size_t i = 0; i < n.rotation.size(); ++i) bone.rotation.at<float>(static_cast<int>(i)) = n.rotation[i];
            for (std::size_t i = 0; i < n.scale.size(); ++i) bone.scale.at<float>(static_cast<int>(i)) = n.scale[i];
            bones[node] = bone;
        }
        BoneNode& bone = bones[node];
        // Joints with a common ancestor climb the same path again, so without the search the same
        // child would be listed several times.
        if (child >= 0 && std::find(bone.children.begin(), bone.children.end(), child) == bone.children.end())
            bone.children.push_back(child);
        if (n.parent == -1) return node;
        child = node;
        node = n.parent;
    }
}

void GltfReader::readSkinBones(const GltfMesh& mesh, BonesData& bones) const {
    VK_CHECK(mesh.skin >= 0 && static_cast<std::size_t>(mesh.skin) < skins.size()) << "glTF mesh skin " << mesh.skin;
    const GltfSkin& skin = skins[static_cast<std::size_t>(mesh.skin)];
    VK_CHECK_GE(skin.inverseBindMatrices, 0) << "glTF skin without inverse bind matrices";
    const std::vector<float> matrices = readFloats(skin.inverseBindMatrices, gltf::kMat4);
    // The file may hold more matrices than joints but not fewer, as the loop reads 16 floats for
    // each joint.
    VK_CHECK_GE(matrices.size(), skin.joints.size() * 16) << "inverse bind matrices of the skin's joints";
    for (std::size_t l = 0; l < skin.joints.size(); ++l) {
        const int k = skin.joints[l];
        // Has to come before the copy below, because it creates the bone that receives the matrix.
        // Ancestors that are not joints get a bone too, but no matrix from the skin.
        bones.root = buildBoneChain(k, -1, bones.nodes);
        // Matrix l belongs to the l-th entry of the joint list, not to node l: the third joint
        // reads from float 32 on. The 64 bytes are 16 floats in file order, which glTF defines as
        // column by column.
        std::memcpy(bones.nodes[k].inverseBindMatrix.ptr<float>(), matrices.data() + 16 * l, 64);
    }
}

// Writes one key of one channel into the bone, replacing its translation, rotation or scale.
// Another path, such as morph weights, is logged and leaves the bone unchanged.
void GltfReader::applyChannelToBone(int key, BoneNode& bone, const GltfAnimationChannel& channel) const {
    const bool rotation = channel.path == gltf::kPathRotation;
    if (!rotation && channel.path != gltf::kPathTranslation && channel.path != gltf::kPathScale) {
        LOG(WARNING) << "Unknown animated property: " << channel.path;
        return;
    }
    const int n = rotation ? 4 : 3;
    const std::uint8_t* data = accessorData(channel.output, gltf::kFloat, rotation ? gltf::kVec4 : gltf::kVec3);
    VK_CHECK(data) << "glTF animation output " << channel.output << " must hold float vectors";
    // The index into accessors is valid here because accessorData has checked it. The key needs
    // its own test, since the times and the values come from different accessors whose counts may
    // differ.
    VK_CHECK(key >= 0 && key < accessors[static_cast<std::size_t>(channel.output)].count)
        << "glTF animation output has no element for key " << key;
    cv::Mat& target = rotation ? bone.rotation : channel.path == gltf::kPathTranslation ? bone.translation : bone.scale;
    // Rotations have 4 floats per key and the others 3, so key 2 starts at byte 32 or byte 24.
    std::memcpy(target.ptr<float>(), data + static_cast<std::size_t>(key) * n * 4, static_cast<std::size_t>(n) * 4);
}

// Gathers the channels of one animation into poses keyed by time. If translation has keys at 0 and
// 0.5 and rotation one at 0.5, the pose at 0.5 receives both and the pose at 0 only the
// translation.
void GltfReader::readAnimationKeyframes(int animationIndex, const std::map<std::int32_t, BoneNode>& skeleton,
                                        GltfKeyframes& keyframes) const {
    VK_CHECK(animationIndex >= 0 && static_cast<std::size_t>(animationIndex) < animations.size());
    for (const GltfAnimationChannel& ch : animations[static_cast<std::size_t>(animationIndex)].channels) {
        const auto bone = skeleton.find(ch.node);
        // An animation may also move nodes outside this skeleton, and their channels are skipped.
        if (bone == skeleton.end()) continue;
        if (ch.interpolation != gltf::kLinear) LOG(WARNING) << "Unexpected interpolation type: " << ch.interpolation;
        const std::vector<float> times = readFloats(ch.input, gltf::kScalar);
        for (std::size_t k = 0; k < times.size(); ++k) {
            std::map<int, BoneNode>& pose = keyframes[times[k]];
            // The bone is seeded from the skeleton only when this time has no entry for it yet, so
            // a later channel adds to the pose that an earlier one began.
            if (pose.find(ch.node) == pose.end()) pose[ch.node] = bone->second;
            applyChannelToBone(static_cast<int>(k), pose[ch.node], ch);
        }
    }
}

}  // namespace velkora
