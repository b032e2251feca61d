/*
 * Feeds JSON texts and files to ExportParameters and compares the resulting formats, embedding
 * flags, names and log messages. Most tests go through a table of inputs, parse them with the
 * helper and capture the log before parsing so that warnings can be counted. The results follow
 * three levels of failure: an unusable value inside an object is logged and leaves the rest in
 * force, a missing or malformed file keeps the defaults, and a document of another kind throws.
 * Formats and embedding are compared together through one small struct, with a shared constant for
 * the defaults.
 */
#include "velkora/pipeline/export_parameters.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "parameter_test_support.h"
#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

using F = MeshFormat;

// Parses from a stream through the same entry point a caller would use, so most tests need no file
// on disk.
ExportParameters parsed(const std::string& text) {
    return testing::readText<ExportParameters>(
        text, [](ExportParameters& p, std::istream& in) { return p.parseExportParameters(in); });
}

// What the format members and the container rules decide, for one table row.
struct Containers {
    // The rows below fill these members by position, and neighbouring flags convert silently if
    // swapped. A new member therefore has to be added at the same place in the function of, in the
    // comparison, in the printing and in the rows. Blendshapes have no texture flag here.
    F format;
    bool embedTextures;
    F haircutsFormat;
    bool haircutsEmbed, haircutsEmbedTextures;
    F outfitsFormat;
    bool outfitsEmbed, outfitsEmbedTextures;
    F blendshapesFormat;
    bool blendshapesEmbed;

    // Picks the compared members out of the full parameters, in declaration order; the groups'
    // lists, colours and sizes are left to other tests.
    static Containers of(const ExportParameters& p) {
        return {p.format,           p.embed_textures,         p.haircuts.format, p.haircuts.embed,
                p.haircuts.embed_textures, p.outfits.format, p.outfits.embed,   p.outfits.embed_textures,
                p.blendshapes.format, p.blendshapes.embed};
    }
    bool operator==(const Containers& o) const {
        return format == o.format && embedTextures == o.embedTextures && haircutsFormat == o.haircutsFormat &&
               haircutsEmbed == o.haircutsEmbed && haircutsEmbedTextures == o.haircutsEmbedTextures &&
               outfitsFormat == o.outfitsFormat && outfitsEmbed == o.outfitsEmbed &&
               outfitsEmbedTextures == o.outfitsEmbedTextures && blendshapesFormat == o.blendshapesFormat &&
               blendshapesEmbed == o.blendshapesEmbed;
    }
};

// GoogleTest finds this operator through the namespace and prints both sides of a failed
// comparison with it. Formats appear as their enum numbers, for example 4 for glb.
std::ostream& operator<<(std::ostream& out, const Containers& c) {
    const auto f = [](F format) { return static_cast<int>(format); };
    return out << "format " << f(c.format) << " textures " << c.embedTextures << " | haircuts " << f(c.haircutsFormat)
               << " embed " << c.haircutsEmbed << " textures " << c.haircutsEmbedTextures << " | outfits "
               << f(c.outfitsFormat) << " embed " << c.outfitsEmbed << " textures " << c.outfitsEmbedTextures
               << " | blendshapes " << f(c.blendshapesFormat) << " embed " << c.blendshapesEmbed;
}

// The groups are embedded in a glTF with textures kept apart, and blendshapes default to bin. That
// last default holds while no top-level format is given: an explicit "gltf" reaches the
// blendshapes as well and replaces bin.
const Containers kDefaults = {F::gltf, false, F::gltf, true, false, F::gltf, true, false, F::bin, true};

TEST(Pipeline_MeshFormat, NamesAndExtensions) {
    // The order is that of the enum, since the loop index serves both as position in this array
    // and as enum value. Inserting a format in the middle of the enum means changing this list at
    // the same place.
    const char* names[] = {"ply", "obj", "fbx", "gltf", "glb", "bin"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(meshFormatFromString(names[i]), static_cast<F>(i));
        EXPECT_EQ(meshFormatToExtension(static_cast<F>(i)), std::string(".") + names[i]);
    }
    // Names must match exactly: upper case, a leading dot and a trailing space are each refused
    // with an error.
    for (const char* text : {"GLB", "mesh", "", ".ply", "ply "}) {
        testing::LogCapture log;
        EXPECT_EQ(meshFormatFromString(text), kInvalidMeshFormat) << text;
        EXPECT_EQ(log.count(google::GLOG_ERROR, std::string("Invalid mesh format string: ") + text), 1);
    }
    // The values just outside the known range 0 to 5. The result is a lone dot, not an empty
    // string, so a caller cannot detect the failure by testing for emptiness.
    for (int value : {6, -1}) {
        testing::LogCapture log;
        EXPECT_EQ(meshFormatToExtension(static_cast<F>(value)), ".");
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Unknown mesh format: " + std::to_string(value)), 1);
    }
}

// A top-level format, embed or texture flag is passed on to the groups, a group's own member
// overrides it, and the container rules then switch off what the file type cannot hold.
TEST(Pipeline_ExportParameters, FormatsSpreadIntoGroupsAndContainerRules) {
    struct Case {
        const char* text;
        // The state after both steps, so a flag set to true in the text can be expected as false
        // here.
        Containers expected;
    };
    // With "obj" at the top and fbx haircuts, the main file cannot embed the haircuts, so their
    // embed flag is false; their own fbx can carry textures, so that flag stays true. With gltf
    // haircuts it turns false too. With "fbx" at the top and ply haircuts, embedding stays on,
    // since the fbx is able to hold them.
    const Case cases[] = {
        {"{}", kDefaults},
        {"null", kDefaults},
        {R"({"format": "obj"})", {F::obj, false, F::obj, false, false, F::obj, false, false, F::obj, false}},
        // A group of its own format keeps embedded textures that its container can carry.
        {R"({"format": "obj", "embed_textures": true, "haircuts": {"format": "fbx"}, "outfits": {"format": "glb"}})",
         {F::obj, false, F::fbx, false, true, F::glb, false, true, F::obj, false}},
        {R"({"format": "obj", "embed_textures": true, "haircuts": {"format": "gltf"}})",
         {F::obj, false, F::gltf, false, false, F::obj, false, false, F::obj, false}},
        {R"({"format": "glb", "embed_textures": true, "haircuts": {"embed": false, "format": "gltf"}})",
         {F::glb, true, F::gltf, false, false, F::glb, true, true, F::glb, true}},
        {R"({"format": "gltf", "embed_textures": true})",
         {F::gltf, false, F::gltf, true, false, F::gltf, true, false, F::gltf, true}},
        {R"({"format": "fbx", "haircuts": {"format": "ply"}})",
         {F::fbx, false, F::ply, true, false, F::fbx, true, false, F::fbx, true}},
        {R"({"format": "fbx", "embed_textures": true, "outfits": {"embed_textures": false}})",
         {F::fbx, true, F::fbx, true, true, F::fbx, true, false, F::fbx, true}},
        {R"({"embed": false})", {F::gltf, false, F::gltf, false, false, F::gltf, false, false, F::bin, false}},
        {R"({"embed": false, "blendshapes": {"embed": true}, "outfits": {"embed": 1}})",
         {F::gltf, false, F::gltf, false, false, F::gltf, true, false, F::bin, true}},
        {R"({"format": "ply", "embed": true})", {F::ply, false, F::ply, false, false, F::ply, false, false, F::ply, false}},
        {R"({"format": "GLB", "embed_textures": true})", kDefaults},
        {R"({"format": 3})", kDefaults},
        {R"({"haircuts": {"format": "mesh"}})",
         {F::gltf, false, kInvalidMeshFormat, true, false, F::gltf, true, false, F::bin, true}},
        {R"({"haircuts": {"embed": false, "format": "mesh", "embed_textures": true}})",
         {F::gltf, false, kInvalidMeshFormat, false, false, F::gltf, true, false, F::bin, true}},
        {R"({"blendshapes": {"format": "obj", "embed_textures": true}, "outfits": "glb"})",
         {F::gltf, false, F::gltf, true, false, F::gltf, true, false, F::obj, true}},
    };
    // The text is added to the failure message because a row has no other name.
    for (const Case& c : cases) {
        testing::LogCapture log;
        EXPECT_EQ(Containers::of(parsed(c.text)), c.expected) << c.text;
    }
    testing::LogCapture log;
    // The result is dropped, as the table already covers it; this call is made for its two
    // warnings.
    parsed(R"({"format": "GLB", "haircuts": {"format": "mesh"}})");
    EXPECT_EQ(log.count(google::GLOG_WARNING, "export parameters: \"format\" has the unknown value \"GLB\" (known: ply, "
                                              "obj, fbx, gltf, glb, bin); it is ignored"),
              1)
        << log.all();
    // An unknown format has a different effect in a group than at the top. The top-level value is
    // ignored and the default remains, while the group keeps the invalid format and is not written
    // separately.
    EXPECT_EQ(log.count(google::GLOG_WARNING, "export parameters: \"haircuts.format\" has the unknown value \"mesh\" "
                                              "(known: ply, obj, fbx, gltf, glb, bin); the haircuts are not written "
                                              "apart"),
              1)
        << log.all();
}

// Uses the same spreading as the formats: the top-level flag reaches the three groups, and a
// group's own value wins over it.
TEST(Pipeline_ExportParameters, PointcloudsSpreadAndGroupsOverride) {
    const ExportParameters p = parsed(R"({"pointclouds": true, "blendshapes": {"pointclouds": false}})");
    EXPECT_TRUE(p.pointclouds && p.haircuts.pointclouds && p.outfits.pointclouds);
    EXPECT_FALSE(p.blendshapes.pointclouds);
    // This also shows that an explicit false is passed on, because the blendshapes flag is true
    // when nothing is said.
    const ExportParameters q = parsed(R"({"pointclouds": false})");
    EXPECT_FALSE(q.pointclouds || q.haircuts.pointclouds || q.outfits.pointclouds || q.blendshapes.pointclouds);
    EXPECT_TRUE(parsed("{}").blendshapes.pointclouds);
}

// The level of detail is kept as a string whatever way it was given: the numbers 2 and 2.7 both
// become "2", and an empty string is accepted as it is. A refused value falls back to "0", or to
// no name for the template.
TEST(Pipeline_ExportParameters, LevelOfDetailAndTemplate) {
    struct Case {
        const char* members;
        const char* lod;
        const char* templateName;
        // Null stands for a row that must not log a warning.
        const char* warning;
    };
    const Case cases[] = {
        {R"("lod": 2)", "2", "", nullptr},
        {R"("lod": "2")", "2", "", nullptr},
        {R"("lod": -1)", "-1", "", nullptr},
        {R"("lod": 2.7)", "2", "", nullptr},
        {R"("lod": "")", "", "", nullptr},
        {R"("lod": [1])", "0", "", "export parameters: \"lod\" must be a whole number or a string, not an array; it "
                                   "is ignored"},
        {R"("lod": "../1")", "0", "", "Ignoring unsafe level of detail name \"../1\""},
        {R"("template": "slim")", "0", "slim", nullptr},
        {R"("template": "/etc/x", "lod": 3)", "3", "", "Ignoring unsafe template name \"/etc/x\""},
        {R"("template": "..")", "0", "", "Ignoring unsafe template name \"..\""},
    };
    for (const Case& c : cases) {
        testing::LogCapture log;
        const std::string text = std::string("{") + c.members + "}";
        const ExportParameters p = parsed(text);
        EXPECT_EQ(p.lod, c.lod) << text;
        EXPECT_EQ(p.templateName, c.templateName) << text;
        // An empty prefix matches each warning, so this counts the warnings in total and catches
        // an unexpected second one beside the expected text.
        EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, ""), c.warning ? 1 : 0) << log.all();
        if (c.warning) {
            EXPECT_EQ(log.count(google::GLOG_WARNING, c.warning), 1) << log.all();
        }
    }
}

// Puts usable and unusable entries side by side in one document, to show that a bad entry costs
// itself and not its neighbours.
TEST(Pipeline_ExportParameters, ListsTexturesSizesAndColour) {
    testing::LogCapture log;
    const ExportParameters p = parsed(R"({
        "texture_size": {"width": 5000, "height": 300},
        "additional_textures": ["normal_map"],
        "allow_static_files": false,
        "haircuts": {"list": ["short", "../up", "", "/abs", "lib\\long", {"x": ["y"]}],
                     "color": [30, 20, 10], "additional_textures": {"maps": ["a"]},
                     "texture_size": {"width": 512, "height": 256}},
        "outfits": {"list": {"casual": ["jeans", "shirt"], "": ["skipped"]}, "color": [1, 2, 3],
                    "additional_textures": ["metallic_map"], "texture_size": {"width": 0, "height": 1}},
        "blendshapes": {"list": ["mobile_51", "C:sets"], "additional_textures": ["x"], "texture_size": {}}
    })");
    // Sides are limited separately: the width 5000 is cut to 4096 while the height 300 stays, so
    // the proportions are not kept.
    EXPECT_EQ(p.texture_size, cv::Size(4096, 300));
    EXPECT_EQ(p.additional_textures, std::vector<std::string>{"normal_map"});
    EXPECT_FALSE(p.allow_static_files);
    // Of the six entries two remain. A backslash inside a name is accepted, three names are
    // refused with a warning, and the object nested in the array yields no name.
    EXPECT_EQ(p.haircuts.list, (std::vector<std::string>{"short", "lib\\long"}));
    // A colour given as an array fills the channels in the order written, and the fourth stays 0.
    EXPECT_EQ(p.haircuts.color, cv::Scalar(30, 20, 10, 0));
    // An object groups names under a key, which becomes a path prefix: "maps" with "a" gives
    // "maps/a". The outfit list below works the same way, and its group with an empty key is
    // dropped.
    EXPECT_EQ(p.haircuts.additional_textures, std::vector<std::string>{"maps/a"});
    EXPECT_EQ(p.haircuts.texture_size, cv::Size(512, 256));
    EXPECT_EQ(p.outfits.list, (std::vector<std::string>{"casual/jeans", "casual/shirt"}));
    EXPECT_EQ(p.outfits.additional_textures, std::vector<std::string>{"metallic_map"});
    // A zero on one side discards the size as a whole. The result equals the default checked at
    // the end, so 0 by 0 stands for no size given.
    EXPECT_EQ(p.outfits.texture_size, cv::Size(0, 0));
    EXPECT_EQ(p.blendshapes.list, std::vector<std::string>{"mobile_51"});
    for (const char* warning :
         {"Ignoring unsafe haircut name \"../up\"", "Ignoring unsafe haircut name \"\"",
          "Ignoring unsafe haircut name \"/abs\"", "Ignoring unsafe blendshape set name \"C:sets\""})
        EXPECT_EQ(log.count(google::GLOG_WARNING, warning), 1) << warning << "\n" << log.all();

    const ExportParameters d = parsed("{}");
    EXPECT_TRUE(testing::isUnsetColor(d.haircuts.color));
    EXPECT_TRUE(d.allow_static_files);
    EXPECT_EQ(d.lod, "0");
    EXPECT_EQ(d.texture_size, cv::Size(0, 0));
}

// Goes through the constructor that takes a file name, which reports a missing or malformed file
// in the log instead of throwing.
TEST(Pipeline_ExportParameters, FileFailuresKeepTheDefaults) {
    testing::ScratchFolder folder;
    {
        testing::LogCapture log;
        const std::string missing = folder.path("none.json");
        EXPECT_EQ(Containers::of(ExportParameters(missing)), kDefaults);
        EXPECT_EQ(log.count(google::GLOG_WARNING,
                            "Cannot open the file " + missing + ": No such file or directory; the defaults are used"),
                  1)
            << log.all();
    }
    {
        testing::LogCapture log;
        // The last closing brace is absent. The text is 45 characters long, so the parser fails at
        // column 46, one past its end. The format and the list had been read by then, yet neither
        // may reach the parameters.
        const ExportParameters p(folder.write("broken.json", R"({"format": "obj", "haircuts": {"list": ["a"]})"));
        EXPECT_EQ(Containers::of(p), kDefaults);
        EXPECT_TRUE(p.haircuts.list.empty());
        EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, "Cannot parse json configuration file " +
                                                            folder.path("broken.json") + ": line 1, column 46: "),
                  1)
            << log.all();
    }
    {
        const ExportParameters p(folder.write("ok.json", R"({"format": "fbx", "outfits": {"list": ["a"]}})"));
        EXPECT_EQ(p.format, F::fbx);
        EXPECT_EQ(p.outfits.list, std::vector<std::string>{"a"});
    }
    // A failed parse does not apply the container rules either.
    ExportParameters p;
    // Set by hand so that the container rules would have something to change: for obj they turn
    // embedding off, as the table above shows. The flag still being true proves that they did not
    // run.
    p.format = F::obj;
    std::istringstream in("{");
    EXPECT_FALSE(p.parseExportParameters(in));
    EXPECT_TRUE(p.haircuts.embed);
}

// A document that is valid JSON but not an object is treated more strictly than a malformed one.
// The exception is null, which the format table accepts as an empty object.
TEST(Pipeline_ExportParameters, TopLevelOfAnotherKindIsARuntimeError) {
    for (const char* text : {"[]", R"([{"format": "obj"}])", R"("gltf")", "3", "false"}) {
        ExportParameters p;
        std::istringstream in(text);
        EXPECT_THROW(p.parseExportParameters(in), std::runtime_error) << text;
    }
    testing::ScratchFolder folder;
    const std::string file = folder.write("array.json", "[1]");
    // Written as try and catch because the message is checked too, and it must begin with the file
    // name. The added failure covers the case that nothing is thrown, which would otherwise pass
    // unnoticed.
    try {
        ExportParameters p(file);
        ADD_FAILURE() << "an array was read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), file + ": the export parameters must be a JSON object, not an array");
    }
}

}  // namespace
}  // namespace velkora
