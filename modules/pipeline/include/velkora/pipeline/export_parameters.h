#pragma once
// The export request, read from the "-exportParams" JSON file: the format of the avatar
// and of its haircuts, outfits and blendshape sets, whether those travel inside the
// avatar's file or apart, which textures go with them and at what size, and the level
// of detail and template of the body. Names in the lists follow parameter_names.h.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <json/value.h>
#include <opencv2/core.hpp>

#include "velkora/pipeline/parameter_json_readers.h"

namespace velkora {

// The name of each value is its lower-case spelling ("ply" ... "bin").
enum class MeshFormat : std::int32_t { ply = 0, obj = 1, fbx = 2, gltf = 3, glb = 4, bin = 5 };

// What meshFormatFromString gives for a text that names no format; writers treat it as no format.
constexpr MeshFormat kInvalidMeshFormat = static_cast<MeshFormat>(6);

// Whether format is one of the named formats; kInvalidMeshFormat and any other value are not.
bool isMeshFormat(MeshFormat format);

// Exact, case-sensitive; any other text logs "Invalid mesh format string: " at ERROR
// and gives kInvalidMeshFormat.
MeshFormat meshFormatFromString(const std::string& text);

// "." and the name; any other value logs "Unknown mesh format: " at ERROR and gives ".".
std::string meshFormatToExtension(MeshFormat format);

struct HaircutsExportParameters {
    std::vector<std::string> list;
    MeshFormat format = MeshFormat::gltf;
    bool embed = true;  // inside the avatar's file, else each in a folder of its own
    bool embed_textures = false;
    bool pointclouds = false;
    cv::Scalar color = kUnsetColor;  // (blue, green, red, 0); unset keeps the haircuts' colours
    std::vector<std::string> additional_textures;
    cv::Size texture_size{0, 0};
};

struct OutfitsExportParameters {
    std::vector<std::string> list;
    MeshFormat format = MeshFormat::gltf;
    bool embed = true;
    bool embed_textures = false;
    bool pointclouds = false;
    std::vector<std::string> additional_textures;
    cv::Size texture_size{0, 0};
};

struct BlendshapesExportParameters {
    std::vector<std::string> list;
    MeshFormat format = MeshFormat::bin;
    bool embed = true;
    bool pointclouds = true;
};

// One group from its object ("haircuts", "outfits", "blendshapes"); anything but an
// object changes nothing. An unknown "format" text stores kInvalidMeshFormat, silently
// (the file's reader says so).
void parseHaircutsExportParameters(HaircutsExportParameters& group, const Json::Value& value);
void parseOutfitsExportParameters(OutfitsExportParameters& group, const Json::Value& value);
void parseBlendshapesExportParameters(BlendshapesExportParameters& group, const Json::Value& value);

struct ExportParameters {
    // The defaults, then the file at path when path is not empty (a file that does
    // not open logs "Cannot open the file ", the path and the reason at WARNING).
    explicit ExportParameters(const std::string& path = std::string());

    // Top-level members first (format, embed, embed_textures and pointclouds spread
    // into the groups), then the groups, which override what was spread, then the
    // container rules. False only when the text does not parse (one WARNING with the
    // line and column; nothing changes and the rules are not applied). Whatever the
    // reader leaves unused (an unknown key at its level, a value of the wrong kind, an
    // unknown format name) is one WARNING each, naming file (or "export parameters")
    // and the key. A top-level value neither an object nor null throws
    // std::runtime_error naming file.
    bool parseExportParameters(std::istream& in, const std::string& file = std::string());

    MeshFormat format = MeshFormat::gltf;
    bool embed_textures = false;
    bool pointclouds = false;
    // Let unchanged library textures be referenced instead of written.
    bool allow_static_files = true;
    std::vector<std::string> additional_textures;
    cv::Size texture_size{0, 0};  // 0 x 0 keeps the textures' sizes; at most 4096 x 4096
    std::string lod = "0";        // level of detail of the body template
    std::string templateName;     // "template": the body template of the export
    HaircutsExportParameters haircuts;
    OutfitsExportParameters outfits;
    BlendshapesExportParameters blendshapes;
};

}  // namespace velkora
