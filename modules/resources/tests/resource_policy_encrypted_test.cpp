#include "velkora/resources/resource_policy_encrypted.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "test_support.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/aes_cbc.h"
#include "velkora/utils/gzip.h"

namespace velkora {
namespace {

using testing::LogCapture;
using testing::TempDir;

std::vector<std::uint8_t> storeIv() {
    const CryptoSettings& s = defaultCryptoSettings();
    return {s.resourceIv.begin(), s.resourceIv.end()};
}

std::unique_ptr<ResourceManagerFilesystem> encryptedStore(const std::string& root, bool compress = true) {
    return std::make_unique<ResourceManagerFilesystem>(
        root, std::make_unique<ResourcePolicyEncrypted>(compress, std::make_unique<ResourceEncryptor>()));
}

// Stores `bytes` as `name`, going through a source file as the packing tool does.
void save(const ResourceManager& store, const TempDir& dir, const std::string& name, const std::string& bytes) {
    testing::writeFile(dir / "source", bytes);
    ASSERT_TRUE(store.saveResource(name, dir / "source")) << name;
}

TEST(Resources_CanonicalResourceName, numbersPartsAndIgnoresSeparatorKinds) {
    struct Case {
        const char* name;
        const char* canonical;
    };
    const Case cases[] = {
        {"deep_learning\\net.bin", "_0_deep_learning_1_net.bin"},
        {"deep_learning/net.bin", "_0_deep_learning_1_net.bin"},
        {"\\deep_learning//net.bin/", "_0_deep_learning_1_net.bin"},
        {"a", "_0_a"},
        {"a/b\\c/d/e/f/g/h/i/j/k", "_0_a_1_b_2_c_3_d_4_e_5_f_6_g_7_h_8_i_9_j_10_k"},
        {"", ""},
        {"\\/", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(canonicalResourceName(c.name), c.canonical) << c.name;
}

TEST(Resources_ResourceEncryptor, keyIsTheMaterialEndingInTheCanonicalByteSum) {
    const ResourceEncryptor encryptor;
    const CryptoSettings& s = defaultCryptoSettings();
    const std::vector<std::uint8_t> key = encryptor.keyFor("a");
    ASSERT_EQ(key.size(), 32u);
    EXPECT_TRUE(std::equal(key.begin(), key.end() - 1, s.resourceKeyMaterial.begin()));
    EXPECT_EQ(key.back(), ('_' + '0' + '_' + 'a') % 256);
    // Same canonical name, same key; the cache must not hand out a stale key.
    EXPECT_EQ(encryptor.keyFor("/a/"), key);
    EXPECT_NE(encryptor.keyFor("b"), key);
    EXPECT_EQ(encryptor.keyFor("a"), key);
}

TEST(Resources_ResourceEncryptor, storedNamesHaveTheStorePatternAndFollowTheCanonicalName) {
    const ResourceEncryptor encryptor;
    const std::regex pattern("res_[A-Za-z0-9_-]{11}=\\.bytes");
    std::set<std::string> seen;
    const std::vector<std::string> names = {"", "a", "deep_learning\\net.bin", "x_model.pb",
                                            std::string(100, 'n'), "face_analysis\\facenet.bin"};
    for (const std::string& name : names) {
        const std::string stored = encryptor.storedName(name);
        EXPECT_EQ(stored.size(), 22u) << stored;
        EXPECT_TRUE(std::regex_match(stored, pattern)) << stored;
        seen.insert(stored);
    }
    EXPECT_EQ(seen.size(), names.size());
    EXPECT_EQ(encryptor.storedName("deep_learning/net.bin"), encryptor.storedName("deep_learning\\net.bin"));
    EXPECT_EQ(encryptor.storedName("//deep_learning\\\\net.bin\\"), encryptor.storedName("deep_learning\\net.bin"));
}

TEST(Resources_ResourcePolicyEncrypted, compressesAllButImagesAndModelNetworks) {
    struct Case {
        const char* name;
        bool compressed;
    };
    const Case cases[] = {
        {"a.bin", true}, {"x_model.pb", false}, {"x.pb", true},   {"t.png", false},
        {"T.PNG", true}, {"p.jpg", false},      {"p.jpeg", true}, {"png", true},
    };
    const ResourcePolicyEncrypted on(true, nullptr);
    const ResourcePolicyEncrypted off(false, nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(on.shouldCompress(c.name), c.compressed) << c.name;
        EXPECT_FALSE(off.shouldCompress(c.name)) << c.name;
    }
}

TEST(Resources_ResourcePolicyEncrypted, roundTripsThroughOneFlatStoredFile) {
    struct Case {
        std::string name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"deep_learning\\net.bin", "network bytes " + testing::pseudoRandomBytes(300, 1)},
        {"head\\head_model.pb", testing::pseudoRandomBytes(1000, 2)},
        {"textures\\skin.png", testing::pseudoRandomBytes(777, 3)},
        {"textures\\SKIN.PNG", std::string(5000, 'z')},
        {"empty\\nothing.bin", ""},
        {"empty\\nothing.png", ""},
        {"big\\blob.bin", testing::pseudoRandomBytes(200000, 4)},  // past one 64 KiB block
    };
    for (const bool compress : {true, false}) {
        TempDir dir;
        const auto store = encryptedStore(dir / "store", compress);
        for (const Case& c : cases) save(*store, dir, c.name, c.bytes);

        std::vector<std::string> files, folders;
        listDirectory(dir / "store", &folders, &files, true);
        EXPECT_TRUE(folders.empty());
        EXPECT_EQ(files.size(), cases.size());

        for (const Case& c : cases) {
            std::string flipped = c.name;
            std::replace(flipped.begin(), flipped.end(), '\\', '/');
            for (const std::string& name : {c.name, flipped}) {
                std::unique_ptr<Resource> resource = store->getResource(name);
                ASSERT_TRUE(resource->good()) << name;
                EXPECT_EQ(resource->name, name);
                EXPECT_EQ(resource->read(), c.bytes) << name;
            }
            const std::string stored = testing::readFile(store->resourcePath(c.name));
            ASSERT_EQ(stored.size() % 16, 0u);
            ASSERT_GE(stored.size(), 16u);
            std::string payload;
            decryptAes256Cbc(stored.data(), stored.size(), payload, ResourceEncryptor().keyFor(c.name), storeIv());
            const bool gzipped = payload.size() >= 2 && payload[0] == '\x1f' && payload[1] == '\x8b';
            EXPECT_EQ(gzipped, compress && ResourcePolicyEncrypted(true, nullptr).shouldCompress(c.name)) << c.name;
        }
    }
}

TEST(Resources_ResourcePolicyEncrypted, storedFileOpensWithOpensslAndGzip) {
    if (!testing::haveCommand("openssl") || !testing::haveCommand("gzip")) GTEST_SKIP() << "openssl or gzip missing";
    TempDir dir;
    const auto store = encryptedStore(dir / "store");
    const std::string bytes = "judged from outside " + testing::pseudoRandomBytes(70000, 9);
    const ResourceEncryptor encryptor;
    for (const std::string name : {"deep_learning\\net.bin", "textures\\skin.png"}) {
        save(*store, dir, name, bytes);
        const std::string decrypt = "openssl enc -d -aes-256-cbc -K " + testing::hex(encryptor.keyFor(name)) +
                                    " -iv " + testing::hex(storeIv()) + " -in " + store->resourcePath(name) +
                                    " -out " + (dir / "payload");
        ASSERT_EQ(std::system(decrypt.c_str()), 0) << name;
        const bool zipped = ResourcePolicyEncrypted(true, nullptr).shouldCompress(name);
        const std::string unzip = "gzip -d -c < " + (dir / "payload") + " > " + (dir / "out");
        if (zipped) {
            ASSERT_EQ(std::system(unzip.c_str()), 0) << name;
        }
        const std::string result = testing::readFile(dir / (zipped ? "out" : "payload"));
        EXPECT_EQ(result, bytes) << name;
    }
}

TEST(Resources_ResourcePolicyEncrypted, damagedStoredFilesAreNotGoodAndLoggedWithoutTheKey) {
    TempDir dir;
    const auto store = encryptedStore(dir.path());
    const ResourceEncryptor encryptor;
    const std::string name = "deep_learning\\net.bin";
    const std::vector<std::uint8_t> key = encryptor.keyFor(name);

    std::string zipped;
    ASSERT_TRUE(compressString(testing::pseudoRandomBytes(5000, 5), zipped));
    const std::string good = encryptor.encrypt(name, zipped);
    std::string badPadding = good;
    badPadding.back() = static_cast<char>(badPadding.back() ^ 0x5a);
    CryptoSettings other = defaultCryptoSettings();
    other.resourceKeyMaterial[0] ^= 1;

    struct Case {
        const char* what;
        std::string stored;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"empty file", "", "Could not decrypt the resource: "},
        {"bad padding", badPadding, "Could not decrypt the resource: "},
        {"not whole blocks", good.substr(0, good.size() - 5), "Could not decrypt the resource: "},
        {"truncated gzip", encryptor.encrypt(name, zipped.substr(0, zipped.size() / 2)),
         "Could not unzip the resource: "},
        {"not gzip", encryptor.encrypt(name, "plain text, never zipped"), "Could not unzip the resource: "},
        {"other settings", ResourceEncryptor(other).encrypt(name, zipped), "Could not decrypt the resource: "},
    };
    for (const Case& c : cases) {
        testing::writeFile(store->resourcePath(name), c.stored);
        LogCapture log;
        std::unique_ptr<Resource> resource;
        ASSERT_NO_THROW(resource = store->getResource(name)) << c.what;
        ASSERT_NE(resource, nullptr);
        EXPECT_FALSE(resource->good()) << c.what;
        EXPECT_EQ(resource->name, name);
        EXPECT_EQ(log.count(google::GLOG_ERROR, c.error + name), 1) << c.what << "\n" << log.all();
        const std::string logged = log.all();
        EXPECT_EQ(logged.find(testing::hex(key)), std::string::npos) << c.what;
        EXPECT_EQ(logged.find(std::string(key.begin(), key.end())), std::string::npos) << c.what;
    }
}

TEST(Resources_ResourcePolicyEncrypted, encryptedEmptyPayloadIsGoodAndEmpty) {
    TempDir dir;
    const auto store = encryptedStore(dir.path());
    const ResourceEncryptor encryptor;
    for (const std::string name : {"a.bin", "a.png"}) {
        testing::writeFile(store->resourcePath(name), encryptor.encrypt(name, ""));
        std::unique_ptr<Resource> resource = store->getResource(name);
        ASSERT_TRUE(resource->good()) << name;
        EXPECT_EQ(resource->read(), "");
    }
}

TEST(Resources_ResourcePolicyEncrypted, missingStoredFileIsNotGoodAndSilent) {
    TempDir dir;
    const auto store = encryptedStore(dir.path());
    LogCapture log;
    std::unique_ptr<Resource> resource = store->getResource("no\\such.bin");
    EXPECT_FALSE(resource->good());
    EXPECT_EQ(log.all(), "");
}

TEST(Resources_ResourcePolicyEncrypted, createResourceDecodesStoredBytes) {
    const auto store = encryptedStore("");
    std::string zipped;
    ASSERT_TRUE(compressString("in memory", zipped));
    const std::string stored = ResourceEncryptor().encrypt("m.bin", zipped);
    std::unique_ptr<Resource> resource =
        store->createResource("m.bin", std::vector<std::uint8_t>(stored.begin(), stored.end()));
    ASSERT_TRUE(resource->good());
    EXPECT_EQ(resource->read(), "in memory");
}

TEST(Resources_ResourceEncryptor, threadsAlternatingNamesEachGetTheirOwnKey) {
    const ResourceEncryptor encryptor;
    const std::vector<std::string> names = {"first\\a.bin", "second\\b.bin"};
    const std::vector<std::vector<std::uint8_t>> expected = {ResourceEncryptor().keyFor(names[0]),
                                                             ResourceEncryptor().keyFor(names[1])};
    ASSERT_NE(expected[0], expected[1]);
    std::vector<int> wrong(names.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < names.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i)
                if (encryptor.keyFor(names[t]) != expected[t]) ++wrong[t];
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(names.size(), 0));
}

TEST(Resources_ResourcePolicyEncrypted, concurrentFetchesFromOneStore) {
    TempDir dir;
    const auto store = encryptedStore(dir / "store");
    constexpr int kFiles = 8;
    for (int i = 0; i < kFiles; ++i)
        save(*store, dir, "f\\" + std::to_string(i) + ".bin", testing::pseudoRandomBytes(3000 + i, i));
    std::vector<int> wrong(kFiles, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kFiles; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const int f = (t + i) % kFiles;
                std::unique_ptr<Resource> r = store->getResource("f/" + std::to_string(f) + ".bin");
                if (!r->good() || r->read() != testing::pseudoRandomBytes(3000 + f, f)) ++wrong[t];
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(kFiles, 0));
}

}  // namespace
}  // namespace velkora
