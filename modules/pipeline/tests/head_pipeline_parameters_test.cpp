/*
 * Checks how JSON text becomes a HeadPipelineParameters record, either through the constructor
 * that takes a file path or through parseHeadPipelineParameters on a stream. Three outcomes are
 * kept apart: unreadable or malformed input logs one warning and leaves the record as it was, a
 * wrong kind at certain top-level places throws, and an unusable value deeper down is skipped
 * while the rest is still read. Object members are visited in sorted key order, not in file order,
 * which decides the winner when one setting is spelled twice. Log captures are opened before the
 * parse they observe, since the warnings are part of what is promised.
 */
#include "velkora/pipeline/head_pipeline_parameters.h"

#include <cmath>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "parameter_test_support.h"
#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

using P = HeadPipelineParameters;

using testing::isUnsetColor;

// Goes through the stream parser and not the path constructor, so the messages expected in these
// tests begin with "computation parameters" where the constructor would name the file.
P parsed(const std::string& text) {
    return testing::readText<P>(text, [](P& p, std::istream& in) { return parseHeadPipelineParameters(p, in); });
}

// Covers the whole record, so a test can also use it to show that a parse changed nothing besides
// the member it has just reset.
void expectDefaults(const P& p) {
    EXPECT_EQ(p.pipeline_subtype, HeadPipelineSubtype::mobile);
    const ModelInfoRequests& r = p.model_info;
    EXPECT_FALSE(r.gender || r.race || r.age || r.hair_color || r.skin_color || r.eye_sclera_color ||
                 r.eye_iris_color || r.facial_landmarks_68 || r.body_shape_coeffs_10);
    EXPECT_FALSE(p.remove_smile || p.remove_glasses || p.remove_stubble || p.enhance_lighting ||
                 p.normalize_lighting || p.slightly_cartoonish_texture || p.parametric_eyes_texture);
    EXPECT_TRUE(isUnsetColor(p.eye_sclera_color) && isUnsetColor(p.eye_iris_color) && isUnsetColor(p.teeth_color));
    EXPECT_EQ(p.generated_haircut_texture_size, cv::Size(0, 0));
    EXPECT_EQ(p.generated_haircut_faces_count, 5000u);
    EXPECT_FALSE(p.with_watermarks);
    EXPECT_TRUE(p.watermarks.empty());
    EXPECT_EQ(p.body_shape.version, 0);
    EXPECT_EQ(p.body_shape.gender, 0);
    EXPECT_EQ(p.body_shape.height + p.body_shape.weight + p.body_shape.chest + p.body_shape.waist + p.body_shape.hips,
              0.f);
    EXPECT_EQ(p.body_shape.templateName, "");
    EXPECT_TRUE(p.shape_modifications.empty());
    EXPECT_EQ(p.cylinderPipelineParameters.cylinderWithHatGeometryImageSize, cv::Size(256, 256));
}

TEST(Pipeline_HeadPipelineParameters, FilesThatGiveTheDefaults) {
    testing::ScratchFolder folder;
    {
        testing::LogCapture log;
        // An empty path means that no file was asked for: the defaults come without a warning,
        // unlike a path that cannot be opened.
        expectDefaults(P(""));
        EXPECT_EQ(log.all(), "");
    }
    {
        testing::LogCapture log;
        const std::string missing = folder.path("none.json");
        expectDefaults(P(missing));
        EXPECT_EQ(log.count(google::GLOG_WARNING,
                            "Cannot open the file " + missing + ": No such file or directory; the defaults are used"),
                  1)
            << log.all();
    }
    {
        testing::LogCapture log;
        // On Linux a directory can be opened for reading and only the read fails, yet the outcome
        // has to match that of a missing file: one warning with the system's reason, and the
        // defaults.
        expectDefaults(P(folder.path("")));
        EXPECT_EQ(log.count(google::GLOG_WARNING,
                            "Cannot open the file " + folder.path("") + ": Is a directory; the defaults are used"),
                  1)
            << log.all();
    }
    // The first text has 51 characters and stops after a comma, so its error is placed at column
    // 52, one past the end. It had already given "male" and "age" by then, and neither may reach
    // the record. An empty file is an error at the very start, while null and {} are valid and
    // silent.
    const struct {
        const char* text;
        const char* where;  // of the first error, empty for a file that parses
    } files[] = {
        {R"({"pipeline_subtype": "male", "model_info": ["age"],)", "line 1, column 52: "},
        {"{\n  \"model_info\": [\"age\"]\n  \"x\": 1}", "line 3, column 3: "},
        {"", "line 1, column 1: "},
        {"null", ""},
        {"{}", ""},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.text);
        testing::LogCapture log;
        const std::string file = folder.write("p.json", f.text);
        expectDefaults(P(file));
        const std::string prefix = std::string("Cannot parse json configuration file ") + file + ": " + f.where;
        EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, prefix), *f.where ? 1 : 0) << log.all();
        // Counting all lines as well as the matching one shows that a failed parse logs nothing
        // more, and that a valid file logs nothing at all.
        EXPECT_EQ(log.lines().size(), *f.where ? 1u : 0u) << log.all();
    }
}

TEST(Pipeline_HeadPipelineParameters, SyntaxErrorLeavesTheRecordAlone) {
    P p;
    // Values other than the defaults are set first. A parser that reset the record before failing
    // would pass a test that started from a fresh one.
    p.remove_smile = true;
    p.watermarks = {"w"};
    testing::LogCapture log;
    // The comma is missing after the array, which closes at column 22, so the error is reported at
    // column 24, where "x" begins. "age" stands before the error and still must not be applied.
    std::istringstream in(R"({"model_info": ["age"] "x": 1})");
    EXPECT_FALSE(parseHeadPipelineParameters(p, in));
    EXPECT_TRUE(p.remove_smile);
    EXPECT_EQ(p.watermarks, std::vector<std::string>{"w"});
    EXPECT_FALSE(p.model_info.age);
    EXPECT_EQ(log.countPrefix(google::GLOG_WARNING,
                              "Cannot parse json configuration file computation parameters: line 1, column 24: "),
              1)
        << log.all();
}

TEST(Pipeline_HeadPipelineParameters, NestingBeyondTheReaderLimitIsAParseFailure) {
    testing::LogCapture log;
    P p;
    // The 5000 nested arrays are well-formed JSON. They fail at the reader's own nesting limit,
    // whose message carries no line and column, and the caller must see false and a warning here,
    // not an exception.
    std::istringstream in(R"({"watermarks": )" + std::string(5000, '[') + std::string(5000, ']') + "}");
    EXPECT_FALSE(parseHeadPipelineParameters(p, in));
    EXPECT_EQ(log.countPrefix(google::GLOG_WARNING,
                              "Cannot parse json configuration file computation parameters: Exceeded stackLimit"),
              1)
        << log.all();
}

// These texts are all valid JSON, so they are not parse failures: the wrong kind of value is
// reported by an exception instead of a false return.
TEST(Pipeline_HeadPipelineParameters, WrongTopLevelKindsAreRuntimeErrors) {
    for (const char* text : {"[]", "[1, 2]", R"("text")", "5", "true", R"({"pipeline_subtype": ["male"]})",
                             R"({"pipeline_subtype": {}})", R"({"with_watermarks": "yes"})",
                             R"({"with_watermarks": []})", R"({"with_watermarks": {}})"}) {
        P p;
        std::istringstream in(text);
        EXPECT_THROW(parseHeadPipelineParameters(p, in), std::runtime_error) << text;
    }
    // The message names the file and what is wrong, not the JSON library's internals.
    testing::ScratchFolder folder;
    // Read through the constructor, so the message starts with the path of the file. The kind that
    // was found is spelled out too, and a string is quoted.
    const struct {
        const char* text;
        std::string message;
    } named[] = {
        {"[{}]", ": the computation parameters must be a JSON object, not an array"},
        {R"({"pipeline_subtype": ["male"]})", ": \"pipeline_subtype\" must be a string, not an array"},
        {R"({"with_watermarks": "yes"})", ": \"with_watermarks\" must be true or false, not the string \"yes\""},
    };
    for (const auto& n : named) {
        const std::string file = folder.write("bad.json", n.text);
        try {
            P p(file);
            // Reached only if the constructor did not throw. Without this line a file that was
            // wrongly accepted would pass unnoticed.
            ADD_FAILURE() << n.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), file + n.message);
        }
    }
}

TEST(Pipeline_HeadPipelineParameters, Subtype) {
    struct Case {
        const char* text;
        HeadPipelineSubtype expected;
        // The value as the warning quotes it, or null when no warning is due. The number 2 is
        // quoted as text like an unknown name, whereas an empty string and null count as "not
        // given" and stay silent.
        const char* error;
    };
    const Case cases[] = {
        {R"({"pipeline_subtype": "male"})", HeadPipelineSubtype::male, nullptr},
        {R"({"pipeline_subtype": "female"})", HeadPipelineSubtype::female, nullptr},
        {R"({"pipeline_subtype": "mobile"})", HeadPipelineSubtype::mobile, nullptr},
        {R"({"pipeline_subtype": ""})", HeadPipelineSubtype::mobile, nullptr},
        {R"({"pipeline_subtype": null})", HeadPipelineSubtype::mobile, nullptr},
        {R"({"pipeline_subtype": "Male"})", HeadPipelineSubtype::mobile, "Male"},
        {R"({"pipeline_subtype": 2})", HeadPipelineSubtype::mobile, "2"},
    };
    for (const Case& c : cases) {
        testing::LogCapture log;
        const P p = parsed(c.text);
        EXPECT_EQ(p.pipeline_subtype, c.expected) << c.text;
        // Without an expected error the searched message has an empty value in it, and must be
        // absent. This catches a warning about the empty string.
        EXPECT_EQ(log.count(google::GLOG_WARNING, std::string("computation parameters: \"pipeline_subtype\" has the "
                                                              "unknown value \"") +
                                                      (c.error ? c.error : "") +
                                                      "\" (known: mobile, female, male); mobile is used"),
                  c.error ? 1 : 0)
            << log.all();
    }
    // Only the subtype was given: everything else keeps its default.
    P male = parsed(R"({"pipeline_subtype": "male"})");
    // Puts back the one member that the text changed, so that expectDefaults can compare the whole
    // record.
    male.pipeline_subtype = HeadPipelineSubtype::mobile;
    expectDefaults(male);
}

TEST(Pipeline_HeadPipelineParameters, SubtypeNames) {
    EXPECT_EQ(headPipelineSubtypeToString(HeadPipelineSubtype::mobile), "mobile");
    EXPECT_EQ(headPipelineSubtypeToString(HeadPipelineSubtype::female), "female");
    EXPECT_EQ(headPipelineSubtypeToString(HeadPipelineSubtype::male), "male");
    // A cast can store any int in the enum, so the conversion has to cope with values that have no
    // name: it returns an empty string and logs the number.
    for (int value : {3, -1}) {
        testing::LogCapture log;
        EXPECT_EQ(headPipelineSubtypeToString(static_cast<HeadPipelineSubtype>(value)), "");
        EXPECT_EQ(log.count(google::GLOG_ERROR, "invalid head pipeline subtype: " + std::to_string(value)), 1);
    }
}

TEST(Pipeline_HeadPipelineParameters, ModelInfoRequests) {
    // One leading "plus/" is accepted and removed. "plus/plus/race" still has a prefix after that,
    // so it is as unknown as "unknown", and unknown names are passed over without spoiling their
    // neighbours.
    const ModelInfoRequests r = parsed(R"({"model_info": ["plus/gender", "age", "unknown", "plus/plus/race"]})").model_info;
    EXPECT_TRUE(r.gender && r.age);
    EXPECT_FALSE(r.race || r.hair_color || r.skin_color || r.eye_sclera_color || r.eye_iris_color ||
                 r.facial_landmarks_68 || r.body_shape_coeffs_10);
    const ModelInfoRequests all =
        parsed(R"({"model_info": ["race", "hair_color", "skin_color", "eye_sclera_color", "eye_iris_color",
                                  "facial_landmarks_68", "plus/body_shape_coeffs_10"]})")
            .model_info;
    EXPECT_TRUE(all.race && all.hair_color && all.skin_color && all.eye_sclera_color && all.eye_iris_color &&
                all.facial_landmarks_68 && all.body_shape_coeffs_10);
    // None of these is a plain list of names. A lone string is not taken as a list of one, object
    // keys are not read as names, and a nested array is not flattened; the result is no request,
    // without an exception.
    for (const char* text : {R"({"model_info": "gender"})", R"({"model_info": {"gender": true}})",
                             R"({"model_info": [["gender"], {"a": "age"}]})"})
        EXPECT_FALSE(parsed(text).model_info.gender) << text;
}

// Several spellings may set one flag, and the last one in sorted key order decides. Which prefixes
// are accepted differs by flag: "plus/" works for remove_smile but not for with_watermarks or
// slightly_cartoonish_texture, where the key is ignored.
TEST(Pipeline_HeadPipelineParameters, AvatarModificationsLastSpellingWins) {
    using Flag = bool P::*;
    struct Case {
        const char* modifications;
        Flag flag;
        bool expected;
    };
    // In the second case "zelmora/" comes first in the text but sorts after "plus/", so its false
    // is applied last and wins. With remove_stubble "plus/" sorts before the plain name; its "no"
    // is not a usable value, and the plain true stands. The number 1 counts as true, an array does
    // not, and the case of the letters matters.
    const Case cases[] = {
        {R"("normalize_lighting": false, "zelmora/normalize_lighting": true)", &P::normalize_lighting, true},
        {R"("zelmora/normalize_lighting": false, "plus/normalize_lighting": true)", &P::normalize_lighting, false},
        {R"("normalize_lighting": true, "plus/normalize_lighting": false)", &P::normalize_lighting, false},
        {R"("quorlith/slightly_cartoonish_texture": true, "slightly_cartoonish_texture": false)",
         &P::slightly_cartoonish_texture, false},
        {R"("plus/slightly_cartoonish_texture": true)", &P::slightly_cartoonish_texture, false},
        {R"("base/with_watermarks": true, "with_watermarks": false)", &P::with_watermarks, false},
        {R"("base/with_watermarks": true)", &P::with_watermarks, true},
        {R"("plus/with_watermarks": true)", &P::with_watermarks, false},
        {R"("plus/remove_smile": 1)", &P::remove_smile, true},
        {R"("remove_glasses": true)", &P::remove_glasses, true},
        {R"("remove_stubble": true, "plus/remove_stubble": "no")", &P::remove_stubble, true},
        {R"("plus/enhance_lighting": true)", &P::enhance_lighting, true},
        {R"("parametric_eyes_texture": [true])", &P::parametric_eyes_texture, false},
        {R"("plus/parametric_eyes_texture": true)", &P::parametric_eyes_texture, true},
        {R"("Remove_smile": true)", &P::remove_smile, false},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(R"({"avatar_modifications": {)") + c.modifications + "}}";
        EXPECT_EQ(parsed(text).*c.flag, c.expected) << text;
    }
    // The modification is read after the top-level switch.
    EXPECT_FALSE(parsed(R"({"with_watermarks": true, "avatar_modifications": {"with_watermarks": false}})")
                     .with_watermarks);
    // A number is accepted as a switch at the top level too, while a string, an array or an object
    // there throws.
    EXPECT_TRUE(parsed(R"({"with_watermarks": 1})").with_watermarks);
}

TEST(Pipeline_HeadPipelineParameters, ColoursSizesAndFaceCounts) {
    const P colours = parsed(R"({"avatar_modifications": {
        "eye_iris_color": {"red": 10, "green": 20, "blue": 30},
        "plus/eye_sclera_color": [30, 20, 10],
        "teeth_color": [1, 2, 3, 4]}})");
    // The record holds colours in OpenCV's blue, green, red order. Named members are rearranged,
    // so red 10 lands in the third place, but an array is taken as it stands and must already be
    // in that order.
    EXPECT_EQ(colours.eye_iris_color, cv::Scalar(30, 20, 10, 0));
    EXPECT_EQ(colours.eye_sclera_color, cv::Scalar(30, 20, 10, 0));
    // An array of four is refused as a whole instead of being cut to three, so the colour stays
    // unset.
    EXPECT_TRUE(isUnsetColor(colours.teeth_color));

    struct SizeCase {
        const char* value;
        cv::Size expected;
    };
    // A size is usable only when both sides are given and positive; otherwise it stays 0 x 0. Too
    // large a side is reduced on its own: 8000 x 1024 becomes 4096 x 1024, without keeping the
    // proportions.
    for (const SizeCase& c : {SizeCase{R"({"width": 8000, "height": 1024})", {4096, 1024}},
                              SizeCase{R"({"width": 8000})", {0, 0}},
                              SizeCase{R"({"width": 0, "height": 512})", {0, 0}}}) {
        const std::string text = std::string(R"({"avatar_modifications": {"plus/generated_haircut_texture_size": )") +
                                 c.value + "}}";
        EXPECT_EQ(parsed(text).generated_haircut_texture_size, c.expected) << text;
    }

    struct CountCase {
        const char* value;
        std::uint64_t expected;
    };
    // Fractions are cut off, so 12.7 gives 12. Zero, negative, textual and far too large counts
    // fall back to 5000 and are not brought to the nearest allowed value, while the largest 32-bit
    // signed integer is still accepted.
    for (const CountCase& c : {CountCase{"0", 5000}, CountCase{"12.7", 12}, CountCase{"-3", 5000},
                               CountCase{"1", 1}, CountCase{R"("100")", 5000}, CountCase{"1e12", 5000},
                               CountCase{"2147483647", 2147483647}}) {
        const std::string text =
            std::string(R"({"avatar_modifications": {"generated_haircut_faces_count": )") + c.value + "}}";
        EXPECT_EQ(parsed(text).generated_haircut_faces_count, c.expected) << text;
    }
}

TEST(Pipeline_HeadPipelineParameters, BodyShape) {
    const BodyShapeParameters b =
        parsed(R"({"body_shape": {"height": 175, "weight": 70, "hips": 0.9, "chest": 10, "plus/waist": 80.5,
                                  "gender": "female", "template": "slim"}})")
            .body_shape;
    // Lengths that can only be centimetres are divided by 100: 175 becomes 1.75 and 80.5 becomes
    // 0.805. Small ones are taken as metres, so 0.9 stays, and so does 10, the largest kept here.
    EXPECT_FLOAT_EQ(b.height, 1.75f);
    EXPECT_EQ(b.weight, 70.f);
    EXPECT_FLOAT_EQ(b.hips, 0.9f);
    EXPECT_EQ(b.chest, 10.f);
    EXPECT_FLOAT_EQ(b.waist, 0.805f);
    EXPECT_EQ(b.gender, 2);
    EXPECT_EQ(b.templateName, "slim");
    EXPECT_EQ(b.version, 0);

    // "plus/" sorts after the plain spelling and so wins.
    EXPECT_FLOAT_EQ(parsed(R"({"body_shape": {"height": 170, "plus/height": 180}})").body_shape.height, 1.8f);
    // Weight never goes through the conversion of the lengths, so even 200 is kept.
    EXPECT_EQ(parsed(R"({"body_shape": {"weight": 200}})").body_shape.weight, 200.f);
    // A measurement given as text is ignored and not converted, which leaves the initial 0.
    EXPECT_EQ(parsed(R"({"body_shape": {"height": "175", "version": 2}})").body_shape.height, 0.f);
    // The version cannot be set from the file. It stays 0 until resolveVersion chooses one.
    EXPECT_EQ(parsed(R"({"body_shape": {"version": 2}})").body_shape.version, 0);

    struct GenderCase {
        const char* name;
        int expected;
    };
    // The plain key sorts first and sets female, 2, before "plus/gender" is read. A known name
    // then replaces it, "auto" going back to 0, while an unknown or empty one leaves the 2 in
    // place.
    for (const GenderCase& c : {GenderCase{"male", 1}, GenderCase{"female", 2}, GenderCase{"non_binary", 3},
                                GenderCase{"auto", 0}, GenderCase{"Male", 2}, GenderCase{"", 2}}) {
        testing::LogCapture log;
        const std::string text =
            std::string(R"({"body_shape": {"gender": "female", "plus/gender": ")") + c.name + "\"}}";
        EXPECT_EQ(parsed(text).body_shape.gender, c.expected) << text;
        // A result of 2 is ambiguous: it comes from a valid "female" as well as from a refused
        // name. Only the second may log a warning.
        const bool unknown = c.expected == 2 && std::string(c.name) != "female";
        EXPECT_EQ(log.count(google::GLOG_WARNING, std::string("computation parameters: \"body_shape.plus/gender\" has "
                                                              "the unknown value \"") +
                                                      c.name +
                                                      "\" (known: male, female, non_binary, auto); the gender is "
                                                      "left as it was"),
                  unknown ? 1 : 0)
            << log.all();
    }
}

TEST(Pipeline_HeadPipelineParameters, BodyShapeRefusesWhatNoStageCouldUse) {
    struct Case {
        const char* members;
        const char* warning;
    };
    // The factor 1e39 is an ordinary double but exceeds the largest float, about 3.4e38, so
    // storing it would give infinity. Template names that climb to a parent folder or start at the
    // root are refused, and the name stays empty.
    const Case cases[] = {
        {R"("height": -175)", "Ignoring negative \"height\": -175"},
        {R"("plus/weight": -1)", "Ignoring negative \"plus/weight\": -1"},
        {R"("hips": 1e39)", "Ignoring \"hips\": 1e+39 is beyond the float range"},
        {R"("template": "../other")", "Ignoring unsafe body template name \"../other\""},
        {R"("template": "/abs")", "Ignoring unsafe body template name \"/abs\""},
    };
    for (const Case& c : cases) {
        testing::LogCapture log;
        // A valid chest accompanies each bad member: 90 must still arrive as 0.9, which shows that
        // a refusal drops one member and not the whole body shape.
        const std::string text = std::string(R"({"body_shape": {"chest": 90, )") + c.members + "}}";
        const BodyShapeParameters b = parsed(text).body_shape;
        EXPECT_EQ(b.height + b.weight + b.waist + b.hips, 0.f) << text;
        EXPECT_EQ(b.templateName, "") << text;
        EXPECT_FLOAT_EQ(b.chest, 0.9f) << text;
        EXPECT_EQ(log.count(google::GLOG_WARNING, c.warning), 1) << log.all();
    }
}

TEST(Pipeline_BodyShapeParameters, ResolveVersion) {
    struct Case {
        int version;
        // The one measurement to set, or null for none. A single one is enough to move an
        // unresolved version from 1 to 2.
        float BodyShapeParameters::*measurement;
        int expected;
    };
    const Case cases[] = {
        {0, nullptr, 1},
        {0, &BodyShapeParameters::height, 2},
        {0, &BodyShapeParameters::weight, 2},
        {0, &BodyShapeParameters::hips, 2},
        {1, &BodyShapeParameters::height, 1},
        {3, nullptr, 3},
    };
    // Zero means that the version is still open. A version that is already chosen is kept, even
    // when a measurement is present, as in the case of 1 with a height.
    for (const Case& c : cases) {
        BodyShapeParameters b;
        b.version = c.version;
        if (c.measurement) b.*c.measurement = 0.5f;
        b.resolveVersion();
        EXPECT_EQ(b.version, c.expected);
    }
    // Parsing alone leaves the version at 0, so resolveVersion has to be called after the reading,
    // once the measurements are known.
    BodyShapeParameters read = parsed(R"({"body_shape": {"height": 175}})").body_shape;
    read.resolveVersion();
    EXPECT_EQ(read.version, 2);
}

TEST(Pipeline_HeadPipelineParameters, NameListsAndShapeModifications) {
    const P p = parsed(R"({"watermarks": {"set": ["a", "b"], "": ["c"]},
                           "shape_modifications": {"nose": {"width": 0.5}, "chin": 1}})");
    // Nested names are joined with a slash, so "a" under "set" becomes "set/a". The list under the
    // empty key is dropped.
    EXPECT_EQ(p.watermarks, (std::vector<std::string>{"set/a", "set/b"}));
    EXPECT_EQ(p.shape_modifications, (std::map<std::string, float>{{"chin", 1.f}, {"nose/width", 0.5f}}));
    EXPECT_TRUE(parsed(R"({"watermarks": "single"})").watermarks.empty());

    testing::LogCapture log;
    const P refused = parsed(R"({"shape_modifications": {"": 1, "..": {"x": 2}, "ok": 3, "bad": 1e39},
                                 "model_info": ["age"]})");
    // The name is judged after joining, which is why the second warning shows "../x" and not "..".
    // Each refusal costs only its own entry: "ok" is kept, and the model_info member is still
    // read.
    EXPECT_EQ(refused.shape_modifications, (std::map<std::string, float>{{"ok", 3.f}}));
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Ignoring unsafe shape modification name \"\""), 1) << log.all();
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Ignoring unsafe shape modification name \"../x\""), 1);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Ignoring \"bad\": 1e+39 is beyond the float range"), 1);
    EXPECT_TRUE(refused.model_info.age);
}

}  // namespace
}  // namespace velkora
