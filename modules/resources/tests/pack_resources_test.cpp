#include "velkora/resources/pack_resources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "test_support.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/resources/resource_policy_encrypted.h"
#include "velkora/utils/testing/unlistable_folder.h"

namespace velkora {
namespace {

using testing::TempDir;

// A small tree with nested folders, an empty file and an image name.
std::vector<std::pair<std::string, std::string>> makeTree(const TempDir& dir) {
    for (const char* folder : {"src", "src/deep_learning", "src/deep_learning/head", "src/textures"})
        EXPECT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"deep_learning/head/head_model.pb", testing::pseudoRandomBytes(4000, 1)},
        {"deep_learning/net.bin", testing::pseudoRandomBytes(90000, 2)},
        {"empty.bin", ""},
        {"textures/skin.png", testing::pseudoRandomBytes(500, 3)},
    };
    for (const auto& f : files) testing::writeFile(dir / ("src/" + f.first), f.second);
    return files;
}

TEST(Resources_PackResources, listsRelativeNamesSorted) {
    TempDir dir;
    const auto files = makeTree(dir);
    std::vector<std::string> expected;
    for (const auto& f : files) expected.push_back(f.first);
    std::vector<std::string> names = {"stale"};
    EXPECT_TRUE(listResourceNames(dir / "src", names));
    EXPECT_EQ(names, expected);
}

TEST(Resources_PackResources, failsNamingEveryFolderOrFileItCannotRead) {
    struct Case {
        const char* what;
        std::function<std::string(const TempDir&)> damage;  // returns what the log must name
        const char* message;
        bool storesNothing;
    } cases[] = {
        {"a folder too deep to open", [](const TempDir& d) { return testing::makeUnlistableFolder(d / "src/deep_learning"); },
         "Unable to list folder: ", true},
        {"a folder without permissions",
         [](const TempDir& d) {
             EXPECT_EQ(::chmod((d / "src/textures").c_str(), 0), 0);
             return d / "src/textures";
         },
         "Unable to list folder: ", true},
        {"a link to nowhere",
         [](const TempDir& d) {
             EXPECT_EQ(::symlink((d / "nowhere").c_str(), (d / "src/gone.bin").c_str()), 0);
             return std::string("gone.bin");
         },
         "Unable create resource: ", false},
    };
    for (const Case& c : cases) {
        // Permissions do not stop root.
        if (std::string(c.what) == "a folder without permissions" && ::geteuid() == 0) continue;
        TempDir dir;
        makeTree(dir);
        const std::string named = c.damage(dir);
        testing::LogCapture log;
        EXPECT_FALSE(packResources(dir / "src", dir / "store", nullptr)) << c.what;
        EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, c.message + named), 1) << c.what << "\n" << log.all();
        EXPECT_EQ(doesDirectoryExist(dir / "store"), !c.storesNothing) << c.what;
        std::vector<std::string> names;
        EXPECT_EQ(listResourceNames(dir / "src", names), !c.storesNothing) << c.what;
        EXPECT_FALSE(names.empty()) << c.what;
        ::chmod((dir / "src/textures").c_str(), 0755);
    }
}

TEST(Resources_PackResources, refusedNameIsLoggedOnceAndFailsThePack) {
    TempDir dir;
    makeTree(dir);
    testing::writeFile(dir / "src/..\\up.bin", "x");
    testing::LogCapture log;
    EXPECT_FALSE(packResources(dir / "src", dir / "store", nullptr));
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Wrong resource: ..\\up.bin"), 1) << log.all();
    EXPECT_EQ(testing::readFile(dir / "store/empty.bin"), "");
}

TEST(Resources_PackResources, packedStoreReadsBackUnderEitherSeparatorAndHidesNames) {
    TempDir dir;
    const auto files = makeTree(dir);
    ASSERT_TRUE(packResources(dir / "src", dir / "store",
                              std::make_unique<ResourcePolicyEncrypted>(true, nullptr)));

    const ResourceManagerFilesystem store(dir / "store", std::make_unique<ResourcePolicyEncrypted>(true, nullptr));
    for (const auto& f : files) {
        std::string backslashed = f.first;
        std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
        std::unique_ptr<Resource> resource = store.getResource(backslashed);
        ASSERT_TRUE(resource->good()) << f.first;
        EXPECT_EQ(resource->read(), f.second) << f.first;
    }

    std::vector<std::string> stored, folders;
    listDirectory(dir / "store", &folders, &stored, true);
    EXPECT_TRUE(folders.empty());
    EXPECT_EQ(stored.size(), files.size());
    for (const std::string& file : stored) {
        const std::string content = testing::readFile(dir / ("store/" + file));
        for (const auto& f : files)
            for (const std::string& part : {f.first, f.first.substr(f.first.rfind('/') + 1)}) {
                EXPECT_EQ(file.find(part), std::string::npos) << file;
                EXPECT_EQ(content.find(part), std::string::npos) << file << " holds " << part;
            }
    }
}

TEST(Resources_PackResources, plainPackMirrorsTheTree) {
    TempDir dir;
    const auto files = makeTree(dir);
    ASSERT_TRUE(packResources(dir / "src", dir / "store", nullptr));
    for (const auto& f : files) EXPECT_EQ(testing::readFile(dir / ("store/" + f.first)), f.second) << f.first;
}

TEST(Resources_PackResources, failsForAMissingFolderAnUnwritableStoreOrClashingNames) {
    TempDir dir;
    makeTree(dir);
    testing::writeFile(dir / "file", "x");
    EXPECT_FALSE(packResources(dir / "missing", dir / "store", nullptr));
    EXPECT_FALSE(packResources(dir / "src", dir / "file", std::make_unique<ResourcePolicyEncrypted>(true, nullptr)));
    testing::writeFile(dir / "src/textures\\skin.png", "same logical name as textures/skin.png");
    EXPECT_FALSE(packResources(dir / "src", dir / "clash", std::make_unique<ResourcePolicyEncrypted>(true, nullptr)));
    EXPECT_FALSE(doesDirectoryExist(dir / "clash"));
    EXPECT_EQ(::mkdir((dir / "empty").c_str(), 0755), 0);
    EXPECT_TRUE(packResources(dir / "empty", dir / "store", nullptr));
}

}  // namespace
}  // namespace velkora
