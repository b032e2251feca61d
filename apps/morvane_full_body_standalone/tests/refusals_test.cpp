// Layouts the program refuses before any work: an output folder whose emptying would
// take what the user keeps, a folder it cannot write, a resources folder without
// resources. Each refusal exits 1 with one line naming the path, and changes nothing.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standalone_fixtures.h"

namespace velkora {
namespace {

namespace fs = std::filesystem;

using testing::hasText;
using testing::ProgramRun;
using testing::RunOptions;
using testing::writeBytes;

// Every file and folder below root with its bytes and permissions.
std::map<std::string, std::string> snapshot(const std::string& root) {
    // Keys are paths relative to root in an ordered map, so two snapshots compare with == whatever
    // order the directory iterator delivers. Root itself is not an entry, so its own permissions
    // are not recorded.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // symlink_status does not follow links: a link is recorded by its permissions alone, not
        // by what it points to.
        const fs::file_status status = entry.symlink_status();
        // The mode is printed in decimal, so ro with 0555 becomes "365 folder". A changed
        // permission bit shows as a difference even when no byte changed.
        std::string what = std::to_string(static_cast<int>(status.permissions())) + " ";
        if (fs::is_regular_file(status)) what += testing::readBytes(entry.path().string());
        if (fs::is_directory(status)) what += "folder";
        tree[fs::relative(entry.path(), root).string()] = what;
    }
    return tree;
}

// Builds one scratch tree that serves the whole case table: folders with content the snapshot
// would miss, a folder without write permission, a plain file to put where a folder belongs, and a
// resources folder with nothing in it.
class Standalone_Refusals : public testing::ProgramTest {
protected:
    void SetUp() override {
        testing::ProgramTest::SetUp();
        // Not a photo: should a refusal fail, the run ends at the photo (13) before
        // the emptying could take anything.
        for (const char* folder : {"work/inner", "pics", "out", "home", "ro", "emptyres"}) createDirectories(path(folder));
        writeBytes(path("photo.png"), "stands in for a photo");
        writeBytes(path("pics/me.png"), "stands in for a photo");
        // Gives work some content, so that emptying it would show in the snapshot; home gets the
        // same below.
        writeBytes(path("work/notes.txt"), "the user's");
        writeBytes(path("home/notes.txt"), "the user's");
        // Lies directly in the scratch folder, outside work, pics, home and out, so a case that
        // empties one of those is refused for the reason it names and not for holding this
        // request.
        writeBytes(path("e.json"), "{}");
        writeBytes(path("out/e.json"), "{}");
        writeBytes(path("out/c.json"), "{}");
        // Serves four cases: as the output folder, as the parent of one, as the intermediate
        // folder and as the resources folder.
        writeBytes(path("file"), "a file where a folder is expected");
        chmod(path("ro").c_str(), 0555);
    }
    void TearDown() override {
        // Entries of a folder can be removed only with write permission on it, so ro gets that
        // back before the base class's TearDown runs.
        chmod(path("ro").c_str(), 0755);
        testing::ProgramTest::TearDown();
    }
};

TEST_F(Standalone_Refusals, ExitWith1NamingThePathBeforeAnyWorkAndChangeNothing) {
    const std::string store = testing::storeFolder();
    const std::string photo = path("photo.png"), e = path("e.json");
    // The options are positional: the current folder of the run, its environment variables, and a
    // flag passed as true in the three cases that depend on permissions. From work/inner the
    // argument .. means work, which holds the current folder.
    const RunOptions inWork{path("work"), {}, false}, inInner{path("work/inner"), {}, false};
    struct Case {
        const char* name;
        // Photo, output folder and resources folder come first, then the options; -exportOnly
        // takes the photo's place. Without -exportParams the second path is where the avatar is
        // saved, so the message calls it the intermediate data folder.
        std::vector<std::string> args;
        RunOptions options;
        // The case that empties dir_ stops at "which is or holds " because dir_ holds the photo,
        // the request and the current folder alike, and the test does not fix which is named.
        std::string says;  // part of the line, naming the path
        bool needsPermissions = false;
    } cases[] = {
        {"the photo's folder", {path("pics/me.png"), path("pics"), store, "-exportParams", e}, {},
         "which is or holds the photo " + path("pics/me.png")},
        {"the current folder as .", {photo, ".", store, "-exportParams", e}, inWork,
         "The export empties the output folder ., which is or holds the current folder " + path("work")},
        {"a parent of the current folder as ..", {photo, "..", store, "-exportParams", e}, inInner,
         "The export empties the output folder .., which is or holds the current folder " + path("work/inner")},
        {"a parent of the current folder by its path", {photo, dir_, store, "-exportParams", e}, inWork,
         "The export empties the output folder " + dir_ + ", which is or holds "},
        {"the home folder", {photo, path("home"), store, "-exportParams", e}, {"", {{"HOME", path("home")}}, false},
         "which is or holds the home folder " + path("home")},
        {"the folder of the export file", {photo, path("out"), store, "-exportParams", path("out/e.json")}, {},
         "which is or holds the export parameters file " + path("out/e.json")},
        {"the folder of the computation file",
         {photo, path("out"), store, "-computationParams", path("out/c.json"), "-exportParams", e}, {},
         "which is or holds the computation parameters file " + path("out/c.json")},
        {"export-only into the current folder",
         {"-exportOnly", ".", store, "-intermediateDataPath", path("saved"), "-exportParams", e}, inWork,
         "which is or holds the current folder " + path("work")},
        {"a read-only output folder", {photo, path("ro"), store, "-exportParams", e}, {"", {}, true},
         "Cannot write into the output folder " + path("ro") + ": Permission denied", true},
        {"a new output folder in a read-only one", {photo, path("ro/new"), store, "-exportParams", e}, {"", {}, true},
         "Cannot write into the output folder " + path("ro/new") + ": Permission denied", true},
        {"a read-only folder to save into", {photo, path("ro"), store}, {"", {}, true},
         "Cannot write into the intermediate data folder " + path("ro") + ": Permission denied", true},
        {"a file in the output folder's place", {photo, path("file"), store, "-exportParams", e}, {},
         "Cannot write into the output folder " + path("file") + ": Not a directory"},
        {"an output folder below a file", {photo, path("file/out"), store, "-exportParams", e}, {},
         "Cannot write into the output folder " + path("file/out") + ": Not a directory"},
        {"a file in the intermediate folder's place",
         {photo, path("out"), store, "-intermediateDataPath", path("file"), "-exportParams", e}, {},
         "Cannot write into the intermediate data folder " + path("file") + ": Not a directory"},
        {"a resources folder that is not there", {photo, path("new-out"), path("nores"), "-exportParams", e}, {},
         "The resources folder " + path("nores") + " does not exist"},
        {"a resources folder without resources", {photo, path("new-out"), path("emptyres"), "-exportParams", e}, {},
         "The resources folder " + path("emptyres") + " holds none of the program's resources"},
        {"a file as the resources folder", {photo, path("new-out"), path("file"), "-exportParams", e}, {},
         "The resources folder " + path("file") + " is not a folder: Not a directory"},
    };
    const bool permissionsHold = testing::permissionsHoldForPrograms();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A read-only folder does not stop root, so these cases would prove nothing there. That
        // counts as a failure, not a skip, and the other cases still run.
        if (c.needsPermissions && !permissionsHold) {
            ADD_FAILURE() << "cannot run the program without root's permission override";
            continue;
        }
        // Taken anew for each case, so a change made by one failing case is not also blamed on
        // those after it.
        const std::map<std::string, std::string> before = snapshot(dir_);
        const ProgramRun r = testing::runProgram(c.args, dir_, c.options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(hasText(r.err, c.says)) << r.err;
        // Before any work: the pipeline's first progress line never came.
        EXPECT_FALSE(hasText(r.out, "Progress")) << r.out;
        // Covers additions as well as losses: a refusal over the resources folder must not have
        // created new-out either.
        EXPECT_EQ(snapshot(dir_), before);
    }
}

}  // namespace
}  // namespace velkora
