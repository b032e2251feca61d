/*
 * Adds materials, and the images behind them, to the glTF JSON tree and points a mesh at them.
 * References run from mesh primitive to material to texture to image, so each entry is appended
 * before the one that stores its index. The calls that take one picture end in addTextureMaterial,
 * while addPbrMaterial builds its own material; both finish in pointMeshAt, so the mesh must
 * already exist.
 */
#include <opencv2/imgcodecs.hpp>

#include "velkora/core/check.h"
#include "velkora/io/gltf_document.h"
#include "velkora/io/gltf_names.h"
#include "velkora/utils/string_utils.h"

namespace velkora {
namespace {

void pointMeshAt(Json::Value& json, int meshIndex, int material) {
    // Writing past the end of a Json::Value array grows it, so without this check a wrong index
    // would invent a mesh.
    VK_CHECK(meshIndex >= 0 && json[gltf::kMeshes].isArray() &&
             static_cast<unsigned>(meshIndex) < json[gltf::kMeshes].size())
        << "no mesh " << meshIndex;
    json[gltf::kMeshes][meshIndex][gltf::kPrimitives][0]["material"] = material;
}

}  // namespace

void GltfDocument::addTextureMaterial(int meshIndex, int imageIndex, bool blend) {
    Json::Value texture;
    texture["source"] = imageIndex;
    const int textureIndex = appendValue(json[gltf::kTextures], texture);
    Json::Value material;
    material["pbrMetallicRoughness"]["baseColorTexture"]["index"] = textureIndex;
    // An absent metallicFactor counts as 1.0 in glTF, which would show the texture as bare metal.
    material["pbrMetallicRoughness"]["metallicFactor"] = 0.0;
    if (blend) material["alphaMode"] = "BLEND";
    pointMeshAt(json, meshIndex, appendValue(json["materials"], material));
}

void GltfDocument::addTextureUri(int meshIndex, const std::string& uri) {
    Json::Value image;
    image[gltf::kUri] = uri;
    addTextureMaterial(meshIndex, appendValue(json[gltf::kImages], image), false);
}

void GltfDocument::embedTexture(int meshIndex, const std::string& name, const cv::Mat& image, bool binary) {
    VK_CHECK(!image.empty() && image.depth() == CV_8U && (image.channels() == 3 || image.channels() == 4))
        << "texture " << name << " must be an 8-bit image with 3 or 4 channels";
    // Without a name the channel count decides: 4 channels need PNG to keep alpha, 3 become JPEG.
    const bool png = name.empty() ? image.channels() == 4 : endsWith(name, ".png");
    std::vector<std::uint8_t> encoded;
    // A failed encoding must not leave a broken image in the file.
    VK_CHECK(cv::imencode(png ? ".png" : ".jpg", image, encoded) && !encoded.empty())
        << "cannot encode texture " << name;
    const std::string mime = std::string("image/") + (png ? "png" : "jpeg");
    Json::Value picture;
    if (binary) {
        const std::size_t offset = binaryBuffer.size();
        // Zero padding keeps the next block 4-byte aligned: 10 encoded bytes take (10 + 3) / 4 * 4
        // = 12. The view below still declares 10, so the padding is not part of the picture.
        binaryBuffer.resize(offset + (encoded.size() + 3) / 4 * 4, 0);
        std::copy(encoded.begin(), encoded.end(), binaryBuffer.begin() + static_cast<std::ptrdiff_t>(offset));
        picture[gltf::kBufferView] =
            appendValue(json[gltf::kBufferViews], makeBufferView(bufferIndices[0], offset, encoded.size(), 0, nullptr));
        picture[gltf::kMimeType] = mime;
    } else {
        picture[gltf::kUri] = "data:" + mime + ";base64," + encodeBase64Standard(encoded.data(), encoded.size());
    }
    addTextureMaterial(meshIndex, appendValue(json[gltf::kImages], picture), image.channels() == 4);
}

void GltfDocument::addPbrMaterial(int meshIndex, const std::string& baseColorUri, const std::string& normalMapUri,
                                  const std::string& metallicRoughnessUri, bool blend) {
    auto addTexture = [this](const std::string& uri) {
        Json::Value image;
        image[gltf::kUri] = uri;
        Json::Value texture;
        texture["source"] = appendValue(json[gltf::kImages], image);
        return appendValue(json[gltf::kTextures], texture);
    };
    Json::Value material;
    if (!baseColorUri.empty()) material["pbrMetallicRoughness"]["baseColorTexture"]["index"] = addTexture(baseColorUri);
    // Added before the metallic-roughness texture, which fixes the order of new entries as base
    // colour, normal, metallic-roughness. The -1 marks that no map was given, as 0 is a valid
    // texture index.
    const int normal = normalMapUri.empty() ? -1 : addTexture(normalMapUri);
    if (!metallicRoughnessUri.empty())
        material["pbrMetallicRoughness"]["metallicRoughnessTexture"]["index"] = addTexture(metallicRoughnessUri);
    else
        material["pbrMetallicRoughness"]["metallicFactor"] = 0.0;
    if (normal >= 0) material["normalTexture"]["index"] = normal;
    if (blend) material["alphaMode"] = "BLEND";
    pointMeshAt(json, meshIndex, appendValue(json["materials"], material));
}

}  // namespace velkora
