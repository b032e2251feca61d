/*
 * Turns a computation-parameters JSON into HeadPipelineParameters. The text is read first, then a
 * document whose meaning cannot be told is refused with an exception, the members are checked
 * against a rule table, and the values are applied last. One table of avatar modifications feeds
 * both the checker and the reader, so the two accept the same spellings. Many members may be
 * written plainly or with a "plus/" prefix, and both forms reach the same field.
 */
#include "velkora/pipeline/head_pipeline_parameters.h"

#include <functional>
#include <stdexcept>

#include <glog/logging.h>

#include "parameter_file_check.h"
#include "parameter_json_support.h"
#include "velkora/core/user_warning.h"
#include "velkora/pipeline/parameter_names.h"
#include "velkora/utils/string_utils.h"

namespace velkora {
namespace {

// The position of a name is the numeric value of its HeadPipelineSubtype, in both directions of
// the conversion, so the order here and in the enum must change together.
const char* const kSubtypeNames[] = {"mobile", "female", "male"};
// Runs parallel to kFlags in readModelInfoRequests: the same index must mean the same item in
// both. The rule table also builds its list of accepted items from these names.
const char* const kModelInfoItems[] = {"gender",   "race",           "age",
                                       "hair_color", "skin_color",   "eye_sclera_color",
                                       "eye_iris_color", "facial_landmarks_68", "body_shape_coeffs_10"};

// An unknown name gives mobile; the file's check has said so.
HeadPipelineSubtype subtypeFromName(const std::string& name) {
    for (int i = 0; i < 3; ++i)
        if (name == kSubtypeNames[i]) return static_cast<HeadPipelineSubtype>(i);
    return HeadPipelineSubtype::mobile;
}

// Only ever switches flags on, so repeated items do no harm and the caller has to clear the
// requests first. "age" and "plus/age" set the same flag; text that matches no item is passed
// over.
void readModelInfoRequests(const Json::Value& items, ModelInfoRequests& requests) {
    bool ModelInfoRequests::* const kFlags[] = {
        &ModelInfoRequests::gender,           &ModelInfoRequests::race,
        &ModelInfoRequests::age,              &ModelInfoRequests::hair_color,
        &ModelInfoRequests::skin_color,       &ModelInfoRequests::eye_sclera_color,
        &ModelInfoRequests::eye_iris_color,   &ModelInfoRequests::facial_landmarks_68,
        &ModelInfoRequests::body_shape_coeffs_10,
    };
    if (!items.isArray()) return;
    for (const Json::Value& item : items) {
        // Arrays and objects have no string form and asString would throw on them.
        if (!item.isConvertibleTo(Json::stringValue)) continue;
        const std::string text = item.asString();
        for (int i = 0; i < 9; ++i)
            if (text == kModelInfoItems[i] || text == std::string("plus/") + kModelInfoItems[i])
                requests.*kFlags[i] = true;
    }
}

using Modification = std::function<void(HeadPipelineParameters&, const Json::Value&)>;

// The closure holds a pointer to a member, not to an object, so one stored action works on
// whichever parameters it is given. A value that does not convert to a boolean leaves the field as
// it was.
Modification flag(bool HeadPipelineParameters::*field) {
    return [field](HeadPipelineParameters& p, const Json::Value& v) {
        if (v.isConvertibleTo(Json::booleanValue)) p.*field = v.asBool();
    };
}

Modification color(cv::Scalar HeadPipelineParameters::*field) {
    return [field](HeadPipelineParameters& p, const Json::Value& v) { parseColor(v, p.*field); };
}

// One row serves two tables: modifications() takes the action and computationFileRules() takes the
// kind. A new member added here is therefore both read and checked.
struct ModificationRow {
    std::vector<const char*> names;  // every accepted spelling
    ParameterRule::Kind kind;
    Modification action;
};

const std::vector<ModificationRow>& modificationRows() {
    using P = HeadPipelineParameters;
    using R = ParameterRule;
    static const std::vector<ModificationRow> rows = [] {
        const auto textureSize = [](P& p, const Json::Value& v) {
            parseTextureSize(v, p.generated_haircut_texture_size, kMaxParameterTextureSize);
        };
        // Zero, negative and non-integer values leave the count at the default that
        // applyParameterFile sets beforehand. The convertibility test comes first because asInt
        // throws on a value it cannot represent.
        const auto facesCount = [](P& p, const Json::Value& v) {
            if (v.isConvertibleTo(Json::intValue) && v.asInt() >= 1)
                p.generated_haircut_faces_count = static_cast<std::uint64_t>(v.asInt());
        };
        return std::vector<ModificationRow>{
            {{"remove_smile", "plus/remove_smile"}, R::boolean, flag(&P::remove_smile)},
            {{"remove_glasses", "plus/remove_glasses"}, R::boolean, flag(&P::remove_glasses)},
            {{"remove_stubble", "plus/remove_stubble"}, R::boolean, flag(&P::remove_stubble)},
            {{"enhance_lighting", "plus/enhance_lighting"}, R::boolean, flag(&P::enhance_lighting)},
            {{"normalize_lighting", "plus/normalize_lighting", "zelmora/normalize_lighting"}, R::boolean,
             flag(&P::normalize_lighting)},
            {{"parametric_eyes_texture", "plus/parametric_eyes_texture"}, R::boolean,
             flag(&P::parametric_eyes_texture)},
            {{"eye_sclera_color", "plus/eye_sclera_color"}, R::color, color(&P::eye_sclera_color)},
            {{"eye_iris_color", "plus/eye_iris_color"}, R::color, color(&P::eye_iris_color)},
            {{"teeth_color", "plus/teeth_color"}, R::color, color(&P::teeth_color)},
            {{"generated_haircut_texture_size", "plus/generated_haircut_texture_size"}, R::size, textureSize},
            {{"generated_haircut_faces_count", "plus/generated_haircut_faces_count"}, R::integer, facesCount},
            {{"slightly_cartoonish_texture", "quorlith/slightly_cartoonish_texture"}, R::boolean,
             flag(&P::slightly_cartoonish_texture)},
            {{"with_watermarks", "base/with_watermarks"}, R::boolean, flag(&P::with_watermarks)},
        };
    }();
    return rows;
}

// Every accepted spelling of an "avatar_modifications" member and what it sets.
const std::map<std::string, Modification>& modifications() {
    // emplace keeps the first row that claims a spelling, while the rule table keeps the last, so
    // a spelling should stand in one row only.
    static const std::map<std::string, Modification> byName = [] {
        std::map<std::string, Modification> table;
        for (const ModificationRow& row : modificationRows())
            for (const char* name : row.names) table.emplace(name, row.action);
        return table;
    }();
    return byName;
}

// What the reader uses of a computation file; the file's check says what it does not.
const ParameterRules& computationFileRules() {
    using R = ParameterRule;
    // Static because the top-level rules keep a pointer to this table; it must live as long as
    // they do. The same holds for bodyShape.
    static const ParameterRules modifications = [] {
        ParameterRules rules;
        for (const ModificationRow& row : modificationRows())
            for (const char* name : row.names) rules[name] = R{row.kind};
        return rules;
    }();
    static const ParameterRules bodyShape = [] {
        ParameterRules rules;
        for (const char* name : {"height", "weight", "chest", "waist", "hips"}) rules[name] = R{R::number};
        rules["gender"] = R{R::text, {"male", "female", "non_binary", "auto"}, "the gender is left as it was"};
        rules["template"] = R{R::text};
        // Gives the prefixed spelling a copy of the plain one's rule, so this loop has to follow
        // the assignments above: "plus/height" becomes a number because "height" already is.
        for (const std::string name : {"height", "weight", "chest", "waist", "hips", "gender", "template"})
            rules["plus/" + name] = rules[name];
        return rules;
    }();
    static const ParameterRules top = [] {
        std::vector<std::string> items;
        for (const char* item : kModelInfoItems) items.push_back(item);
        for (const char* item : kModelInfoItems) items.push_back(std::string("plus/") + item);
        return ParameterRules{
            {"pipeline_subtype", {R::text, {"mobile", "female", "male", ""}, "mobile is used"}},
            {"with_watermarks", {R::boolean}},
            {"watermarks", {R::names}},
            {"model_info", {R::textList, items, "it is ignored"}},
            {"avatar_modifications", R(&modifications)},
            {"body_shape", R(&bodyShape)},
            {"shape_modifications", {R::weights}},
        };
    }();
    return top;
}

// The kinds that end the run instead of keeping a default: no stage could tell what
// the file meant.
void refuseUnusableFile(const Json::Value& root, const std::string& file) {
    // A null root passes and acts like an empty object, since looking up a member of a null value
    // yields null.
    if (!root.isObject() && !root.isNull())
        throw std::runtime_error(file + ": the computation parameters must be a JSON object, not " +
                                 describeJsonValue(root));
    // Null, numbers and booleans pass because they have a text form; a number such as 5 becomes
    // "5", matches no subtype and ends as mobile.
    const Json::Value& subtype = root["pipeline_subtype"];
    if (subtype.isArray() || subtype.isObject())
        throw std::runtime_error(file + ": \"pipeline_subtype\" must be a string, not " + describeJsonValue(subtype));
    // A missing member is null, which converts to false, so leaving it out is allowed. A quoted
    // "true" is a string, does not convert, and ends the run.
    const Json::Value& watermarks = root["with_watermarks"];
    if (!watermarks.isConvertibleTo(Json::booleanValue))
        throw std::runtime_error(file + ": \"with_watermarks\" must be true or false, not " +
                                 describeJsonValue(watermarks));
}

// Members arrive in byte order of their names, which decides when both spellings are present:
// "plus/remove_smile" comes before "remove_smile", so the plain one is applied last, while
// "plus/eye_iris_color" comes after "eye_iris_color".
void readAvatarModifications(const Json::Value& members, HeadPipelineParameters& parameters) {
    if (!members.isObject()) return;
    for (auto it = members.begin(); it != members.end(); ++it) {
        const auto found = modifications().find(it.name());
        if (found != modifications().end()) found->second(parameters, *it);
    }
}

// Weights are read into a temporary map so that each name can be judged before it is stored.
// Accepted ones are merged: entries already in weights stay unless the file names them again.
void readShapeModifications(const Json::Value& value, std::map<std::string, float>& weights) {
    std::map<std::string, float> read;
    parseFloatMap(value, read, "");
    for (const auto& [name, weight] : read)
        if (acceptParameterName(name, "shape modification")) weights[name] = weight;
}

// Relies on refuseUnusableFile having run, so that asString and asBool get values they can
// convert. The fields reset here lose earlier values, but flags such as remove_smile, the body
// shape and the shape modifications keep theirs where the file is silent. The resets must stay
// ahead of the reads that fill the same fields.
void applyParameterFile(HeadPipelineParameters& p, const Json::Value& root) {
    p.pipeline_subtype = subtypeFromName(root.get("pipeline_subtype", "").asString());
    p.model_info = ModelInfoRequests();
    p.eye_sclera_color = p.eye_iris_color = p.teeth_color = kUnsetColor;
    p.generated_haircut_texture_size = cv::Size(0, 0);
    p.generated_haircut_faces_count = 5000;
    // A with_watermarks inside avatar_modifications is read further down and overrides this
    // top-level value.
    p.with_watermarks = root["with_watermarks"].asBool();
    parseNameList(root["watermarks"], p.watermarks, "", "");
    readModelInfoRequests(root["model_info"], p.model_info);
    readAvatarModifications(root["avatar_modifications"], p);
    p.body_shape.parse(root["body_shape"]);
    readShapeModifications(root["shape_modifications"], p.shape_modifications);
}

}  // namespace

// A value outside the table gives an ERROR and an empty string instead of an out-of-range read.
std::string headPipelineSubtypeToString(HeadPipelineSubtype subtype) {
    const auto index = static_cast<std::int32_t>(subtype);
    if (index >= 0 && index < 3) return kSubtypeNames[index];
    LOG(ERROR) << "invalid head pipeline subtype: " << index;
    return "";
}

// Updates only the members present in the value, so measurements from an earlier parse survive. A
// gender or template that has no string form falls through to the last branch, matches no field
// there and is skipped.
void BodyShapeParameters::parse(const Json::Value& value) {
    // Weight is kept out of this table because the conversion from centimetres must not touch it.
    static const std::pair<const char*, float BodyShapeParameters::*> kLengths[] = {
        {"height", &BodyShapeParameters::height},
        {"chest", &BodyShapeParameters::chest},
        {"waist", &BodyShapeParameters::waist},
        {"hips", &BodyShapeParameters::hips},
    };
    if (!value.isObject()) return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string member = it.name();
        const std::string name = startsWith(member, "plus/") ? member.substr(5) : member;
        const Json::Value& v = *it;
        if (name == "gender" && v.isConvertibleTo(Json::stringValue)) {
            static const std::pair<const char*, std::int32_t> kGenders[] = {
                {"male", 1}, {"female", 2}, {"non_binary", 3}, {"auto", 0}};
            // An unknown name keeps the gender; the file's check has said so.
            const std::string text = v.asString();
            for (const auto& [genderName, code] : kGenders)
                if (text == genderName) gender = code;
        } else if (name == "template" && v.isConvertibleTo(Json::stringValue)) {
            const std::string text = v.asString();
            // An empty template is accepted and clears the earlier choice; other names must pass
            // the name check first.
            if (text.empty() || acceptParameterName(text, "body template")) templateName = text;
        } else {
            float* field = name == "weight" ? &weight : nullptr;
            for (const auto& [lengthName, length] : kLengths)
                if (name == lengthName) field = &(this->*length);
            // A height of 180 is stored as 1.8, while 1.8 and exactly 10 stay as they are. A
            // weight of 70 stays 70.
            float measurement = 0.f;
            if (!field || !readFloatParameter(v, member, measurement)) continue;
            if (measurement < 0.f) {
                VK_USER_WARNING() << "Ignoring negative \"" << member << "\": " << measurement;
                continue;
            }
            // Lengths above 10 can only be centimetres.
            *field = (field != &weight && measurement > 10.f) ? measurement * 0.01f : measurement;
        }
    }
}

// Has to run after the measurements are known, because a version that is not 0 is never worked out
// again. One positive measurement is enough for 2; gender or template alone give 1.
void BodyShapeParameters::resolveVersion() {
    if (version != 0) return;
    version = (height > 0.f || weight > 0.f || chest > 0.f || waist > 0.f || hips > 0.f) ? 2 : 1;
}

// With an empty path, or a file that does not open, the members keep their initial values. A file
// the parser refuses makes the constructor throw.
HeadPipelineParameters::HeadPipelineParameters(const std::string& path) {
    std::ifstream in;
    if (!path.empty() && openParameterFile(path, in)) parseHeadPipelineParameters(*this, in, path);
}

// Returns false when the JSON cannot be read, leaving the parameters untouched. Refusal and
// checking both come before the first assignment, so a refused document changes nothing either.
bool parseHeadPipelineParameters(HeadPipelineParameters& parameters, std::istream& in, const std::string& file) {
    const std::string name = file.empty() ? "computation parameters" : file;
    Json::Value root;
    if (!readParameterJson(in, root, name)) return false;
    refuseUnusableFile(root, name);
    checkParameterMembers(root, computationFileRules(), "", name);
    runWithJsonErrorsAsRuntimeErrors([&] { applyParameterFile(parameters, root); });
    return true;
}

}  // namespace velkora
