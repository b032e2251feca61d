#pragma once
// A glTF 2.0 document (".gltf" with its buffers, or GLB) read into flat tables.
// Every index and extent is checked against its table and buffer; a violation is
// a CheckFailure with a clear message. URIs must name files inside the document's
// folder (or streams of the given map): rooted names, ".." and schemes are refused.

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora {

struct GltfBufferView {
    int buffer = -1;
    int byteOffset = 0;
    int byteLength = 0;
    int byteStride = 0;
    int target = 0;
};

struct GltfAccessor {
    int bufferView = -1;
    int byteOffset = 0;
    int componentType = 0;
    int count = 0;
    std::string type;
    bool sparse = false;
};

struct GltfMesh {
    int indices = -1;
    int position = -1;
    int joints = -1;
    int weights = -1;
    int texcoord = -1;
    int skin = -1;
    std::vector<int> targets;
};

struct GltfSkin {
    int inverseBindMatrices = -1;
    int skeleton = -1;
    std::vector<int> joints;
};

struct GltfNode {
    std::string name;
    int mesh = -1;
    int skin = -1;
    std::vector<float> matrix;       // 16 values, column-major, or empty
    std::vector<float> translation;  // 3 values or empty
    std::vector<float> rotation;     // x, y, z, w or empty
    std::vector<float> scale;        // 3 values or empty
    std::vector<int> children;
    int parent = -1;
};

struct GltfAnimationChannel {
    int node = 0;
    std::string path;
    int input = 0;
    int output = 0;
    std::string interpolation;
};

struct GltfAnimation {
    std::string name;
    std::vector<GltfAnimationChannel> channels;
};

struct GltfImage {
    std::string name;
    cv::Mat image;
};

// Key time -> node index -> the bone posed at that time.
using GltfKeyframes = std::map<float, std::map<int, BoneNode>>;

class GltfReader {
public:
    // A ".glb" path (case-sensitive) is a GLB container, anything else JSON. A file
    // that cannot be opened is an ERROR and leaves the reader empty.
    explicit GltfReader(const std::string& path);
    // The document is namesStreams[mainName]; its buffers and images are streams of
    // the map, looked up by URI. The streams are read during construction only.
    GltfReader(const std::string& mainName, const std::map<std::string, std::istream*>& namesStreams);

    // Start of the accessor's elements, after checking that count elements fit its
    // view and buffer; null after an ERROR when the types differ from the expected.
    const std::uint8_t* accessorData(int accessorIndex, int expectedComponentType,
                                     const std::string& expectedType) const;
    // Appends count / 3 triangles, each index plus vertexOffset; returns how many.
    int readIndices(int accessorIndex, std::vector<Face>& faces, std::size_t vertexOffset) const;
    // Appends the VEC3 float elements; returns their count.
    int readPositions(int accessorIndex, std::vector<float>& values) const;
    // The elements of a float accessor of the given type.
    std::vector<float> readFloats(int accessorIndex, const std::string& expectedType) const;

    // Skeleton of a skinned mesh into bones.nodes; sets bones.root.
    void readSkinBones(const GltfMesh& mesh, BonesData& bones) const;
    // Inserts node and its ancestors; returns the top ancestor. A parent cycle fails.
    int buildBoneChain(int node, int child, std::map<std::int32_t, BoneNode>& bones) const;
    void readAnimationKeyframes(int animationIndex, const std::map<std::int32_t, BoneNode>& skeleton,
                                GltfKeyframes& keyframes) const;
    void applyChannelToBone(int key, BoneNode& bone, const GltfAnimationChannel& channel) const;

    Json::Value json;
    // Whether the document's JSON parsed; a partial parse leaves some of it in json.
    bool parsed = false;
    std::string baseDir;
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<GltfBufferView> bufferViews;
    std::vector<GltfAccessor> accessors;
    std::vector<GltfMesh> meshes;
    std::vector<GltfSkin> skins;
    std::vector<GltfNode> nodes;
    std::vector<GltfAnimation> animations;
    std::vector<GltfImage> textures;
    std::map<std::string, std::istream*> namesStreams;

private:
    void parse(std::istream& stream, bool isGlb);
    void parseBuffers();
    void parseBufferViews();
    void parseAccessors();
    void parseNodes();
    void parseMeshes();
    void parseSkins();
    void parseAnimations();
    void parseImages();
    bool fromStreams_ = false;
};

// Component size in bytes of a glTF component type, 0 for an unknown one.
int gltfComponentSize(int componentType);
// Number of components of an accessor type, 0 for an unknown one.
int gltfTypeComponents(const std::string& type);

}  // namespace velkora
