// The program as a process: its command-line errors, its exit codes, the export-only
// road in every format before the judges, and what the output folder keeps.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standalone_fixtures.h"

namespace velkora {
namespace {

using testing::expectJudgesAccept;
using testing::hasText;
using testing::ProgramRun;
using testing::progressLines;
using testing::shellStatus;
using testing::writeBytes;

// Starts the program as a separate process for each case and judges it by its exit status, its two
// output streams and the files it leaves. The export tests first save a template avatar and name
// its folder as the intermediate data, so they need no photo. Runs share nothing but the files in
// the scratch folder, so each test writes its inputs first and, where something must survive,
// compares the bytes before and after. The program's negative codes are compared through
// shellStatus, because a process status holds just the low eight bits.
const char kUsage[] =
    "Usage: <inputImageFilename> <outputDir> <resourcesPath>\n"
    "Optional arguments:\n"
    "-intermediateDataPath <path> : path where to store intermediate data (the avatar as computed). Without "
    "-exportParams it is <outputDir> unless given.\n"
    "-computationParams <path>    : path to JSON file with computation parameters.\n"
    "-exportParams <path>         : path to JSON file with parameters that specify output format and exported "
    "assets.\n"
    "-log                         : print the stages and their timings on standard error.\n"
    "-h, --help                   : print this text.\n"
    "\n"
    "Without -exportParams the avatar is saved (model.ply, model.gltf, model.bin, model.jpg, model.json) into the "
    "intermediate data path, <outputDir> by default, and nothing is removed.\n"
    "With -exportParams the export EMPTIES <outputDir> and writes the avatar into <outputDir>/avatar; the "
    "intermediate data is saved only when -intermediateDataPath is given.\n"
    "\n"
    "To save the generated avatar in different format or with additional assets (haircuts/outfits/blendshapes), "
    "use the following command:\n"
    "-exportOnly <outputDir> <resourcesPath> -intermediateDataPath <path> -exportParams <path>\n";

// Compared with the whole of standard output, so it must match to the last character. Unlike the
// usage text it ends without a newline.
const char kNoIntermediate[] =
    "You are going to make an export for the generated avatar. But the directory with intermediate data isn't "
    "provided.\nPlease specify: -intermediateDataPath <path>";
const char kNoExportFile[] =
    "You are going to make an export for the generated avatar. But the export parameters file isn't "
    "provided.\nPlease specify: -exportParams <path>";

class Standalone_Program : public testing::ProgramTest {};

// Without -intermediateDataPath and -exportParams the output folder stands in for the intermediate
// data, so the export file is the one thing reported as missing. Once -exportParams is given that
// default no longer applies, and the intermediate folder is reported instead. An option in the
// last place counts as not given.
TEST_F(Standalone_Program, CommandLineErrorsPrintTheirTextAndExit1BeforeAnythingIsLogged) {
    const std::string store = testing::storeFolder();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"no arguments", {}, kUsage},
        {"one", {"photo.jpg"}, kUsage},
        {"two", {"photo.jpg", "out"}, kUsage},
        {"export-only with the export file only", {"-exportOnly", "out", store, "-exportParams", "e.json"},
         kNoIntermediate},
        {"export-only with the intermediate folder only", {"-exportOnly", "out", store, "-intermediateDataPath", "d"},
         kNoExportFile},
        {"export-only with neither (the output folder stands in)", {"-exportOnly", "out", store}, kNoExportFile},
        {"an option last has no value", {"-exportOnly", "out", store, "-exportParams", "e.json", "-intermediateDataPath"},
         kNoIntermediate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        // An empty standard error also means that the warnings about unused arguments come later
        // than these errors: the case with an option last prints none.
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(doesDirectoryExist(path("out")));
}

TEST_F(Standalone_Program, HelpPrintsTheUsageAndExits0) {
    // Help wins over the rest of the command line, whether it stands first, where the positionals
    // would be, or last after a full set of arguments. The photo and the export file of the last
    // case do not have to exist.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-h"}, {"--help"}, {"photo.jpg", "out", testing::storeFolder(), "-exportParams", "e.json", "--help"}}) {
        SCOPED_TRACE(args.back());
        const ProgramRun r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(doesDirectoryExist(path("out")));
}

TEST_F(Standalone_Program, ArgumentsItDoesNotUseAreOneWarningEach) {
    testing::saveTemplateAvatar(path("saved"));
    writeBytes(path("e.json"), "{}");
    // -output stands last but is reported as unknown and not as an option without a value, since
    // that message is kept for options that take one. -logs must not pass for -log either.
    const ProgramRun r = run({"-exportOnly", path("out"), testing::storeFolder(), "-intermediateDataPath",
                              path("saved"), "-logs", "extra", "-exportParams", path("e.json"), "-log", "-output"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each text starts with the end of glog's line prefix and closes with the newline, so a longer
    // message that merely contains the words does not match.
    for (const char* line : {"] Unknown option -logs is ignored (-h lists the options)\n",
                             "] Argument extra is ignored: the program takes three before its options\n",
                             "] Unknown option -output is ignored (-h lists the options)\n"}) {
        const std::size_t at = r.err.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << r.err;
        // Steps back to the first character of the line, which glog sets to the severity letter.
        // When the match is in the first line, rfind returns npos, and adding 1 wraps to index 0,
        // the start of the text.
        EXPECT_EQ(r.err[r.err.rfind('\n', at) + 1], 'W') << "a warning: " << line;
    }
}

// The version line serves as the probe for info messages. The folder with the saved data is
// missing, so each run ends soon with the same error, and errors show up with or without -log. In
// the last case -log is taken as the name of the output folder and switches nothing on.
TEST_F(Standalone_Program, LogsInfoOnlyWithLogAmongTheOptionalArguments) {
    writeBytes(path("e.json"), "{}");
    const std::string store = testing::storeFolder(), missing = path("missing"), e = path("e.json");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool info;
    } cases[] = {
        {"without", {"-exportOnly", path("o"), store, "-intermediateDataPath", missing, "-exportParams", e}, false},
        {"last", {"-exportOnly", path("o"), store, "-intermediateDataPath", missing, "-exportParams", e, "-log"}, true},
        {"as an option's value",
         {"-exportOnly", path("o"), store, "-intermediateDataPath", missing, "-computationParams", "-log",
          "-exportParams", e},
         true},
        {"in a positional place", {"-exportOnly", "-log", store, "-intermediateDataPath", missing, "-exportParams", e},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun r = run(c.args);
        // Nothing to load: a failed check, code -3, which the exit line repeats.
        EXPECT_EQ(r.status, shellStatus(-3));
        EXPECT_TRUE(hasText(r.err, "Exception: Check failed: !avatarData.bodyModel.vertices.empty() " + missing + "/model.ply")) << r.err;
        EXPECT_EQ(hasText(r.err, "Velkora version: "), c.info) << r.err;
    }
}

// The codes -2 and -3 reach the test as 254 and 253. The expected text of the first case names
// export-0.json, the file that the test's first exportOnly call writes its request to, so that
// case has to stay first.
TEST_F(Standalone_Program, ExceptionsEndTheRunWithTheCodeOfTheirKind) {
    testing::saveTemplateAvatar(path("saved"));
    struct Case {
        const char* name;
        std::string saved, request;
        int code;
        std::string logged;
    } cases[] = {
        {"a request that is not an object", path("saved"), "[1]", -2,
         "Runtime error: " + path("export-0.json") + ": the export parameters must be a JSON object, not an array"},
        {"nothing saved to load", path("nothing"), "{}", -3, "Exception: Check failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun r = exportOnly(c.saved, path("out"), c.request);
        EXPECT_EQ(r.status, shellStatus(c.code));
        EXPECT_TRUE(hasText(r.err, c.logged)) << r.err;
        EXPECT_FALSE(hasText(r.out, "Done.")) << r.out;
    }
}

// Lines of standard error logged at WARNING.
std::vector<std::string> warnings(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    // Takes a line by its severity letter and cuts the prefix, time and source position included,
    // so that texts can be compared exactly. A line that starts with W but has no prefix end stays
    // in the list without its first letter, because npos + 2 wraps to 1, and so shows up in a
    // comparison.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == 'W') lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
}

// The files below folder with their bytes.
std::map<std::string, std::string> written(const std::string& folder) {
    std::map<std::string, std::string> files;
    // The keys are paths relative to folder, so two exports into different folders can be compared
    // directly. Folders themselves are not recorded; an empty one makes no difference.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = testing::readBytes(entry.path().string());
    return files;
}

TEST_F(Standalone_Program, EachProblemOfTheExportFileIsOneWarningWithoutLogAndTheDefaultsExport) {
    testing::saveTemplateAvatar(path("saved"));
    const std::string store = testing::storeFolder();
    // {file} stands for the path of the request file, known only inside the loop. The parse
    // error's position counts from 1: in {"format": "ply",} the comma is character 17 and the
    // closing brace, where a member name was expected, is 18.
    struct Case {
        const char* name;
        std::string text;    // empty: no file at all
        std::string sameAs;  // the request without the problem
        std::string warning;
    } cases[] = {
        {"a file that is not there", "", "{}", "Cannot open the file {file}: No such file or directory; the defaults are used"},
        {"a parse error", R"({"format": "ply",})", "{}",
         "Cannot parse json configuration file {file}: line 1, column 18: Missing '}' or object member name; the "
         "defaults are used"},
        {"an unknown format", R"({"format": "stl"})", "{}",
         "{file}: \"format\" has the unknown value \"stl\" (known: ply, obj, fbx, gltf, glb, bin); it is ignored"},
        {"a format in capitals", R"({"format": "GLB"})", "{}",
         "{file}: \"format\" has the unknown value \"GLB\" (known: ply, obj, fbx, gltf, glb, bin); it is ignored"},
        {"a haircut the store does not hold", R"({"format": "obj", "haircuts": {"list": ["short_cropz"]}})",
         R"({"format": "obj"})",
         "{file}: \"haircuts.list\" names the haircut \"short_cropz\", which the resources folder " + store +
             " does not hold; it is left out"},
        {"an unknown key", R"({"format": "obj", "haircutz": {"list": ["short_crop"]}})", R"({"format": "obj"})",
         "{file}: unknown key \"haircutz\"; it is ignored"},
        {"a value of the wrong type", R"({"format": "fbx", "embed_textures": "yes"})", R"({"format": "fbx"})",
         "{file}: \"embed_textures\" must be true or false, not the string \"yes\"; it is ignored"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("request-" + std::to_string(n) + ".json");
        if (!c.text.empty()) writeBytes(file, c.text);
        writeBytes(path("clean.json"), c.sameAs);
        // Both names use the same number, since n goes up only after the second one is built: the
        // first case has request-0.json, out-0 and clean-0. Fresh folders keep one case's files
        // out of the next comparison.
        const std::string out = path("out-" + std::to_string(n)), clean = path("clean-" + std::to_string(n++));
        const ProgramRun r = run({"-exportOnly", out, store, "-intermediateDataPath", path("saved"), "-exportParams", file});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected = c.warning;
        // Replaces the six characters of {file}. Each warning in the table must contain it,
        // because replace throws when find returns npos.
        expected.replace(expected.find("{file}"), 6, file);
        // Comparing the whole list shows that the problem brings exactly one warning and no others
        // along with it.
        EXPECT_EQ(warnings(r.err), std::vector<std::string>{expected}) << r.err;
        const ProgramRun reference =
            run({"-exportOnly", clean, store, "-intermediateDataPath", path("saved"), "-exportParams", path("clean.json")});
        ASSERT_EQ(reference.status, 0) << reference.err;
        // The same run without the problem must be silent, which ties the warning above to the
        // problem itself.
        EXPECT_EQ(reference.err, "");
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print the bytes of the exported
        // files on a mismatch. The comparison holds only while an export contains neither its own
        // folder's path nor the time.
        EXPECT_TRUE(written(out) == written(clean)) << "the export differs from the one without the problem";
    }
}

TEST_F(Standalone_Program, TheFirstOfTwoEqualOptionsWins) {
    testing::saveTemplateAvatar(path("saved"));
    writeBytes(path("e.json"), "{}");
    // Both orders are needed: if the last option won, the two results would simply swap, and a
    // program that tried both folders would succeed twice.
    for (const bool savedFirst : {true, false}) {
        SCOPED_TRACE(savedFirst);
        const std::string first = savedFirst ? path("saved") : path("nothing");
        const std::string second = savedFirst ? path("nothing") : path("saved");
        const ProgramRun r = run({"-exportOnly", path("out"), testing::storeFolder(), "-intermediateDataPath", first,
                                  "-intermediateDataPath", second, "-exportParams", path("e.json")});
        EXPECT_EQ(r.status, savedFirst ? 0 : shellStatus(-3)) << r.err;
    }
}

TEST_F(Standalone_Program, ExportOnlyWritesEveryFormatTheJudgesAccept) {
    testing::saveTemplateAvatar(path("saved"));
    const std::regex done(R"(Done\. Overall time: \d+\.\d\ds\n$)");
    testing::AssimpCounts expected;
    // gltf has to come first, because its counts become the reference that the other formats are
    // judged against.
    for (const std::string format : {"gltf", "glb", "fbx", "ply", "obj"}) {
        SCOPED_TRACE(format);
        const std::string out = path("out-" + format);
        const ProgramRun r = exportOnly(path("saved"), out, R"({"format": ")" + format + R"("})");
        ASSERT_EQ(r.status, 0) << r.err;
        // An export-only run has no pipeline lines. With no outfits the weight is 0.2, so the
        // halfway line of the export is 1 - 0.1, printed as 90.00.
        EXPECT_EQ(progressLines(r.out), (std::vector<std::string>{"90.00", "100.00"})) << r.out;
        EXPECT_TRUE(std::regex_search(r.out, done)) << r.out;
        EXPECT_TRUE(doesFileExist(joinPath(out, "avatar", "model.json")));
        if (format == "gltf") {
            expected = testing::gltfCounts(joinPath(out, "avatar", "model.gltf"));
            // With zero faces as the reference, empty exports in the other formats could pass as
            // equal.
            ASSERT_GT(expected.faces, 0);
        }
        expectJudgesAccept(format, out, expected);
    }
}

TEST_F(Standalone_Program, FiveOutfitsListedLeaveTheExportItsShareOfTheProgress) {
    testing::saveTemplateAvatar(path("saved"));
    const ProgramRun r = exportOnly(path("saved"), path("out"),
                                    R"({"outfits": {"list": ["outfit_shirt", "outfit_trousers", "a", "b", "c"]}})");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(progressLines(r.out), (std::vector<std::string>{"95.45", "100.00"})) << r.out;
}

// The files of the saved avatar, byte for byte.
std::vector<std::string> savedBytes(const std::string& folder) {
    std::vector<std::string> bytes;
    // The fixed order lets two results be compared entry by entry.
    for (const char* file : {"model.ply", "model.gltf", "model.bin", "model.jpg", "model.json"})
        bytes.push_back(testing::readBytes(joinPath(folder, file)));
    return bytes;
}

// Since the intermediate data lies in the output folder, that folder as a whole is kept, and only
// avatar and long_bob, which this request writes, are cleared. The two stale files must therefore
// go, while notes.txt, outside both, must stay.
TEST_F(Standalone_Program, AnExportOnlyRunKeepsTheIntermediateDataItReadsFromTheOutputFolder) {
    struct Case {
        const char* name;
        std::string saved;  // below the output folder
    } cases[] = {{"the output folder itself", ""}, {"a folder inside it", "saved"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = path(std::string("out-") + (c.saved.empty() ? "same" : "inside"));
        const std::string saved = c.saved.empty() ? out : joinPath(out, c.saved);
        testing::saveTemplateAvatar(saved);
        const std::vector<std::string> before = savedBytes(saved);
        createDirectories(joinPath(out, "avatar"));
        writeBytes(joinPath(out, "avatar", "stale.txt"), "from an earlier export");
        createDirectories(joinPath(out, "long_bob"));
        writeBytes(joinPath(out, "long_bob", "stale.txt"), "from an earlier export");
        writeBytes(joinPath(out, "notes.txt"), "the user's");

        // -log is passed for the message about the kept folder, which is looked for below.
        const ProgramRun r =
            exportOnly(saved, out, R"({"format": "obj", "haircuts": {"list": ["long_bob"]}})", {"-log"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(hasText(r.err, "Output folder holds the intermediate data; it is not emptied.")) << r.err;
        EXPECT_EQ(savedBytes(saved), before);
        EXPECT_TRUE(doesFileExist(joinPath(out, "avatar", "model.obj")));
        EXPECT_TRUE(doesFileExist(joinPath(out, "long_bob", "model.obj")));
        EXPECT_FALSE(doesFileExist(joinPath(out, "avatar", "stale.txt")));
        EXPECT_FALSE(doesFileExist(joinPath(out, "long_bob", "stale.txt")));
        EXPECT_TRUE(doesFileExist(joinPath(out, "notes.txt")));
        // And it loads again.
        EXPECT_EQ(exportOnly(saved, path("again"), "{}").status, 0);
    }
}

// In the third case the output folder is the scratch folder itself, so its avatar folder, which
// the export writes, is the very folder the intermediate data is read from. Keeping the output
// folder as a whole would not protect it, hence the refusal.
TEST_F(Standalone_Program, RefusesLayoutsWhoseEmptyingOrExportWouldDestroyWhatItReads) {
    testing::saveTemplateAvatar(path("saved"));
    // A stand-in for a resources folder: the refusal comes before anything is read.
    createDirectories(path("res"));
    writeBytes(path("res/res_stored.bytes"), "stored");
    writeBytes(path("e.json"), "{}");
    struct Case {
        const char* name;
        std::string out, resources, saved;
        std::string logged;
    } cases[] = {
        {"the output folder is the resources folder", path("res"), path("res"), path("saved"),
         "is or holds the resources folder"},
        {"the output folder holds the resources folder", dir_, path("res"), path("saved"),
         "is or holds the resources folder"},
        {"the intermediate data lies in the avatar folder", path("."), testing::storeFolder(), path("avatar"),
         "which the export rewrites"},
    };
    testing::saveTemplateAvatar(path("avatar"));
    const std::vector<std::string> before = savedBytes(path("avatar"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun r = run({"-exportOnly", c.out, c.resources, "-intermediateDataPath", c.saved,
                                  "-exportParams", path("e.json")});
        // A refusal is an ordinary return with 1, as for command-line errors, and not one of the
        // codes for exceptions.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(hasText(r.err, c.logged)) << r.err;
        // Checked after each case, not just for the folder that case names, so damage is reported
        // under the case that caused it.
        EXPECT_EQ(testing::readBytes(path("res/res_stored.bytes")), "stored");
        EXPECT_EQ(savedBytes(path("avatar")), before);
    }
}

TEST_F(Standalone_Program, EmptyingTheOutputFolderRemovesALinkButNeverWhatItPointsTo) {
    testing::saveTemplateAvatar(path("saved"));
    createDirectories(path("precious"));
    writeBytes(path("precious/keep.txt"), "kept");
    createDirectories(path("out/folder"));
    // This link sits one level down, so it is met only while a subfolder is being removed; the
    // next one lies directly in the output folder. Following either would reach into precious.
    ASSERT_EQ(symlink(path("precious").c_str(), path("out/folder/link").c_str()), 0);
    ASSERT_EQ(symlink(path("precious/keep.txt").c_str(), path("out/file-link").c_str()), 0);

    const ProgramRun r = exportOnly(path("saved"), path("out"), "{}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(doesDirectoryExist(path("out/folder")));
    // The target still exists, so a link left behind would still lead to a file.
    EXPECT_FALSE(doesFileExist(path("out/file-link")));
    EXPECT_EQ(testing::readBytes(path("precious/keep.txt")), "kept");
    EXPECT_TRUE(doesFileExist(path("out/avatar/model.gltf")));
}

// -exportParams matters here: only a run with an export empties the output folder, so without it
// earlier.txt would prove nothing. Its survival shows that the photo is read before the emptying.
// The code 13 comes from the avatar generation and is passed on unchanged as the exit status.
TEST_F(Standalone_Program, AnUnreadablePhotoEndsTheRunWith13BeforeTheOutputFolderIsTouched) {
    writeBytes(path("photo.jpg"), "not a picture");
    writeBytes(path("e.json"), "{}");
    createDirectories(path("out"));
    writeBytes(path("out/earlier.txt"), "earlier");
    for (const std::string& photo : {path("photo.jpg"), path("missing.jpg")}) {
        SCOPED_TRACE(photo);
        const ProgramRun r = run({photo, path("out"), testing::storeFolder(), "-exportParams", path("e.json")});
        EXPECT_EQ(r.status, 13);
        EXPECT_TRUE(hasText(r.err, (photo == path("photo.jpg") ? "Cannot decode the photo " : "Cannot open the photo ") +
                                       photo + ": "))
            << r.err;
        EXPECT_TRUE(hasText(r.err, "Avatar generation failed with code: 13")) << r.err;
        // The pipeline reports its start and then nothing more, so neither the export's lines nor
        // a final 100.00 may follow.
        EXPECT_EQ(progressLines(r.out), std::vector<std::string>{"0.00"}) << r.out;
        EXPECT_EQ(testing::readBytes(path("out/earlier.txt")), "earlier");
    }
}

}  // namespace
}  // namespace velkora
