// The tool and the store writer: the same bytes on every run, the logical names a
// run reads under the encrypted policy, and clear failures that touch nothing they
// must not.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "velkora/core/check.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/demo_resources/demo_resources.h"
#include "velkora/demo_resources/demo_store.h"
#include "velkora/io/testing/io_test_utils.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/testing/unlistable_folder.h"

namespace velkora::demo {
namespace {

using testing::checkMessage;
using DemoResources_StoreTool = testing::ScratchDir;

// The tests here only read this folder; whatever they write goes below the scratch folder that
// path() points into.
std::string buildStore() { return joinPath(VELKORA_BINARY_DIR, kDemoStoreFolder); }

// Status stays -1 unless the tool exits by itself, so a run ended by a signal matches neither the
// 0 nor the 1 the tests ask for.
struct ToolRun {
    int status = -1;
    std::string output;  // standard output and error
};

// The arguments go into the shell command as they stand, so callers put single quotes around each
// path. An empty string runs the tool with no argument at all, which the usage case relies on.
ToolRun runTool(const std::string& arguments) {
    ToolRun run;
    int raw = -1;
    run.output = testing::runCommand(std::string("'") + VELKORA_DEMO_TOOL + "' " + arguments, &raw);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// Trailing newlines are skipped before the line's start is searched for: in "a\nb\n\n" the end is
// index 2, the newline before it index 1, and the result "b". Text that is empty or all newlines
// gives "".
std::string lastLine(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t newline = text.rfind('\n', end);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end - start + 1);
}

// A store is expected to be flat: logical names such as "a/one.txt" must not show up as
// subfolders. The check is not fatal, so the files are still returned and compared after it fails.
std::vector<std::string> filesOf(const std::string& folder) {
    std::vector<std::string> folders, files;
    listDirectory(folder, &folders, &files, true);
    EXPECT_TRUE(folders.empty()) << folder;
    return files;
}

TEST_F(DemoResources_StoreTool, GeneratingAgainGivesTheBuildsStoreByteForByte) {
    ASSERT_TRUE(doesDirectoryExist(buildStore())) << "the build writes " << buildStore();
    const std::string store = path("store");
    const ToolRun run = runTool("'" + store + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    // rfind with position 0 can match only at the very start, which makes this a prefix test; the
    // size itself is left open.
    EXPECT_EQ(lastLine(run.output).rfind("Store size: ", 0), 0u) << run.output;

    const std::vector<std::string> files = filesOf(store);
    // Equal lists mean the same names and number of files, so the loop below misses no file that
    // only one of the stores has.
    EXPECT_EQ(files, filesOf(buildStore()));
    // Comparing inside EXPECT_TRUE keeps the raw bytes out of the failure message; only the file's
    // name is printed.
    for (const std::string& file : files)
        EXPECT_TRUE(testing::readBytes(joinPath(store, file)) == testing::readBytes(joinPath(buildStore(), file)))
            << file << " differs";
}

// Needs no scratch folder, since it only opens resources of the build's store by their logical
// names. It proves that each name can be opened, not that its content is a working network.
TEST(DemoResources_Store, HoldsEveryNetworkFileARunReads) {
    const ResourceManagerFilesystem store(buildStore(), demoStorePolicy());
    const std::vector<std::string> names = {
        "face_analysis/facenet.bin",
        "face_analysis/danv2_stage1r.bin",
        "face_analysis/danv2_stage2r.bin",
        "face_analysis/danv2_mean_shape1.csv",
        "face_analysis/danv2_mean_shape2.csv",
        "face_analysis/danv2_config1.json",
        "face_analysis/danv2_config2.json",
        "gender_classification/network/model_rounded.bin",
        "gender_classification/canonic_landmarks.csv",
        "race_classification/network/model_rounded.bin",
        "age_classification/network/model_rounded.bin",
        "age_classification/canonic_landmarks.csv",
        "hair_resources/hair_segmentation/network/model.bin",
        "hair_resources/hair_segmentation/canonic_landmarks.csv",
        "relighting/net_rgb.bin",
        "relighting/net_mix.bin",
        "rotation_predictor/angle.model",
        "deep_learning/net.bin",
        "deep_learning/net_rotations.bin",
        "deep_learning/cloth_segmentation.bin",
        "deep_learning/body_shape_prediction_net.bin",
        "deep_learning/glasses_detection_net.bin",
        "deep_learning/beard_classify_net.bin",
        "deep_learning/smile_removal_net.bin",
        "deep_learning/glasses_removal_net.bin",
        "deep_learning/glasses_check_net.bin",
        "deep_learning/beard_removal_net.bin",
    };
    for (const std::string& name : names) EXPECT_TRUE(store.getResource(name)->good()) << name;
    for (const char* gender : {"female", "male"}) {
        const std::string folder = std::string("body_shapes/") + gender + "/ml/";
        // The models are numbered 0 to 9 in each gender's folder, 20 files over both.
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(store.getResource(folder + "models/" + std::to_string(i) + ".model")->good()) << folder << i;
        for (const char* file : {"imputer/medians.txt", "imputer/coefficients.txt"})
            EXPECT_TRUE(store.getResource(folder + file)->good()) << folder << file;
    }
}

TEST_F(DemoResources_StoreTool, ToolFailsClearlyAndLeavesForeignFilesAlone) {
    testing::writeBytes(path("file"), "not a folder");
    createDirectories(path("foreign"));
    testing::writeBytes(path("foreign/notes.txt"), "mine");
    const std::string deep = testing::makeUnlistableFolder(dir_);
    // Each message need only occur somewhere in the output. The first three cases are wrong
    // command lines (no folder, two folders, an unknown flag), the others folders that cannot take
    // a store.
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"", "Usage: generate_demo_resources <folder> [--full-size]"},
        {"'" + path("a") + "' '" + path("b") + "'", "Usage:"},
        {"'" + path("a") + "' --small", "Usage:"},
        {"'" + path("file") + "'", "is a file, not a folder"},
        {"'" + path("foreign") + "'", "holds notes.txt, which is no stored file"},
        {"'" + deep + "'", "packing into"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        // Exactly 1 is asked for, so a crash, reported as -1, does not pass as a clear failure.
        EXPECT_EQ(run.status, 1) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
    // Read after all the cases, so damage done by any one of them shows here.
    EXPECT_EQ(testing::readBytes(path("foreign/notes.txt")), "mine");
    EXPECT_EQ(testing::readBytes(path("file")), "not a folder");
}

TEST_F(DemoResources_StoreTool, WriterReplacesAnEarlierStoreAndRefusesBadNames) {
    const std::string store = path("store");
    writeDemoStore({{"a/one.txt", "1"}, {"b/two.txt", "2"}}, store);
    ASSERT_EQ(filesOf(store).size(), 2u);
    // The second write leaves out a/one.txt, so the count must fall from 2 to 1: the writer
    // replaces the whole store and does not merge into it.
    writeDemoStore({{"b/two.txt", "two"}}, store);
    ASSERT_EQ(filesOf(store).size(), 1u);
    const ResourceManagerFilesystem manager(store, demoStorePolicy());
    EXPECT_EQ(manager.getResource("b/two.txt")->read(), "two");
    EXPECT_FALSE(manager.getResource("a/one.txt")->good());

    EXPECT_NE(checkMessage([&] { writeDemoStore({{"../up.txt", "x"}}, store); }).find("../up.txt is refused"),
              std::string::npos);
    EXPECT_NE(checkMessage([&] { writeDemoStore({}, store); }).find("no resources to store"), std::string::npos);
    // Both refusals above were aimed at this same store. The earlier content must still be
    // readable, so a writer has to check its input before it removes anything.
    EXPECT_EQ(manager.getResource("b/two.txt")->read(), "two");
}

}  // namespace
}  // namespace velkora::demo
