#pragma once
// Test support: conditions under which writing a file fails, each undone when it goes
// out of scope. Process-wide (file-size limit) or per-thread (file-system user), so
// only for tests that run one at a time in their own process, as CTest runs them.

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkora::testing {

// Makes folder read-only. Root passes over file modes through its capability to override
// them, so as root the calling thread drops that capability meanwhile; unlike switching to
// another user, this keeps every folder above reachable whatever its owner and mode.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string folder) : folder_(std::move(folder)) {
        EXPECT_EQ(::chmod(folder_.c_str(), 0555), 0) << folder_;
        if (::geteuid() == 0) {
            EXPECT_EQ(::syscall(SYS_capget, &header_, saved_), 0) << "capget";
            __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
            reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
            dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
            EXPECT_TRUE(dropped_) << "capset";
        }
    }
    ~ReadOnlyFolder() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
        ::chmod(folder_.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    std::string folder_;
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// Files cannot grow past `bytes`: a longer write stops there (EFBIG), leaving a cut
// regular file, as a full disk does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_), 0);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    sighandler_t previousHandler_ = SIG_DFL;
};

// Names in folder, sorted; links are listed, not followed.
inline std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs save(folder), which writes the file `mesh` and its `companions` into folder,
// once for each way a write fails: the mesh or a companion on a full disk (a link to
// /dev/full), a companion's path taken by a folder, a read-only folder, files cut at
// 64 bytes. Each run gets a fresh folder below root and must give false and leave
// nothing but what the case put there.
inline void expectEveryWriteFailureReported(const std::string& root, const std::string& mesh,
                                            const std::vector<std::string>& companions,
                                            const std::function<bool(const std::string& folder)>& save) {
    struct Case {
        std::string name;
        std::string fullDisk;  // file name linked to /dev/full
        std::string blocked;   // file name taken by a folder
        bool readOnly = false;
        bool cut = false;
    };
    std::vector<Case> cases = {{mesh + " on a full disk", mesh, "", false, false},
                               {"read-only folder", "", "", true, false},
                               {"files cut short", "", "", false, true}};
    for (const std::string& companion : companions) {
        cases.push_back({companion + " on a full disk", companion, "", false, false});
        cases.push_back({companion + " unwritable", "", companion, false, false});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string folder = root + "/" + mesh + "_" + std::to_string(i);
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        std::vector<std::string> left;
        if (!c.fullDisk.empty()) {
            std::filesystem::create_symlink("/dev/full", folder + "/" + c.fullDisk);
            left.push_back(c.fullDisk);
        }
        if (!c.blocked.empty()) {
            std::filesystem::create_directory(folder + "/" + c.blocked);
            left.push_back(c.blocked);
        }
        bool saved = false;
        {
            std::unique_ptr<ReadOnlyFolder> readOnly;
            std::unique_ptr<FileSizeLimit> limit;
            if (c.readOnly) readOnly = std::make_unique<ReadOnlyFolder>(folder);
            if (c.cut) limit = std::make_unique<FileSizeLimit>(64);
            saved = save(folder);
        }
        EXPECT_FALSE(saved);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(folderEntries(folder), left);
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full")) << "a failed write must never unlink a device";
}

}  // namespace velkora::testing
