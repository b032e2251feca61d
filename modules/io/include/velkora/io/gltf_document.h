#pragma once
// One glTF 2.0 document built in memory and written once, as ".gltf" with its
// buffers beside it (or inline as data URIs) or as a single GLB container.
//
// Calling order: meshes (each followed by its material, morph targets and skinning
// attributes), the skin with the node tree, animations, then saveGltf or writeGlb.
// Every input is checked before a buffer grows; a failed check throws CheckFailure.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora {

class GltfDocument {
public:
    GltfDocument();

    // Triangles only; UVs per face corner (one list per face, empty for a face
    // without). Returns the new mesh index; also adds a scene node drawing it.
    int addMesh(const std::vector<cv::Point3f>* vertices, const std::vector<cv::Point3f>* normals,
                const std::vector<Face>* faces, const std::vector<std::vector<cv::Point2d>>* uvMapping,
                const std::string& name);
    // Morph targets of an existing mesh, one displacement per vertex each.
    void addBlendshapes(int meshIndex, const std::vector<std::vector<cv::Point3f>>& blendshapes,
                        const std::vector<std::string>* names);
    // The skin (from bonesData.joints), the whole node tree (replacing every node so
    // far) and the JOINTS_0 / WEIGHTS_0 of meshIndex (from bonesData.links), each
    // only when its input is not empty.
    void addSkin(int meshIndex, const std::vector<NodeData>& nodes, const BonesData& bonesData);

    void addTextureMaterial(int meshIndex, int imageIndex, bool blend);
    void addTextureUri(int meshIndex, const std::string& uri);
    // PNG when name ends with ".png" (or, without a name, for 4 channels), else JPEG;
    // stored in the binary buffer (binary) or as a data URI.
    void embedTexture(int meshIndex, const std::string& name, const cv::Mat& image, bool binary);
    void addPbrMaterial(int meshIndex, const std::string& baseColorUri, const std::string& normalMapUri,
                        const std::string& metallicRoughnessUri, bool blend);

    // binary: into binaryBuffer (GLB), else into animationsBuffer (buffer 1).
    void addAnimations(const std::vector<Animation>& animations, bool binary);

    // Buffer 0 to binPath (a data URI when empty), buffer 1 to animationsPath, then
    // the JSON. False when a file could not be written whole; then none is left.
    bool saveGltf(const std::string& gltfPath, const std::string& binPath, const std::string& animationsPath);
    // The ".gltf" text naming buffer 0 binUri and buffer 1 (when it holds data)
    // animationsUri; the caller stores binaryBuffer and animationsBuffer under them.
    std::string gltfText(const std::string& binUri, const std::string& animationsUri);
    // False when the file could not be written whole; then none is left.
    bool writeGlb(const std::string& path);

    Json::Value json;
    std::vector<std::uint8_t> binaryBuffer;
    std::vector<std::uint8_t> animationsBuffer;
    std::array<int, 2> bufferIndices{{0, 1}};
    double epsilon = 1e-7;

private:
    // Vertex count of a mesh's POSITION accessor, checked to exist.
    int meshVertexCount(int meshIndex) const;
    int appendBlock(std::vector<std::uint8_t>& buffer, int bufferIndex, const void* data, std::size_t length,
                    int target, const int* byteStride);
};

Json::Value makeBufferView(int buffer, std::size_t byteOffset, std::size_t byteLength, int target,
                           const int* byteStride);
Json::Value makeAccessor(int bufferView, std::size_t byteOffset, int componentType, std::size_t count,
                         const std::string& type, const Json::Value* min, const Json::Value* max);
Json::Value makePrimitive(int indices, int position, int normal, int texcoord);
// {"byteLength"}; with a path the bytes go to that file and "uri" names it,
// without one "uri" is a base64 data URI. Null when the file could not be written.
Json::Value makeBuffer(const std::uint8_t* data, std::size_t length, const std::string& path);
void computeMinMax(const std::vector<cv::Point3f>& points, Json::Value& min, Json::Value& max);
int appendValue(Json::Value& array, const Json::Value& value);

// Standard-alphabet base64 with "=" padding and no line breaks.
std::string encodeBase64Standard(const std::uint8_t* data, std::size_t length);

}  // namespace velkora
