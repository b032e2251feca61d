#include "velkora/resources/resource_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"
#include "velkora/core/check.h"

namespace velkora {
namespace {

using testing::LogCapture;
using testing::TempDir;

const char* const kNotInitialized =
    "velkora::ResourceManager::getInstance Resource manager not initialized! Using default implementation";

TEST(Resources_ResourceManager, fallbackIsBuiltOnceAndLoggedOnEachUnregisteredLookup) {
    ResourceManager::setInstance(nullptr);
    LogCapture log;
    ResourceManager* fallback = ResourceManager::getInstance();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->root(), "");
    EXPECT_EQ(fallback->resourcePath("a\\b.bin"), "a/b.bin");  // plain policy
    EXPECT_EQ(ResourceManager::getInstance(), fallback);
    EXPECT_EQ(log.count(google::GLOG_INFO, kNotInitialized), 1);

    ResourceManagerFilesystem mine("/somewhere");
    ResourceManager::setInstance(&mine);
    EXPECT_EQ(ResourceManager::getInstance(), &mine);

    ResourceManager::setInstance(nullptr);
    EXPECT_EQ(ResourceManager::getInstance(), fallback);
    EXPECT_EQ(log.count(google::GLOG_INFO, kNotInitialized), 2);
}

TEST(Resources_ResourceManager, lifetimeIsLogged) {
    LogCapture log;
    { ResourceManagerFilesystem manager("r"); }
    EXPECT_EQ(log.count(google::GLOG_INFO, "velkora::ResourceManager::ResourceManager"), 1);
    EXPECT_EQ(log.count(google::GLOG_INFO, "velkora::ResourceManager::~ResourceManager"), 1);
}

TEST(Resources_ResourceManagerFilesystem, resourcePathJoinsRootAndPlainName) {
    struct Case {
        const char* root;
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"", "net.bin", "net.bin"},
        {"", "deep_learning\\net.bin", "deep_learning/net.bin"},
        {"res", "deep_learning/net.bin", "res/deep_learning/net.bin"},
        {"res/", "net.bin", "res//net.bin"},  // no normalisation
        {"/abs/res", "a\\b\\c.png", "/abs/res/a/b/c.png"},
    };
    for (const Case& c : cases) {
        ResourceManagerFilesystem manager(c.root);
        EXPECT_EQ(manager.resourcePath(c.name), c.path) << c.root << " + " << c.name;
    }
    ResourceManagerFilesystem manager("old");
    manager.setRoot("new");
    EXPECT_EQ(manager.root(), "new");
    EXPECT_EQ(manager.resourcePath("x"), "new/x");
}

TEST(Resources_ResourceManagerFilesystem, fetchesPlainFilesAsTheyAre) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    testing::writeFile(dir / "folder/item.bin", "content");
    ResourceManagerFilesystem manager(dir.path());

    for (const std::string name : {"folder/item.bin", "folder\\item.bin", "folder//item.bin"}) {
        std::unique_ptr<Resource> resource = manager.getResource(name);
        ASSERT_TRUE(resource && resource->good()) << name;
        EXPECT_EQ(resource->name, name);
        EXPECT_EQ(resource->read(), "content");
        EXPECT_EQ(resource->stream().peek(), std::char_traits<char>::eof());
    }

    std::unique_ptr<Resource> missing = manager.getResource("folder\\missing.bin");
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->good());
    EXPECT_EQ(missing->name, "folder\\missing.bin");
    try {
        missing->read();
        ADD_FAILURE() << "read of a missing resource must fail";
    } catch (const CheckFailure& e) {
        EXPECT_NE(e.message().find("Check failed: stream.good() "), std::string::npos);
        EXPECT_NE(e.message().find(dir / "folder/missing.bin"), std::string::npos) << e.message();
    }
}

TEST(Resources_ResourceManagerFilesystem, createResourceRunsTheLoadStepAndLeavesNameEmpty) {
    ResourceManagerFilesystem manager("");
    std::unique_ptr<Resource> resource = manager.createResource("a.bin", {'x', 0, 'y'});
    ASSERT_TRUE(resource->good());
    EXPECT_EQ(resource->name, "");
    EXPECT_EQ(resource->read(), std::string("x\0y", 3));
}

TEST(Resources_ResourceManagerFilesystem, outsideNamesThatLeaveTheStoreAreRefused) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "store").c_str(), 0755), 0);
    testing::writeFile(dir / "secret", "outside the store");
    testing::writeFile(dir / "source", "bytes");
    ResourceManagerFilesystem manager(dir / "store");

    const std::vector<std::string> refused = {"../secret", "haircuts/../../secret", "..", "/etc/passwd",
                                              "\\etc\\passwd", "C:\\x", "a/./b", "", std::string("a\0b", 3)};
    for (const std::string& name : refused) {
        LogCapture log;
        std::unique_ptr<Resource> resource = manager.getResource(name);
        ASSERT_NE(resource, nullptr);
        EXPECT_FALSE(resource->good()) << name;
        EXPECT_EQ(resource->name, name);
        EXPECT_EQ(manager.resourcePath(name), "") << name;
        EXPECT_FALSE(manager.saveResource(name, dir / "source")) << name;
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Wrong resource: " + name), 3) << name;
    }
    EXPECT_EQ(testing::readFile(dir / "secret"), "outside the store");

    EXPECT_TRUE(isAcceptedResourceName("a/b/"));
    for (const std::string name : {"a//b", "a\\b", "..a/b..", "a..b"}) {
        EXPECT_TRUE(isAcceptedResourceName(name)) << name;
        EXPECT_TRUE(manager.saveResource(name, dir / "source")) << name;
        EXPECT_TRUE(manager.getResource(name)->good()) << name;
    }
}

TEST(Resources_ResourceManagerFilesystem, saveCreatesFoldersOrWritesIntoWorkingFolder) {
    TempDir dir;
    testing::writeFile(dir / "source", "saved bytes");

    ResourceManagerFilesystem nested(dir / "store");
    ASSERT_TRUE(nested.saveResource("deep\\er/item.bin", dir / "source"));
    EXPECT_EQ(testing::readFile(dir / "store/deep/er/item.bin"), "saved bytes");
    testing::writeFile(dir / "source", "short");
    ASSERT_TRUE(nested.saveResource("deep/er/item.bin", dir / "source"));
    EXPECT_EQ(testing::readFile(dir / "store/deep/er/item.bin"), "short");  // truncated, not overlaid

    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ResourceManagerFilesystem working("");
    const bool saved = working.saveResource("flat.bin", "source");
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_TRUE(saved);
    EXPECT_EQ(testing::readFile(dir / "flat.bin"), "short");
}

TEST(Resources_ResourceManagerFilesystem, saveReportsUnreadableSourceAndUnwritableTarget) {
    TempDir dir;
    testing::writeFile(dir / "source", "bytes");
    testing::writeFile(dir / "plainfile", "not a folder");

    {
        LogCapture log;
        ResourceManagerFilesystem manager(dir / "store");
        EXPECT_FALSE(manager.saveResource("x.bin", dir / "missing"));
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Unable create resource: x.bin, from file: " + (dir / "missing")), 1);
        EXPECT_FALSE(doesDirectoryExist(dir / "store"));
    }
    struct Case {
        std::string root;
        std::string name;
    };
    const std::vector<Case> cases = {
        {dir / "plainfile", "x.bin"},  // the folder cannot be made
        {dir.path(), "plainfile/x.bin"},
        {dir.path(), "store2/"},        // the target is a folder
        {"/dev", "full"},              // opens, but cannot be filled
    };
    ASSERT_EQ(::mkdir((dir / "store2").c_str(), 0755), 0);
    for (const Case& c : cases) {
        if (c.root == "/dev" && !doesFileExist("/dev/full")) continue;
        LogCapture log;
        ResourceManagerFilesystem manager(c.root);
        EXPECT_FALSE(manager.saveResource(c.name, dir / "source")) << c.root << " " << c.name;
        EXPECT_NE(log.all().find("Unable to write resource: " + c.name), std::string::npos) << log.all();
    }
    EXPECT_EQ(testing::readFile(dir / "plainfile"), "not a folder");
    struct stat st {};
    if (::stat("/dev/full", &st) == 0) {
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a failed write must not unlink a device";
    }
}

}  // namespace
}  // namespace velkora
