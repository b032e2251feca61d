#pragma once
// The request of one avatar computation, read from the "-computationParams" JSON file
// and handed read-only to every stage of the run.
//
// Reading never fails on a missing file or bad JSON (the defaults stay, with a WARNING
// naming the file and the reason or the line and column), and whatever the reader
// leaves unused (an unknown key at its level, a value of the wrong kind, an unknown
// subtype, gender or model-information name) is one WARNING each, naming the file and
// the key. But a top-level value that is neither an object nor null, a
// "pipeline_subtype" array or object, or a top-level "with_watermarks" string, array
// or object throws std::runtime_error naming the file and the key.

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>
#include <opencv2/core.hpp>

#include "velkora/pipeline/cylinder_pipeline_parameters.h"
#include "velkora/pipeline/parameter_json_readers.h"

namespace velkora {

// Which body road the run takes; the values are the index into the names "mobile",
// "female", "male".
enum class HeadPipelineSubtype : std::int32_t { mobile = 0, female = 1, male = 2 };

// The subtype's name; any other value logs "invalid head pipeline subtype: " at ERROR and gives "".
std::string headPipelineSubtypeToString(HeadPipelineSubtype subtype);

struct BodyShapeParameters {
    // Fills the record from a "body_shape" object: "gender" ("auto", "male", "female",
    // "non_binary"), "height", "weight", "chest", "waist", "hips" and "template", each
    // also with "plus/". Lengths above 10 are centimetres and become metres. A negative
    // or out-of-range measurement and an unsafe template name keep the field with a
    // WARNING. Never sets version.
    void parse(const Json::Value& value);

    // Version 0 becomes 2 when any measurement is above 0, else 1; others stay.
    void resolveVersion();

    // 0 decide at run time (resolveVersion), 1 from the photograph only, 2 from the
    // measurements, 3 no body shape (set by the pipeline, never read).
    std::int32_t version = 0;
    std::int32_t gender = 0;  // 0 auto, 1 male, 2 female, 3 non-binary
    float height = 0.f;       // metres, like chest, waist and hips; 0 when not given
    float weight = 0.f;       // as given
    float chest = 0.f;
    float waist = 0.f;
    float hips = 0.f;
    std::string templateName;  // "template": a custom body template, empty for none
};

// The nine model-information items the run writes when asked ("model_info").
struct ModelInfoRequests {
    bool gender = false;
    bool race = false;
    bool age = false;
    bool hair_color = false;
    bool skin_color = false;
    bool eye_sclera_color = false;
    bool eye_iris_color = false;
    bool facial_landmarks_68 = false;
    bool body_shape_coeffs_10 = false;
};

struct HeadPipelineParameters {
    // The defaults, then the file at path when path is not empty and the file opens
    // (a file that does not open logs "Cannot open the file " and the path at WARNING).
    explicit HeadPipelineParameters(const std::string& path = std::string());

    CylinderPipelineParameters cylinderPipelineParameters;
    HeadPipelineSubtype pipeline_subtype = HeadPipelineSubtype::mobile;
    ModelInfoRequests model_info;

    // Face edits, lighting, stylization and template eyes ("avatar_modifications").
    bool remove_smile = false;
    bool remove_glasses = false;
    bool remove_stubble = false;
    bool enhance_lighting = false;
    bool normalize_lighting = false;
    bool slightly_cartoonish_texture = false;
    bool parametric_eyes_texture = false;

    // Target colours (blue, green, red, 0); kUnsetColor when not asked for.
    cv::Scalar eye_sclera_color = kUnsetColor;
    cv::Scalar eye_iris_color = kUnsetColor;
    cv::Scalar teeth_color = kUnsetColor;

    cv::Size generated_haircut_texture_size{0, 0};  // 0 x 0: no resize; at most 4096 x 4096
    std::uint64_t generated_haircut_faces_count = 5000;

    bool with_watermarks = false;
    std::vector<std::string> watermarks;

    BodyShapeParameters body_shape;
    std::map<std::string, float> shape_modifications;  // name -> weight
};

// Reads a computation-parameters file into parameters; false only when the text does
// not parse (parameters then unchanged). Warnings name file (or "computation
// parameters"). Throws std::runtime_error as the file comment says.
bool parseHeadPipelineParameters(HeadPipelineParameters& parameters, std::istream& in,
                                 const std::string& file = std::string());

}  // namespace velkora
