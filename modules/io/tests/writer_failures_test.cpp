// Every writer reports a file it could not write whole and leaves none of its files
// behind: not the cut file, not the companions it wrote before the failure.
#include <functional>

#include <gtest/gtest.h>

#include "velkora/io/testing/gltf_fixtures.h"
#include "velkora/io/testing/io_test_utils.h"
#include "velkora/core/testing/write_failures.h"
#include "velkora/io/blendshapes_io.h"
#include "velkora/io/gltf_save.h"
#include "velkora/io/obj_format.h"
#include "velkora/io/ply_format.h"
#include "velkora/io/stl_format.h"
#include "velkora/io/vrml_format.h"

namespace velkora {
namespace {

class WriterFailures : public testing::ScratchDir {};

using testing::folderEntries;

// Saves the textured square to folder/out<ending>, its texture (where the format keeps
// it in a file of its own) to folder/out_texture.png.
struct Writer {
    // Appended to "out" to form the main file's name, so it may hold more than an extension, as
    // "_avatar.gltf" does.
    const char* ending;
    // Names relative to the folder. The list has to be complete, because the success test compares
    // it with the entire folder contents.
    std::vector<std::string> companions;  // files the save writes beside the mesh
    std::function<bool(const std::string& folder)> save;
};

std::vector<Writer> writers() {
    // The model and texture are static, so the lambdas use them without capturing them and stay
    // valid after this function returns. The two small name helpers are captured by value.
    static const ModelData m = testing::squareModel();
    static const cv::Mat texture(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    const auto out = [](const std::string& folder, const char* ending) { return folder + "/out" + ending; };
    const auto textureName = [](const std::string& folder) { return folder + "/out_texture.png"; };
    return {
        {".ply", {"out_texture.png"},
         [=](const std::string& f) {
             return plintor::saveModelToBinPLY(out(f, ".ply"), &m.vertices, &m.normals, &m.faces, &m.uvMapping,
                                               textureName(f), &texture, nullptr, nullptr, 1, false);
         }},
        {".obj", {"out.mtl", "out_texture.png"},
         [=](const std::string& f) {
             return plintor::saveModelToOBJ(out(f, ".obj"), &m.vertices, &m.normals, &m.faces, &m.uvMapping,
                                            textureName(f), &texture, nullptr, 1, false);
         }},
        {".wrl", {"out_texture.png"},
         [=](const std::string& f) {
             return saveModelToVRML(out(f, ".wrl"), &m.vertices, &m.faces, &m.uvMapping, textureName(f), &texture,
                                    nullptr, 1, false);
         }},
        {".stl", {}, [=](const std::string& f) { return plintor::saveModelToBinSTL(out(f, ".stl"), &m.vertices, nullptr, &m.faces); }},
        {".gltf", {"out.bin"},
         [=](const std::string& f) {
             // The image is passed with an empty texture name and gets no file of its own; the
             // buffer is the only companion.
             return saveModelToGltf(out(f, ".gltf"), &m.vertices, &m.faces, &m.uvMapping, "", &texture, false, false);
         }},
        {".glb", {},
         [=](const std::string& f) {
             // Differs from the .gltf entry in the last argument and leaves a single file, with no
             // buffer beside it.
             return saveModelToGltf(out(f, ".glb"), &m.vertices, &m.faces, &m.uvMapping, "", &texture, false, true);
         }},
        // The avatar form, with its animation buffer as a second companion.
        {"_avatar.gltf", {"out.bin", "out_animations.bin"},
         [=](const std::string& f) {
             // The fixture is built anew on each save. Both buffer paths are passed explicitly and
             // have to agree with the companion names above.
             const testing::AvatarFixture a = testing::skinnedAvatar(true);
             return saveAvatarGltf(out(f, "_avatar.gltf"), f + "/out.bin", f + "/out_animations.bin", a.models,
                                   a.nodes, a.bones, a.animations);
         }},
    };
}

// The control for the failure test below: it shows that these same saves succeed when nothing
// stands in their way.
TEST_F(WriterFailures, EveryWriterSucceedsWhereItCanWrite) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.ending);
        // Each writer gets its own folder because companion names repeat: three formats write
        // out_texture.png and two write out.bin.
        const std::string folder = path(std::string("ok") + w.ending);
        createDirectories(folder);
        ASSERT_TRUE(w.save(folder));
        std::vector<std::string> expected = {std::string("out") + w.ending};
        expected.insert(expected.end(), w.companions.begin(), w.companions.end());
        // Sorted to match the order in which folderEntries lists the names.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folderEntries(folder), expected);
    }
}

TEST_F(WriterFailures, FullDiskReadOnlyFolderUnwritableCompanionsAndCutFiles) {
    // Goes through the same table as the success test, so an entry added to writers() is covered
    // by both.
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.ending);
        testing::expectEveryWriteFailureReported(dir_, std::string("out") + w.ending, w.companions, w.save);
    }
}

TEST_F(WriterFailures, BlendshapeTargetsAreWrittenOneByOne) {
    const std::vector<cv::Point3f> target(4, cv::Point3f(0.f, 0.f, 0.1f));
    createDirectories(path("set/b.bin"));  // a folder where target b goes
    EXPECT_FALSE(saveBlendshapes(path("set"), {"a", "b", "c"}, {target, target, target}, 0.f));
    // The failure at b does not stop the loop: c is still written and a is kept. The b.bin listed
    // here is the folder created above.
    EXPECT_EQ(folderEntries(path("set")), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
    // Four points of three 4-byte floats make 48 bytes, so a whole target is on disk.
    EXPECT_EQ(filesize(path("set/a.bin").c_str()), 48);
    EXPECT_EQ(filesize(path("set/c.bin").c_str()), 48);

    createDirectories(path("cut"));
    {
        // 20 bytes is less than the 48 a target needs, so the write breaks off midway. The inner
        // block ends the limit's lifetime before the checks that follow.
        testing::FileSizeLimit limit(20);
        EXPECT_FALSE(saveBlendshapes(path("cut"), {"a"}, {target}, 0.f));
    }
    EXPECT_TRUE(folderEntries(path("cut")).empty());
    // The identical call succeeds once the limit is gone, so the limit was the cause of the
    // failure.
    EXPECT_TRUE(saveBlendshapes(path("cut"), {"a"}, {target}, 0.f));
}

}  // namespace
}  // namespace velkora
