/*
 * Turns a JSON export request into ExportParameters. parseExportParameters checks the members
 * against a rule table, applies the top-level values, several of which also serve as defaults for
 * the groups, and then reads the haircuts, outfits and blendshapes objects, so a group's own value
 * wins. Last it clears the embed flags that the chosen formats cannot honour, which has to wait
 * until the formats are final. Values of an unsuitable type mostly leave a field as it was, while
 * a root that is neither an object nor null throws.
 */
#include "velkora/pipeline/export_parameters.h"

#include <iterator>
#include <stdexcept>
#include <type_traits>

#include <glog/logging.h>

#include "parameter_file_check.h"
#include "parameter_json_support.h"
#include "velkora/pipeline/parameter_names.h"

namespace velkora {
namespace {

// The position of a name is the numeric value of its MeshFormat, used in both directions: text to
// format here and format to extension below. A new format has to be added at the same place in
// both lists, and the loop count in findMeshFormat must grow with it.
const char* const kFormatNames[] = {"ply", "obj", "fbx", "gltf", "glb", "bin"};

// The format named by text, kInvalidMeshFormat when none; the file's check has said so.
MeshFormat findMeshFormat(const std::string& text) {
    // The match is exact, so "glb" gives index 4 while "GLB" and ".glb" give kInvalidMeshFormat.
    for (int i = 0; i < 6; ++i)
        if (text == kFormatNames[i]) return static_cast<MeshFormat>(i);
    return kInvalidMeshFormat;
}

// What the reader uses of an export file; checkExportFile says what it does not.
const ParameterRules& exportFileRules() {
    using R = ParameterRule;
    // Taken from the name table, so the check accepts exactly the texts that findMeshFormat knows.
    static const std::vector<std::string> formats(std::begin(kFormatNames), std::end(kFormatNames));
    static const auto groupFormat = [](const char* kind) {
        return R{R::text, formats, std::string("the ") + kind + " are not written apart"};
    };
    // The three group tables are static and come before the top table, because that one refers to
    // them by address.
    static const ParameterRules haircuts = {
        {"embed", {R::boolean}},        {"embed_textures", {R::boolean}},     {"pointclouds", {R::boolean}},
        {"color", {R::color}},          {"format", groupFormat("haircuts")},  {"list", {R::names}},
        {"additional_textures", {R::names}}, {"texture_size", {R::size}}};
    static const ParameterRules outfits = {
        {"embed", {R::boolean}},        {"embed_textures", {R::boolean}},     {"pointclouds", {R::boolean}},
        {"format", groupFormat("outfits")}, {"list", {R::names}},             {"additional_textures", {R::names}},
        {"texture_size", {R::size}}};
    static const ParameterRules blendshapes = {{"embed", {R::boolean}},
                                               {"pointclouds", {R::boolean}},
                                               {"format", groupFormat("blendshape sets")},
                                               {"list", {R::names}}};
    // The notes on the two kinds of format differ because the reader does: an unknown top-level
    // format is passed over, while an unknown format in a group is stored as invalid and stops
    // that group from being written apart.
    static const ParameterRules top = {
        {"format", {R::text, formats, "it is ignored"}},
        {"embed", {R::boolean}},
        {"embed_textures", {R::boolean}},
        {"pointclouds", {R::boolean}},
        {"additional_textures", {R::names}},
        {"texture_size", {R::size}},
        {"lod", {R::integerOrText}},
        {"template", {R::text}},
        {"allow_static_files", {R::boolean}},
        {"haircuts", R(&haircuts)},
        {"outfits", R(&outfits)},
        {"blendshapes", R(&blendshapes)},
    };
    return top;
}

void readBool(const Json::Value& value, bool& field) {
    // Text such as "true" does not convert and leaves the field unchanged; a number does, so 0
    // reads as false.
    if (value.isConvertibleTo(Json::booleanValue)) field = value.asBool();
}

// The list's names that may become folder names; the others are dropped with a WARNING.
void appendSafeNames(const Json::Value& value, std::vector<std::string>& list, const char* kind) {
    // Parsed into a local list first, so the filter touches only the new names; those already in
    // the list stay and the accepted ones are appended.
    std::vector<std::string> names;
    parseNameList(value, names, "", "");
    for (std::string& name : names)
        if (acceptParameterName(name, kind)) list.push_back(std::move(name));
}

// A piece of the template's file name: empty is allowed, anything else must be safe.
void readNamePiece(const std::string& text, std::string& field, const char* kind) {
    // A refused text leaves the earlier value in place instead of clearing it.
    if (text.empty() || acceptParameterName(text, kind)) field = text;
}

template <typename Group>
void parseGroup(Group& group, const Json::Value& value, const char* kind) {
    // The blendshapes group has no texture fields. The condition is known at compile time, so the
    // branch naming them is not compiled for that type.
    constexpr bool kHasTextures = !std::is_same_v<Group, BlendshapesExportParameters>;
    // A group absent from the file arrives as null and returns here, keeping what the top-level
    // members gave it.
    if (!value.isObject()) return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string name = it.name();
        const Json::Value& v = *it;
        if (name == "embed") {
            readBool(v, group.embed);
        } else if (name == "pointclouds") {
            readBool(v, group.pointclouds);
        } else if (name == "format") {
            // An unknown name is stored as kInvalidMeshFormat even if the top level had set a
            // valid format; exportAvatar then writes nothing apart for this group.
            if (v.isConvertibleTo(Json::stringValue)) group.format = findMeshFormat(v.asString());
        } else if (name == "list") {
            appendSafeNames(v, group.list, kind);
        } else if constexpr (kHasTextures) {
            if (name == "embed_textures") readBool(v, group.embed_textures);
            if (name == "additional_textures") parseNameList(v, group.additional_textures, "", "");
            if (name == "texture_size") parseTextureSize(v, group.texture_size, kMaxParameterTextureSize);
            if constexpr (std::is_same_v<Group, HaircutsExportParameters>)
                if (name == "color") parseColor(v, group.color);
        }
    }
}

bool embedsTextures(MeshFormat format) { return format == MeshFormat::fbx || format == MeshFormat::glb; }

}  // namespace

// kInvalidMeshFormat serves as the upper bound, so a format that passes can be used as an index
// into the name table. Negative values fail as well.
bool isMeshFormat(MeshFormat format) {
    const auto index = static_cast<std::int32_t>(format);
    return index >= 0 && index < static_cast<std::int32_t>(kInvalidMeshFormat);
}

// Unlike findMeshFormat this one logs an unknown text, for callers that have no file check to
// report it.
MeshFormat meshFormatFromString(const std::string& text) {
    const MeshFormat format = findMeshFormat(text);
    if (format == kInvalidMeshFormat) LOG(ERROR) << "Invalid mesh format string: " << text;
    return format;
}

std::string meshFormatToExtension(MeshFormat format) {
    const auto index = static_cast<std::int32_t>(format);
    // For example glb gives ".glb"; a format outside the table gives a lone "." and an error in
    // the log.
    if (isMeshFormat(format)) return std::string(".") + kFormatNames[index];
    LOG(ERROR) << "Unknown mesh format: " << index;
    return ".";
}

void parseHaircutsExportParameters(HaircutsExportParameters& group, const Json::Value& value) {
    parseGroup(group, value, "haircut");
}

void parseOutfitsExportParameters(OutfitsExportParameters& group, const Json::Value& value) {
    parseGroup(group, value, "outfit");
}

void parseBlendshapesExportParameters(BlendshapesExportParameters& group, const Json::Value& value) {
    parseGroup(group, value, "blendshape set");
}

ExportParameters::ExportParameters(const std::string& path) {
    std::ifstream in;
    // With an empty path, or a file that cannot be opened, the defaults remain. The parser's
    // return value is dropped, so a caller who needs it must call parseExportParameters directly.
    if (!path.empty() && openParameterFile(path, in)) parseExportParameters(in, path);
}

bool ExportParameters::parseExportParameters(std::istream& in, const std::string& file) {
    const std::string name = file.empty() ? "export parameters" : file;
    Json::Value root;
    if (!readParameterJson(in, root, name)) return false;
    // Null passes and keeps the defaults for want of members. Other kinds, such as an array, must
    // stop here, since looking up members by name below works only on an object or null.
    if (!root.isObject() && !root.isNull())
        throw std::runtime_error(name + ": the export parameters must be a JSON object, not " +
                                 describeJsonValue(root));
    checkParameterMembers(root, exportFileRules(), "", name);
    runWithJsonErrorsAsRuntimeErrors([&] {
        if (root.isObject()) {
            // Handles the top-level members only. The group objects wait until after the loop, so
            // the order of members cannot change which value wins.
            for (auto it = root.begin(); it != root.end(); ++it) {
                const std::string name = it.name();
                const Json::Value& v = *it;
                if (name == "format") {
                    if (!v.isConvertibleTo(Json::stringValue)) continue;
                    const MeshFormat read = findMeshFormat(v.asString());
                    if (read == kInvalidMeshFormat) continue;
                    // One format serves the scene and all groups. With {"format": "glb",
                    // "haircuts": {"format": "obj"}} all four become glb here, and the haircuts
                    // then turn to obj when their group is read.
                    format = haircuts.format = outfits.format = blendshapes.format = read;
                } else if (name == "embed") {
                    readBool(v, haircuts.embed);
                    readBool(v, outfits.embed);
                    readBool(v, blendshapes.embed);
                } else if (name == "embed_textures") {
                    readBool(v, embed_textures);
                    readBool(v, haircuts.embed_textures);
                    readBool(v, outfits.embed_textures);
                } else if (name == "pointclouds") {
                    readBool(v, pointclouds);
                    readBool(v, haircuts.pointclouds);
                    readBool(v, outfits.pointclouds);
                    readBool(v, blendshapes.pointclouds);
                } else if (name == "additional_textures") {
                    // This list and the texture size below go to the body alone; haircuts and
                    // outfits take theirs from their own objects.
                    parseNameList(v, additional_textures, "", "");
                } else if (name == "texture_size") {
                    parseTextureSize(v, texture_size, kMaxParameterTextureSize);
                } else if (name == "lod") {
                    // The number is tried first: 2 becomes the text "2". A JSON string does not
                    // convert to an integer, so "2" takes the second branch and ends the same.
                    if (v.isConvertibleTo(Json::intValue))
                        readNamePiece(std::to_string(v.asInt()), lod, "level of detail");
                    else if (v.isConvertibleTo(Json::stringValue))
                        readNamePiece(v.asString(), lod, "level of detail");
                } else if (name == "template") {
                    if (v.isConvertibleTo(Json::stringValue)) readNamePiece(v.asString(), templateName, "template");
                } else if (name == "allow_static_files") {
                    readBool(v, allow_static_files);
                }
            }
        }
        // Looking up an absent member yields null, which parseGroup ignores, so no test for
        // presence is needed.
        parseHaircutsExportParameters(haircuts, root["haircuts"]);
        parseOutfitsExportParameters(outfits, root["outfits"]);
        parseBlendshapesExportParameters(blendshapes, root["blendshapes"]);
    });

    // Only these containers carry other meshes, and only FBX and GLB carry textures.
    if (format != MeshFormat::fbx && format != MeshFormat::gltf && format != MeshFormat::glb)
        haircuts.embed = outfits.embed = blendshapes.embed = false;
    if (!embedsTextures(format)) embed_textures = false;
    // An embedded haircut is stored in the scene's file and follows its format; one written apart
    // follows its own. With a gltf scene and embedding on, the flag is cleared. With an obj scene,
    // embedding was already cleared above, so haircuts written as glb keep their textures inside.
    // The embed flags must therefore be corrected first.
    if (!embedsTextures(haircuts.embed ? format : haircuts.format)) haircuts.embed_textures = false;
    if (!embedsTextures(outfits.embed ? format : outfits.format)) outfits.embed_textures = false;
    return true;
}

}  // namespace velkora
