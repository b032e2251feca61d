/*
 * Tests that writeWholeFile replaces a file's content completely, and that a failed write returns
 * false without leaving a partial file. Failures are provoked for real, with a full device, a
 * folder in the way, missing permissions and a file size limit. Each case starts from an emptied
 * folder and is judged by the names left in it.
 */
#include "velkora/utils/write_whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "velkora/core/testing/write_failures.h"
#include "velkora/utils/filesystem.h"

namespace velkora {
namespace {

// Gives each test its own temporary folder, deleted with its content afterwards; at() builds paths
// inside it.
class Utils_WriteWholeFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velkora_write_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Readable by the unprivileged user the read-only case checks access as.
        ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    }
    void TearDown() override { removeDirectoryRecursive(root_, true); }
    std::string at(const std::string& name) const { return root_ + "/" + name; }
    std::string root_;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Utils_WriteWholeFile, ReplacesTheContent) {
    ASSERT_TRUE(writeWholeFile(at("f.bin"), std::string(100, 'a')));
    // The second text is shorter than the first, so any of the 100 old bytes left behind would
    // show.
    ASSERT_TRUE(writeWholeFile(at("f.bin"), std::string("short")));
    EXPECT_EQ(readAll(at("f.bin")), "short");
    ASSERT_TRUE(writeWholeFile(at("empty.bin"), nullptr, 0));
    EXPECT_EQ(filesize(at("empty.bin").c_str()), 0);
}

TEST_F(Utils_WriteWholeFile, FailuresAreReportedAndLeaveNoCutFile) {
    const std::string bytes(4096, 'x');
    struct Case {
        const char* name;
        std::string target;
        std::function<void()> prepare;
        std::vector<std::string> left;  // what the folder holds afterwards
    };
    // Declared outside the table because the prepare steps fill them by reference, and the
    // restrictions must outlive those calls to cover the write.
    std::unique_ptr<testing::FileSizeLimit> limit;
    std::unique_ptr<testing::ReadOnlyFolder> readOnly;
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
             // Set after the old content is written; the 4096-byte write then stops at 1000 bytes,
             // and the damaged file must be gone.
             limit = std::make_unique<testing::FileSizeLimit>(1000);
         },
         {}},
        {"a link to a file cut short", at("link.bin"),
         [&] {
             ASSERT_TRUE(writeWholeFile(at("target.bin"), std::string("old content")));
             ASSERT_EQ(symlink(at("target.bin").c_str(), at("link.bin").c_str()), 0);
             // Only the link may remain: the cut file it points to is removed, not the link
             // itself.
             limit = std::make_unique<testing::FileSizeLimit>(1000);
         },
         {"link.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing false empties the folder but keeps it, as the next case needs it.
        removeDirectoryRecursive(root_, false);
        c.prepare();
        EXPECT_FALSE(writeWholeFile(c.target, bytes));
        // Both restrictions end here, before the listing and before the next case prepares its
        // files.
        limit.reset();
        readOnly.reset();
        EXPECT_EQ(testing::folderEntries(root_), c.left);
    }
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a failed write must never unlink a device";
}

}  // namespace
}  // namespace velkora
