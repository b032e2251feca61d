// libFuzzer target: the computation and export parameter readers on any text must
// read it, refuse it with their messages or raise std::runtime_error, never crash;
// and whatever they keep must be usable by the stages (no unsafe names, no sizes
// beyond the caps, no numbers beyond the float range, the container rules held).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include <glog/logging.h>

#include "velkora/pipeline/export_parameters.h"
#include "velkora/pipeline/head_pipeline_parameters.h"
#include "velkora/utils/path_utils.h"

namespace {

using namespace velkora;

// A trap rather than an exception or assert: the catch blocks below cannot swallow it, and it
// stays active when NDEBUG is defined.
void require(bool condition) {
    if (!condition) __builtin_trap();
}

// 0 x 0 stands for a size not given. A half-set size such as 0 x 512 fails, as does any side above
// 4096.
void requireSize(const cv::Size& size) {
    require(size == cv::Size(0, 0) ||
            (size.width > 0 && size.height > 0 && size.width <= 4096 && size.height <= 4096));
}

// A colour is either wholly unset, with all four components NaN, or wholly set, with finite
// components and a fourth of exactly 0. A mix, such as one NaN among three numbers, fails.
void requireColor(const cv::Scalar& color) {
    const bool unset = std::isnan(color[0]) && std::isnan(color[1]) && std::isnan(color[2]) && std::isnan(color[3]);
    require(unset || (std::isfinite(color[0]) && std::isfinite(color[1]) && std::isfinite(color[2]) && color[3] == 0));
}

void requireMeasurement(float value) { require(std::isfinite(value) && value >= 0.f); }

// Unlike requirePiece, this makes no exception for an empty name.
void requireNames(const std::vector<std::string>& names) {
    for (const std::string& name : names) require(isSafeRelativeName(name));
}

void requirePiece(const std::string& piece) { require(piece.empty() || isSafeRelativeName(piece)); }

void checkHead(const HeadPipelineParameters& p) {
    // The enum is compared as an integer, so a value outside its enumerators is caught too.
    require(static_cast<int>(p.pipeline_subtype) >= 0 && static_cast<int>(p.pipeline_subtype) <= 2);
    requireColor(p.eye_sclera_color);
    requireColor(p.eye_iris_color);
    requireColor(p.teeth_color);
    requireSize(p.generated_haircut_texture_size);
    require(p.generated_haircut_faces_count >= 1);
    const BodyShapeParameters& b = p.body_shape;
    // The version must still be 0 after reading; settleBodyGender resolves it later in a run.
    require(b.version == 0 && b.gender >= 0 && b.gender <= 3);
    for (float measurement : {b.height, b.weight, b.chest, b.waist, b.hips}) requireMeasurement(measurement);
    requirePiece(b.templateName);
    // Weights need only be finite; negative ones are accepted.
    for (const auto& [name, weight] : p.shape_modifications) require(isSafeRelativeName(name) && std::isfinite(weight));
}

bool embedsTextures(MeshFormat format) { return format == MeshFormat::fbx || format == MeshFormat::glb; }

void checkExport(const ExportParameters& p) {
    require(static_cast<int>(p.format) >= 0 && static_cast<int>(p.format) <= 5);
    requireSize(p.texture_size);
    requireSize(p.haircuts.texture_size);
    requireSize(p.outfits.texture_size);
    requireColor(p.haircuts.color);
    requireNames(p.haircuts.list);
    requireNames(p.outfits.list);
    requireNames(p.blendshapes.list);
    requirePiece(p.lod);
    requirePiece(p.templateName);
    // glTF counts as a container here but not in embedsTextures, so it may embed haircuts, outfits
    // and blendshapes but not textures.
    const bool container = p.format == MeshFormat::fbx || p.format == MeshFormat::gltf || p.format == MeshFormat::glb;
    require(container || !(p.haircuts.embed || p.outfits.embed || p.blendshapes.embed));
    require(embedsTextures(p.format) || !p.embed_textures);
    // An embedded haircut is judged by the avatar's format, a separate one by its own. With
    // p.format gltf and embed set, embed_textures must be off even if haircuts.format is glb; with
    // embed off, that same glb allows it. Outfits follow the same rule.
    require(embedsTextures(p.haircuts.embed ? p.format : p.haircuts.format) || !p.haircuts.embed_textures);
    require(embedsTextures(p.outfits.embed ? p.format : p.outfits.format) || !p.outfits.embed_textures);
}

}  // namespace

// Every refusal is logged; keep the messages out of the fuzzer's way.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FLAGS_minloglevel = google::GLOG_FATAL;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built with an explicit length, so zero bytes inside the input reach the readers instead of
    // ending the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        HeadPipelineParameters head;
        std::istringstream in(text);
        // Refused input is not checked, since the record may be only partly filled.
        if (parseHeadPipelineParameters(head, in)) checkHead(head);
    } catch (const std::runtime_error&) {
    }
    // A separate try block, so the export reader sees the same bytes even when the first reader
    // threw. Exceptions not derived from std::runtime_error escape both blocks and end the run as
    // a crash.
    try {
        ExportParameters request;
        std::istringstream in(text);
        if (request.parseExportParameters(in)) checkExport(request);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
