/*
 * Tests directory listing, creation and removal, path cutting and whole-file writing on a real
 * file system. Each fixture test works in a fresh temporary folder that is deleted afterwards, and
 * reaches its files through at(), while the path-cutting tests only compare strings. The last test
 * makes writes fail in several ways and checks what remains in the folder, because a failed write
 * should leave neither a shortened file nor a damaged link or device.
 */
#include "velkora/utils/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "velkora/core/testing/log_capture.h"
#include "velkora/core/testing/write_failures.h"
#include "velkora/utils/write_whole_file.h"
#include "velkora/core/check.h"

namespace velkora {
namespace {

using Names = std::vector<std::string>;

class Utils_Filesystem : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velkora_fs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    // Runs after a failed test too, so nothing is left in /tmp.
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

    std::string at(const std::string& name) const { return root_ + "/" + name; }
    void makeFile(const std::string& name, const std::string& bytes = "x") const {
        std::ofstream(at(name), std::ios::binary) << bytes;
    }
    // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper, not
    // the test that called it.
    void makeDir(const std::string& name) const { ASSERT_EQ(mkdir(at(name).c_str(), 0777), 0); }

    std::string root_;
};

TEST_F(Utils_Filesystem, ListDirectorySortsBytewiseAndSplitsByKind) {
    for (const char* name : {"b", "C", "a", ".hidden"}) makeFile(name);
    makeDir("s");
    // Old entries show that the lists are replaced, not appended to.
    Names dirs{"stale"}, files{"stale"};
    listDirectory(root_, &dirs, &files, true);
    // Byte order puts '.' before capitals and capitals before small letters, whatever the locale.
    EXPECT_EQ(files, (Names{".hidden", "C", "a", "b"}));
    EXPECT_EQ(dirs, Names{"s"});

    // A null list means that this kind of entry is not wanted.
    listDirectory(root_, nullptr, &files, true);
    EXPECT_EQ(files.size(), 4u);
}

TEST_F(Utils_Filesystem, ListDirectoryOfMissingFolderLogsAndEmptiesLists) {
    const std::string missing = at("missing");
    testing::LogCapture log;
    Names dirs{"old"}, files{"old"};
    listDirectory(missing, &dirs, &files, true);
    EXPECT_TRUE(dirs.empty());
    EXPECT_TRUE(files.empty());
    // Even with omitHidden false only the missing folder is reported.
    EXPECT_NO_THROW(listDirectory(missing, &dirs, &files, false));
    // One message from each of the two calls.
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Path not found: " + missing), 2);

    // On an existing folder omitHidden false fails a check. A missing folder is reported before
    // that check is reached, which is why the call above did not throw.
    EXPECT_THROW(listDirectory(root_, &dirs, &files, false), CheckFailure);
}

TEST_F(Utils_Filesystem, RemoveDirectoryRecursiveEmptiesOrRemoves) {
    makeDir("out");
    makeDir("out/a");
    makeDir("out/a/b");
    makeFile("out/top");
    makeFile("out/a/b/deep");
    // With false, only the contents go and the folder itself stays.
    removeDirectoryRecursive(at("out"), false);
    EXPECT_TRUE(doesDirectoryExist(at("out")));
    Names dirs, files;
    listDirectory(at("out"), &dirs, &files, true);
    EXPECT_TRUE(dirs.empty());
    EXPECT_TRUE(files.empty());

    makeDir("out/again");
    removeDirectoryRecursive(at("out"), true);
    EXPECT_FALSE(doesDirectoryExist(at("out")));

    testing::LogCapture log;
    removeDirectoryRecursive(at("out"), true);
    // A single call on a missing path logs the error twice.
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Path not found: " + at("out")), 2);
}

TEST_F(Utils_Filesystem, RemoveDirectoryRecursiveRemovesLinksNotTheirTargets) {
    makeDir("keep");
    makeFile("keep/precious");
    makeFile("keep_file");
    makeDir("out");
    // One link to a folder and one to a file inside the tree, and below a link that is itself the
    // path to remove. Following any of them would delete files outside the tree.
    ASSERT_EQ(symlink(at("keep").c_str(), at("out/dir_link").c_str()), 0);
    ASSERT_EQ(symlink(at("keep_file").c_str(), at("out/file_link").c_str()), 0);
    ASSERT_EQ(symlink(at("keep").c_str(), at("self_link").c_str()), 0);

    removeDirectoryRecursive(at("out"), true);
    EXPECT_FALSE(doesDirectoryExist(at("out")));
    removeDirectoryRecursive(at("self_link"), true);
    struct stat st {};
    // lstat looks at the link itself, whereas stat would follow it to the folder that must
    // survive.
    EXPECT_NE(lstat(at("self_link").c_str(), &st), 0);

    EXPECT_TRUE(doesFileExist(at("keep/precious")));
    EXPECT_TRUE(doesFileExist(at("keep_file")));
}

TEST_F(Utils_Filesystem, ExistenceTestsAndFilesize) {
    makeDir("d");
    makeFile("empty", "");
    makeFile("five", "12345");
    EXPECT_TRUE(doesDirectoryExist(at("d")));
    EXPECT_FALSE(doesFileExist(at("d")));
    EXPECT_TRUE(doesFileExist(at("five")));
    EXPECT_FALSE(doesDirectoryExist(at("five")));
    EXPECT_FALSE(doesDirectoryExist(""));
    EXPECT_FALSE(doesFileExist(""));
    EXPECT_FALSE(doesFileExist(at("missing")));

    EXPECT_EQ(filesize(at("empty").c_str()), 0);
    EXPECT_EQ(filesize(at("five").c_str()), 5);
    // -1 means no size, for a missing path as well as for a folder, which keeps it apart from the
    // 0 of an empty file.
    EXPECT_EQ(filesize(at("missing").c_str()), -1);
    EXPECT_EQ(filesize(at("d").c_str()), -1);
}

TEST(Utils_PathCutting, FileNameParentAndLastComponent) {
    // Both slashes separate, whatever the platform. A path without a separator is its own parent,
    // and a trailing separator leaves an empty file name. Only the last separator is cut for the
    // parent, while the last component skips all trailing ones: a followed by two backslashes has
    // a parent that keeps one of them, and last component a.
    const struct {
        std::string path, fileName, parent, last;
    } cases[] = {
        {"models\\hair.ply", "hair.ply", "models", "hair.ply"},
        {"models/hair.ply", "hair.ply", "models", "hair.ply"},
        {"a/b/", "", "a/b", "b"},
        {"name", "name", "name", "name"},
        {"/name", "name", "", "name"},
        {"C:\\name", "name", "C:", "name"},
        {"C:\\", "", "C:", "C:"},
        {"/", "", "", ""},
        {"a\\b\\", "", "a\\b", "b"},
        {"a\\\\", "", "a\\", "a"},
        {"\\\\\\", "", "\\\\", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getFileName(c.path), c.fileName) << c.path;
        EXPECT_EQ(getParentDirectory(c.path), c.parent) << c.path;
        EXPECT_EQ(getLastPathComponent(c.path, "\\/"), c.last) << c.path;
    }
}

TEST(Utils_PathCutting, FileExtensionIsTheFileNamesOnly) {
    // The extension starts at the last dot of the file name. A dot in a folder name does not
    // count, and a name that begins with its only dot is all extension.
    const struct {
        std::string path, extension;
    } cases[] = {
        {"out/model.gltf", ".gltf"}, {"model.tar.gz", ".gz"}, {"v1.2/model", ""},
        {"v1.2\\model", ""},         {"model", ""},           {"dir/.hidden", ".hidden"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(getFileExtension(c.path), c.extension) << c.path;
}

TEST_F(Utils_Filesystem, GetDirectorySplitsAtTheNativeSeparatorOnly) {
    EXPECT_EQ(getDirectory("models/hair.ply"), "models");
    EXPECT_EQ(getDirectory("models/"), "models");
    EXPECT_EQ(getDirectory("/"), "");
    // A backslash is an ordinary character here, so this is a bare file name and its folder is the
    // current one.
    EXPECT_EQ(getDirectory("models\\hair.ply"), ".");
    EXPECT_EQ(getDirectory(""), ".");
    // The name below is relative, so the folder has to exist in the current directory. Once it
    // does, the expected answer is the name itself instead of ".".
    ASSERT_EQ(chdir(root_.c_str()), 0);
    makeDir("odd\\name");
    EXPECT_EQ(getDirectory("odd\\name"), "odd\\name");
}

TEST_F(Utils_Filesystem, CreateDirectoryMakesOneLevel) {
    createDirectory(at("one"));
    EXPECT_TRUE(doesDirectoryExist(at("one")));
    // An existing folder is accepted, unlike the file in the way further down.
    EXPECT_NO_THROW(createDirectory(at("one")));
    try {
        createDirectory(at("missing/child"));
        FAIL() << "no exception";
    } catch (const CheckFailure& e) {
        // The message ends with the path, which tells the reader which folder could not be made.
        EXPECT_EQ(e.message(), "Check failed: isCreated == true (0 vs. 1) " + at("missing/child"));
    }
    makeFile("file");
    EXPECT_THROW(createDirectory(at("file")), CheckFailure);
}

TEST_F(Utils_Filesystem, CreateDirectoriesBuildsMissingLevelsAndStopsAtAFile) {
    makeDir("out");
    createDirectories(at("out/a/b"));
    EXPECT_TRUE(doesDirectoryExist(at("out/a/b")));
    createDirectories(at("out/a/b"));  // nothing to do
    // Doubled and trailing slashes do not count as levels.
    createDirectories(at("out/x//y/"));
    EXPECT_TRUE(doesDirectoryExist(at("out/x/y")));
    createDirectories(at("fresh/p/q"));  // deepest existing level is the root folder
    EXPECT_TRUE(doesDirectoryExist(at("fresh/p/q")));

    makeFile("out/f");
    // A file in the way stops the creation without an exception, and the file stays as it is.
    createDirectories(at("out/f/g/h"));
    EXPECT_TRUE(doesFileExist(at("out/f")));
    EXPECT_FALSE(doesDirectoryExist(at("out/f/g")));

    EXPECT_NO_THROW(createDirectories(""));
}

// A file that cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Utils_Filesystem, WriteWholeFileReplacesTheContent) {
    ASSERT_TRUE(writeWholeFile(at("f.bin"), std::string(100, 'a')));
    // Shorter than the first content, so leftover bytes would show if the file were not truncated.
    ASSERT_TRUE(writeWholeFile(at("f.bin"), std::string("short")));
    EXPECT_EQ(readAll(at("f.bin")), "short");
    ASSERT_TRUE(writeWholeFile(at("empty.bin"), nullptr, 0));
    EXPECT_EQ(filesize(at("empty.bin").c_str()), 0);
}

TEST_F(Utils_Filesystem, WriteWholeFileReportsFailuresAndLeavesNoCutFile) {
    // Readable by the unprivileged user the read-only case checks access as.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    const std::string bytes(4096, 'x');
    // prepare runs inside the loop, after the folder has been emptied, so each case starts from
    // nothing.
    struct Case {
        const char* name;
        std::string target;
        std::function<void()> prepare;
        std::vector<std::string> left;  // what the folder holds afterwards
    };
    // Declared outside the lambdas, because the restriction set up in prepare must still hold
    // while the write runs.
    std::unique_ptr<testing::FileSizeLimit> limit;
    std::unique_ptr<testing::ReadOnlyFolder> readOnly;
    // The device link survives because only regular files are removed after a failed write. With
    // the link to a file, the shortened target is deleted and the link stays, so link.bin alone is
    // left.
    const Case cases[] = {
        {"a full device through a link", at("full.bin"),
         [&] { ASSERT_EQ(symlink("/dev/full", at("full.bin").c_str()), 0); }, {"full.bin"}},
        {"a folder in the way", at("dir"), [&] { ASSERT_EQ(mkdir(at("dir").c_str(), 0755), 0); }, {"dir"}},
        {"a missing folder", at("none/f.bin"), [] {}, {}},
        {"a read-only folder", at("ro/f.bin"),
         [&] {
             ASSERT_EQ(mkdir(at("ro").c_str(), 0755), 0);
             readOnly = std::make_unique<testing::ReadOnlyFolder>(at("ro"));
         },
         {"ro"}},
        {"a file cut short", at("cut.bin"),
         [&] {
             ASSERT_TRUE(writeWholeFile(at("cut.bin"), std::string("old content")));
             // The 4096 bytes exceed this limit, so the file opens and is truncated but cannot be
             // completed. The old content is lost as well, and the folder should end up empty.
             limit = std::make_unique<testing::FileSizeLimit>(1000);
         },
         {}},
        {"a link to a file cut short", at("link.bin"),
         [&] {
             ASSERT_TRUE(writeWholeFile(at("target.bin"), std::string("old content")));
             ASSERT_EQ(symlink(at("target.bin").c_str(), at("link.bin").c_str()), 0);
             limit = std::make_unique<testing::FileSizeLimit>(1000);
         },
         {"link.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes links without following them, so the device from the first case is not touched.
        removeDirectoryRecursive(root_, false);
        c.prepare();
        EXPECT_FALSE(writeWholeFile(c.target, bytes));
        // Restrictions end before the folder is listed and before the next case empties it.
        limit.reset();
        readOnly.reset();
        EXPECT_EQ(testing::folderEntries(root_), c.left);
    }
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    // Also fails if a regular file had taken the device's place.
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a failed write must never unlink a device";
}

}  // namespace
}  // namespace velkora
