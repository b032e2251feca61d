// What the two parameter-file readers say about what they do not use: one WARNING a
// problem, naming the file and the key or the line, while the record comes out as if
// the problem were not in the file.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "parameter_test_support.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/pipeline/export_parameters.h"
#include "velkora/pipeline/head_pipeline_parameters.h"

namespace velkora {
namespace {

// The comma follows each name instead of standing between two, so an empty list gives "" while a
// list holding one empty name gives ",". A stray empty entry therefore shows in the summary.
std::string names(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& name : list) text += name + ",";
    return text;
}

// Every field of an export request, one text to compare.
std::string summary(const ExportParameters& p) {
    // The text serves only to compare two records. Values run together without separators inside a
    // group, and a field that is not streamed here can change without a test seeing it. An unset
    // colour holds NaN and prints as nan, so two unset colours are equal as text, which they would
    // not be as numbers.
    std::ostringstream s;
    const auto f = [](MeshFormat format) { return static_cast<int>(format); };
    s << f(p.format) << p.embed_textures << p.pointclouds << p.allow_static_files << names(p.additional_textures)
      << p.texture_size << p.lod << "|" << p.templateName << "|";
    const HaircutsExportParameters& h = p.haircuts;
    s << names(h.list) << f(h.format) << h.embed << h.embed_textures << h.pointclouds << h.color
      << names(h.additional_textures) << h.texture_size << "|";
    const OutfitsExportParameters& o = p.outfits;
    s << names(o.list) << f(o.format) << o.embed << o.embed_textures << o.pointclouds << names(o.additional_textures)
      << o.texture_size << "|";
    // This group has no texture fields to print, in line with the case below where
    // "embed_textures" under "blendshapes" is an unknown key.
    const BlendshapesExportParameters& b = p.blendshapes;
    s << names(b.list) << f(b.format) << b.embed << b.pointclouds;
    return s.str();
}

// The overload shares its name with the one for export requests, so that
// expectOneWarningAndTheCleanResult can call summary on either record. The same rule holds: a
// field left out here is not compared.
std::string summary(const HeadPipelineParameters& p) {
    std::ostringstream s;
    const ModelInfoRequests& r = p.model_info;
    s << static_cast<int>(p.pipeline_subtype) << r.gender << r.race << r.age << r.hair_color << r.skin_color
      << r.eye_sclera_color << r.eye_iris_color << r.facial_landmarks_68 << r.body_shape_coeffs_10 << "|"
      << p.remove_smile << p.remove_glasses << p.remove_stubble << p.enhance_lighting << p.normalize_lighting
      << p.slightly_cartoonish_texture << p.parametric_eyes_texture << p.eye_sclera_color << p.eye_iris_color
      << p.teeth_color << p.generated_haircut_texture_size << p.generated_haircut_faces_count << p.with_watermarks
      << names(p.watermarks) << "|";
    const BodyShapeParameters& b = p.body_shape;
    s << b.gender << b.height << b.weight << b.chest << b.waist << b.hips << b.templateName << "|";
    // The weight is written beside its name, so a value that lands under the wrong name changes
    // the text even when the set of weights stays the same.
    for (const auto& [name, weight] : p.shape_modifications) s << name << "=" << weight << ",";
    return s.str();
}

// One file with a single problem in it. The text in sameAs must itself read without a warning,
// since the check asserts that before it looks at the problem.
struct Case {
    const char* name;
    std::string text;
    std::string sameAs;   // the file without the problem
    std::string warning;  // after "<file>: ", or the whole line with {file} for the file
};

std::string expected(const std::string& warning, const std::string& file) {
    const std::size_t at = warning.find("{file}");
    if (at == std::string::npos) return file + ": " + warning;
    return warning.substr(0, at) + file + warning.substr(at + 6);
}

// Reads the clean file and then the faulty one through the record's constructor, and compares the
// two by summary. The log of the second reading must hold one line with the severity and text of
// the case, so a second complaint about the same problem fails as well.
template <typename Record>
void expectOneWarningAndTheCleanResult(const Case& c) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder folder;
    const std::string file = folder.write("parameters.json", c.text);
    const std::string clean = folder.write("clean.json", c.sameAs);
    std::string sameAs;
    {
        // This capture ends with the block, before the next one begins, so that nothing logged for
        // the clean file can count towards the single warning expected below.
        testing::LogCapture quiet;
        sameAs = summary(Record(clean));
        ASSERT_EQ(quiet.all(), "") << "the clean file warns";
    }
    testing::LogCapture log;
    const Record read(file);
    EXPECT_EQ(summary(read), sameAs);
    // Stopping here keeps lines()[0] from being read out of an empty list. A failed ASSERT leaves
    // only this function, so the caller's loop still goes on to the next case.
    ASSERT_EQ(log.lines().size(), 1u) << log.all();
    EXPECT_EQ(log.lines()[0].severity, google::GLOG_WARNING);
    EXPECT_EQ(log.lines()[0].text, expected(c.warning, file));
}

TEST(Pipeline_ExportParameters, EachProblemOfTheFileIsOneWarningNamingItsKey) {
    // A parse error discards the whole file: "format": "glb" on the first line of that case is
    // well formed, yet the result equals that of "{}". Other problems cost only the value they
    // concern, so "format": "fbx" survives beside the unknown "haircutz". The reported column
    // counts from 1: in the second line of the broken text the closing brace is character 16. The
    // lists of known formats are spelt out, so a new format changes these texts.
    const Case cases[] = {
        {"a parse error", "{\"format\": \"glb\",\n \"embed\": true,}", "{}",
         "Cannot parse json configuration file {file}: line 2, column 16: Missing '}' or object member name; the "
         "defaults are used"},
        {"an unknown key at the top", R"({"format": "fbx", "haircutz": {"list": ["short_crop"]}})",
         R"({"format": "fbx"})", "unknown key \"haircutz\"; it is ignored"},
        {"an unknown key in a group", R"({"haircuts": {"list": ["a"], "colour": [1, 2, 3]}})",
         R"({"haircuts": {"list": ["a"]}})", "unknown key \"colour\" in \"haircuts\"; it is ignored"},
        {"a key of another group", R"({"blendshapes": {"embed_textures": true}})", "{}",
         "unknown key \"embed_textures\" in \"blendshapes\"; it is ignored"},
        {"a string for a boolean", R"({"format": "glb", "embed_textures": "yes"})", R"({"format": "glb"})",
         "\"embed_textures\" must be true or false, not the string \"yes\"; it is ignored"},
        {"a number for a size", R"({"texture_size": 1024})", "{}",
         "\"texture_size\" must be a size ({\"width\": w, \"height\": h}, both above 0), not the number 1024; it is "
         "ignored"},
        {"a lone name for a list", R"({"outfits": {"list": "outfit_shirt"}})", "{}",
         "\"outfits.list\" must be a list of names ([\"a\", \"b\"]), not the string \"outfit_shirt\"; it is ignored"},
        {"two components of a colour", R"({"haircuts": {"color": [1, 2]}})", "{}",
         "\"haircuts.color\" must be a colour ({\"blue\": b, \"green\": g, \"red\": r} or [b, g, r]), not an array; it "
         "is ignored"},
        {"an object for a group", R"({"haircuts": ["short_crop"]})", "{}",
         "\"haircuts\" must be an object, not an array; it is ignored"},
        {"an unknown format", R"({"format": "stl"})", "{}",
         "\"format\" has the unknown value \"stl\" (known: ply, obj, fbx, gltf, glb, bin); it is ignored"},
        {"a format in capitals", R"({"format": "GLB"})", "{}",
         "\"format\" has the unknown value \"GLB\" (known: ply, obj, fbx, gltf, glb, bin); it is ignored"},
    };
    // The record type appears in no argument of the function, so it cannot be deduced and has to
    // be named here.
    for (const Case& c : cases) expectOneWarningAndTheCleanResult<ExportParameters>(c);

    // A file that is not there.
    testing::ScratchFolder folder;
    // path() only joins the names and, unlike write(), creates nothing, so the file does not exist
    // when it is read.
    const std::string missing = folder.path("missing.json");
    testing::LogCapture log;
    // Both records are built under the same capture. The single line allowed below therefore also
    // requires that building a default record logs nothing.
    EXPECT_EQ(summary(ExportParameters(missing)), summary(ExportParameters()));
    ASSERT_EQ(log.lines().size(), 1u) << log.all();
    EXPECT_EQ(log.lines()[0].severity, google::GLOG_WARNING);
    EXPECT_EQ(log.lines()[0].text, "Cannot open the file " + missing + ": No such file or directory; the defaults are used");
}

TEST(Pipeline_HeadPipelineParameters, EachProblemOfTheFileIsOneWarningNamingItsKey) {
    // The unclosed array is reported at column 25, one past the 24 characters of its text. A bad
    // entry drops out alone: "age" is still requested after "gendr", and the weight of 70 stays
    // beside the refused height. Values are matched by exact case, so "Male" is unknown, and its
    // warning names the subtype used instead of saying that it is ignored. Keys are quoted as the
    // file writes them, with a prefix such as "plus/" kept.
    const Case cases[] = {
        {"a parse error", "{\"model_info\": [\"gender\"", "{}",
         "Cannot parse json configuration file {file}: line 1, column 25: Missing ',' or ']' in array declaration; "
         "the defaults are used"},
        {"an unknown key at the top", R"({"model_infos": ["gender"], "model_info": ["age"]})",
         R"({"model_info": ["age"]})", "unknown key \"model_infos\"; it is ignored"},
        {"an unknown key in a level", R"({"avatar_modifications": {"remove_smil": true}})", "{}",
         "unknown key \"remove_smil\" in \"avatar_modifications\"; it is ignored"},
        {"a string for a number", R"({"body_shape": {"height": "tall", "weight": 70}})",
         R"({"body_shape": {"weight": 70}})",
         "\"body_shape.height\" must be a number, not the string \"tall\"; it is ignored"},
        {"a string for a boolean", R"({"avatar_modifications": {"plus/remove_glasses": "on"}})", "{}",
         "\"avatar_modifications.plus/remove_glasses\" must be true or false, not the string \"on\"; it is ignored"},
        {"an unknown model-information item", R"({"model_info": ["gendr", "age"]})", R"({"model_info": ["age"]})",
         "\"model_info\" has the unknown value \"gendr\" (known: gender, race, age, hair_color, skin_color, "
         "eye_sclera_color, eye_iris_color, facial_landmarks_68, body_shape_coeffs_10); it is ignored"},
        {"an object for the model-information list", R"({"model_info": {"age": true}})", "{}",
         "\"model_info\" must be a list of names ([\"a\", \"b\"]), not an object; it is ignored"},
        {"an unknown subtype", R"({"pipeline_subtype": "Male"})", "{}",
         "\"pipeline_subtype\" has the unknown value \"Male\" (known: mobile, female, male); mobile is used"},
        {"a string among the weights", R"({"shape_modifications": {"nose": "0.5", "chin": 1}})",
         R"({"shape_modifications": {"chin": 1}})",
         "\"shape_modifications.nose\" must be a number or an object of numbers, not the string \"0.5\"; it is "
         "ignored"},
    };
    for (const Case& c : cases) expectOneWarningAndTheCleanResult<HeadPipelineParameters>(c);
}

// Files that use every key the readers know, the demo's among them, warn about nothing.
TEST(Pipeline_ParameterFiles, FilesTheReadersFullyUseWarnAboutNothing) {
    // Lists appear in both accepted forms, as an array and as an object of arrays, and the groups
    // carry their own format, flags and sizes. A key that the reader comes to know belongs in this
    // text too, or its acceptance goes untested.
    const std::string exportFile = R"({
        "format": "glb", "embed": true, "embed_textures": true, "pointclouds": false,
        "additional_textures": ["normal_map"], "texture_size": {"width": 1024, "height": 1024},
        "lod": 1, "template": "slim", "allow_static_files": false,
        "haircuts": {"list": ["short_crop", "generated"], "format": "gltf", "embed": false, "embed_textures": false,
                     "pointclouds": false, "color": {"blue": 10, "green": 20, "red": 30},
                     "additional_textures": {"maps": ["a"]}, "texture_size": {"width": 512, "height": 512}},
        "outfits": {"list": {"casual": ["outfit_shirt"]}, "format": "fbx", "embed": true, "embed_textures": true,
                    "pointclouds": false, "additional_textures": [], "texture_size": {"width": 256, "height": 256}},
        "blendshapes": {"list": ["face_expressions"], "format": "bin", "embed": true, "pointclouds": true}
    })";
    // Keys stand here both plain and behind "plus/" or "zelmora/", and the shape weights both
    // directly and one level down, since none of these spellings may be taken for an unknown key.
    const std::string computationFile = R"({
        "pipeline_subtype": "female", "with_watermarks": false, "watermarks": {"set": ["a"]},
        "model_info": ["gender", "plus/age", "facial_landmarks_68"],
        "avatar_modifications": {"remove_smile": true, "zelmora/normalize_lighting": false,
                                 "eye_iris_color": [1, 2, 3], "plus/generated_haircut_texture_size":
                                 {"width": 256, "height": 256}, "generated_haircut_faces_count": 3000},
        "body_shape": {"gender": "auto", "plus/height": 175, "weight": 70, "template": "slim"},
        "shape_modifications": {"nose": {"width": 0.5}, "chin": 1}
    })";
    testing::ScratchFolder folder;
    testing::LogCapture log;
    // The records are temporaries dropped at once: only what their reading logs matters, and the
    // one capture gathers it for all four files.
    ExportParameters(folder.write("e.json", exportFile));
    HeadPipelineParameters(folder.write("c.json", computationFile));
    // The demo's files come from the source tree, so a key added to them that the readers do not
    // know fails this test.
    const std::string demo = std::string(VELKORA_SOURCE_DIR) + "/scripts/demo/";
    HeadPipelineParameters(demo + "computation.json");
    ExportParameters(demo + "export.json");
    EXPECT_EQ(log.all(), "");
}

}  // namespace
}  // namespace velkora
