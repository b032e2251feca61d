// The whole road as the demo runs it: the demo photo through the pipeline on the
// build's store into an exported avatar, and the same avatar in every other format.

#include <unistd.h>

#include <cmath>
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
using testing::writeBytes;

// The leading 0.00, then the pipeline's fractions scaled to 80 of 100, then the export's two steps
// of 10. A stage reported at 0.55 prints 0.55 * 80 = 44.00, and the finished pipeline prints
// 80.00. The comparison is on text, so a new, moved or dropped progress report means changing this
// list.
const std::vector<std::string> kNoOutfitsProgress = {
    "0.00",  "0.80",  "1.60",  "2.40",  "4.00",  "40.00", "40.80", "41.60", "42.40", "43.20", "44.00", "52.00",
    "52.80", "53.60", "54.40", "56.00", "56.80", "57.60", "59.20", "68.00", "76.00", "80.00", "90.00", "100.00"};

// Runs the program on the demo photo, whose path the build supplies as a macro. In a build without
// it, SetUp reports the photo as a missing requirement through VK_REQUIRE_JUDGE.
class Standalone_WholeRoad : public testing::ProgramTest {
protected:
    void SetUp() override {
        testing::ProgramTest::SetUp();
#ifndef VELKORA_DEMO_PHOTO
        VK_REQUIRE_JUDGE(false, "the demo photo (python3-skimage)");
#endif
    }
    static std::string demoFile(const char* name) { return joinPath(VELKORA_SOURCE_DIR, "scripts", "demo", name); }
    static std::string photo() {
#ifdef VELKORA_DEMO_PHOTO
        return VELKORA_DEMO_PHOTO;
#else
        // Keeps the tests compiling in a build that does not define the macro.
        return std::string();
#endif
    }
};

TEST_F(Standalone_WholeRoad, TheDemoPhotoBecomesAnAvatarTheValidatorAccepts) {
    const std::string out = path("demo-output");
    const ProgramRun r = run({photo(), out, testing::storeFolder(), "-computationParams", demoFile("computation.json"),
                              "-exportParams", demoFile("export.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(progressLines(r.out), kNoOutfitsProgress) << r.out;
    EXPECT_TRUE(hasText(r.out, "Done. Overall time: ")) << r.out;
    // Nothing to say without -log: no stage's warning, no library's noise.
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(doesFileExist(joinPath(out, "model.ply"))) << "nothing intermediate is saved";
    // The expected counts come from the very file under test, so this checks that outside readers
    // see the same mesh the document declares.
    expectJudgesAccept("gltf", out, testing::gltfCounts(joinPath(out, "avatar", "model.gltf")));

    // getMemberNames returns the keys sorted, so the expected list below must stay in alphabetical
    // order. Comparing the whole list also catches a key nobody asked for.
    const Json::Value info = testing::parseJson(testing::readBytes(joinPath(out, "avatar", "model.json")));
    // What the demo's computation file asks for, the identity and the predicted body's
    // scale; no edit was asked for, so no edit key.
    EXPECT_EQ(info.getMemberNames(),
              (std::vector<std::string>{"age", "age_confidence", "body_shape_coeffs_10", "eye_iris_color",
                                        "eye_sclera_color", "facial_landmarks_68", "gender", "gender_confidence",
                                        "hair_color", "pipeline", "pipeline_subtype", "race", "race_confidence",
                                        "races", "scale", "skin_color"}));
    EXPECT_EQ(info["pipeline"].asString(), "body_0.3");
    EXPECT_EQ(info["pipeline_subtype"].asString(), "mobile");
    EXPECT_TRUE(info["scale"].isNumeric() && info["scale"].asDouble() > 0.0) << info["scale"];
    ASSERT_EQ(info["body_shape_coeffs_10"].size(), 10u);
    for (const Json::Value& c : info["body_shape_coeffs_10"]) EXPECT_TRUE(c.isNumeric() && std::isfinite(c.asDouble()));
    const Json::Value& landmarks = info["facial_landmarks_68"];
    // Three coordinates for each of the 68 points in one flat array, 204 numbers in all.
    ASSERT_EQ(landmarks.size(), 68u * 3u);
    for (const Json::Value& v : landmarks) EXPECT_TRUE(v.isNumeric() && std::isfinite(v.asDouble()));
}

TEST_F(Standalone_WholeRoad, AnAvatarSavedIntoItsOutputFolderIsKeptAndExportsInEveryFormat) {
    // The same folder is both output and intermediate folder. The export must leave the saved
    // model files at its top level in place, next to the avatar folder it writes.
    const std::string out = path("out");
    const ProgramRun r = run({photo(), out, testing::storeFolder(), "-intermediateDataPath", out, "-exportParams",
                              demoFile("export.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* file : {"model.ply", "model.gltf", "model.bin", "model.jpg", "model.json"})
        EXPECT_TRUE(doesFileExist(joinPath(out, file))) << file;
    const testing::AssimpCounts expected = testing::gltfCounts(joinPath(out, "avatar", "model.gltf"));
    // With zero faces expected, the comparisons below could pass on an empty mesh.
    ASSERT_GT(expected.faces, 0);
    for (const std::string format : {"glb", "fbx", "ply", "obj"}) {
        // A separate folder per format, so no export touches the saved avatar that the next one
        // reads.
        const std::string again = path("out-" + format);
        const ProgramRun e = exportOnly(out, again, R"({"format": ")" + format + R"("})");
        ASSERT_EQ(e.status, 0) << format << "\n" << e.err;
        expectJudgesAccept(format, again, expected);
    }
}

// Outfits lengthen the export, so the pipeline's part of the scale shrinks. The expected values
// fit a total of 220 units: 80 / 220 = 36.36 when the pipeline ends and 210 / 220 = 95.45 before a
// last step of 10.
TEST_F(Standalone_WholeRoad, FiveOutfitsListedLeaveThePipelineItsShareOfTheProgress) {
    writeBytes(path("e.json"), R"({"outfits": {"list": ["outfit_shirt", "outfit_trousers", "a", "b", "c"]}})");
    const ProgramRun r = run({photo(), path("out"), testing::storeFolder(), "-exportParams", path("e.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = progressLines(r.out);
    // Must stop the test here: lines.end() - 3 is undefined on a shorter list.
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"36.36", "95.45", "100.00"}))
        << r.out;
    // Compared as numbers, since as text "100.00" sorts before "36.36".
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LE(std::stod(lines[i - 1]), std::stod(lines[i])) << r.out;
}

TEST_F(Standalone_WholeRoad, AProblemOfTheComputationFileIsOneWarningWithoutLog) {
    // The second key is a misspelling of the first. Its "age" must have no effect, which the last
    // check confirms in the saved model information.
    writeBytes(path("c.json"), R"({"model_info": ["gender"], "modelinfo": ["age"]})");
    const ProgramRun r = run({photo(), path("out"), testing::storeFolder(), "-computationParams", path("c.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    // With nothing on stderr the line is empty and line[0] reads the terminating null, so the next
    // check fails cleanly.
    const std::string line = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(line[0], 'W') << r.err;
    // The leading "] " ends the log prefix, so the message must start with the file's path.
    EXPECT_TRUE(hasText(line, "] " + path("c.json") + ": unknown key \"modelinfo\"; it is ignored")) << r.err;
    // The one extra character is the newline; a second line would make stderr longer.
    EXPECT_EQ(r.err.size(), line.size() + 1) << "one line: " << r.err;
    const Json::Value info = testing::parseJson(testing::readBytes(path("out/model.json")));
    EXPECT_TRUE(info.isMember("gender"));
    EXPECT_FALSE(info.isMember("age"));
}

// The README's commands, as written, from a root that holds the build and the scripts:
// every ```sh block, and the two lines of the first block (which the clean-clone check
// runs on a fresh machine: they install packages and run this suite, so only their
// presence is checked here).
TEST_F(Standalone_WholeRoad, TheReadmeCommandsRunAsWritten) {
    const std::string readme = testing::readBytes(joinPath(VELKORA_SOURCE_DIR, "README.md"));
    // Element 0 of a block is the language after the opening fence; its commands start at index 1.
    std::vector<std::vector<std::string>> blocks;  // commands, continuation lines joined
    std::string language;
    bool inside = false;
    std::istringstream lines(readme);
    for (std::string line; std::getline(lines, line);) {
        // Opening and closing fences look alike, so each one flips the state, and only an opening
        // one starts a block.
        if (line.rfind("```", 0) == 0) {
            inside = !inside;
            language = line.substr(3);
            if (inside) blocks.emplace_back();
            if (inside) blocks.back().push_back(language);
            continue;
        }
        if (!inside || line.empty() || line[0] == '#') continue;
        std::vector<std::string>& block = blocks.back();
        // The size check keeps the language entry from being taken for a command to continue. The
        // trailing backslash is dropped and the next line appended, so "a \" and "b" become "a b".
        if (block.size() > 1 && !block.back().empty() && block.back().back() == '\\')
            block.back() = block.back().substr(0, block.back().size() - 1) + line;
        else
            block.push_back(line);
    }
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0], (std::vector<std::string>{"", "bash scripts/install-deps.sh && bash scripts/demo.sh",
                                                   "bash scripts/install-deps.sh test && bash scripts/test.sh"}));

    // The commands use relative paths, so running them from this root puts their output in the
    // scratch folder while build and scripts are reached through links.
    const std::string root = path("root");
    createDirectories(root);
    ASSERT_EQ(symlink(VELKORA_BINARY_DIR, (root + "/build").c_str()), 0);
    ASSERT_EQ(symlink((std::string(VELKORA_SOURCE_DIR) + "/scripts").c_str(), (root + "/scripts").c_str()), 0);
    int commands = 0;
    for (const std::vector<std::string>& block : blocks) {
        if (block[0] != "sh") continue;
        for (std::size_t i = 1; i < block.size(); ++i, ++commands) {
            SCOPED_TRACE(block[i]);
            int status = -1;
            // Every command gets its own cd into root. They run in the README's order, so a later
            // one can use files an earlier one wrote.
            const std::string output = testing::runCommand("cd '" + root + "' && " + block[i], &status);
            EXPECT_EQ(status, 0) << output;
        }
    }
    // Guards against a parse that finds nothing to run and passes; adding or removing a command in
    // the README's sh blocks means changing this number.
    EXPECT_EQ(commands, 3);
    // What they wrote, where the README says.
    for (const char* file : {"demo-output/avatar/model.gltf", "saved/model.ply", "out/avatar/model.fbx"})
        EXPECT_TRUE(doesFileExist(joinPath(root, file))) << file;
}

TEST_F(Standalone_WholeRoad, WithoutAnExportRequestTheAvatarIsOnlySavedIntoTheOutputFolder) {
    const std::string out = path("out");
    createDirectories(out);
    // A file already in the folder shows whether it gets emptied. Saving must leave it, unlike an
    // export, which empties its output folder.
    writeBytes(joinPath(out, "notes.txt"), "the user's");
    const ProgramRun r = run({photo(), out, testing::storeFolder()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = progressLines(r.out);
    // lines.back() is undefined on an empty list, so this must end the test.
    ASSERT_FALSE(lines.empty());
    // The pipeline's share is 80 of 100, and without an export the remaining 20 are never
    // reported.
    EXPECT_EQ(lines.back(), "80.00");
    EXPECT_TRUE(hasText(r.out, "Done. Overall time: ")) << r.out;
    EXPECT_TRUE(doesFileExist(joinPath(out, "model.ply")));
    EXPECT_TRUE(doesFileExist(joinPath(out, "notes.txt")));
    EXPECT_FALSE(doesDirectoryExist(joinPath(out, "avatar")));
}

}  // namespace
}  // namespace velkora
