/*
 * Exports a small skinned avatar with exportSceneToFbx into a scratch folder, parses the file back
 * and checks its objects, connections and numbers. Most tests take their own copy of
 * avatarFixture(), change one aspect and export again. These edits go by index and rely on the
 * node order Root, Spine, Head, body, with body drawing model 0. Joints are addressed in two
 * steps: a link names a joint slot, and bones.joints maps that slot to a node index.
 */
#include "velkora/fbx/fbx_scene_export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <opencv2/imgcodecs.hpp>

#include "fbx_avatar_fixture.h"
#include "fbx_test_reader.h"
#include "fbx_test_utils.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/utils/filesystem.h"

namespace velkora {
namespace {

using namespace fbx::testing;
using fbx::Record;
using velkora::testing::AvatarFixture;
using velkora::testing::avatarFixture;
using velkora::testing::checkMessage;

class Fbx_SceneExport : public velkora::testing::FbxScratch {
protected:
    // The file name is fixed, so a second call within one test overwrites the first export; the
    // returned document has already been parsed by then.
    FbxDocument exportAndRead(const AvatarFixture& a) {
        exportSceneToFbx(path("avatar.fbx"), a.models, a.nodes, a.bones, a.animations);
        return FbxDocument(parseFbxFile(path("avatar.fbx")));
    }
};

// The 16 numbers run column by column, which puts the translation at 12 to 14 and makes m16[1] the
// y part of the turned x axis.
cv::Vec3d translationOf(const std::vector<double>& m16) { return {m16[12], m16[13], m16[14]}; }

// A property record starts with four descriptive entries (name, type, label, flags), so its
// numbers begin at index 4. A record with no more than four entries gives an empty vector.
std::vector<double> pValues(const Record& p) {
    std::vector<double> v;
    for (std::size_t i = 4; i < p.properties.size(); ++i) v.push_back(real(p, i));
    return v;
}

TEST_F(Fbx_SceneExport, writesSkeletonBindPoseSkinAndEmbeddedTextures) {
    // The name equals that of one of the avatar's textures on purpose: an exporter that put its
    // images beside the FBX file would overwrite this text or leave normal.png in the listing
    // below.
    std::ofstream(path("body.png")) << "keep me";  // a file of the caller's, left alone
    const FbxDocument doc = exportAndRead(avatarFixture());

    std::vector<std::string> files;
    listDirectory(dir_, nullptr, &files, true);
    EXPECT_EQ(files, (std::vector<std::string>{"avatar.fbx", "body.png"}));
    std::ifstream kept(path("body.png"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

    const ParsedObject root = doc.object("Model", "Root"), spine = doc.object("Model", "Spine"),
                       head = doc.object("Model", "Head"), body = doc.object("Model", "body");
    for (const ParsedObject& limb : {root, spine, head}) {
        EXPECT_EQ(limb.subclass, "LimbNode");
        const std::vector<ParsedObject> attrs = doc.childrenOf(limb.id, "NodeAttribute");
        ASSERT_EQ(attrs.size(), 1u) << limb.name;
        EXPECT_EQ(attrs[0].subclass, "LimbNode");
    }
    // Id 0 stands for the document's root, so this says that Root has no parent node.
    EXPECT_TRUE(doc.connected(root.id, 0));
    EXPECT_TRUE(doc.connected(spine.id, root.id));
    EXPECT_TRUE(doc.connected(head.id, spine.id));
    EXPECT_TRUE(doc.connected(body.id, root.id));
    // Node transforms are relative to the parent, unlike the bind matrices below: Spine is 0.5
    // above Root here, but at height 1.5 in global terms.
    EXPECT_EQ(pValues(*findP(*spine.record, "Lcl Translation")), (std::vector<double>{0, 0.5, 0}));
    EXPECT_NEAR(pValues(*findP(*spine.record, "Lcl Rotation"))[2], 90.0, 1e-5);
    EXPECT_EQ(findP(*body.record, "Lcl Translation"), nullptr);  // model nodes have no transform

    // Bind matrices are the joints' globals.
    const std::vector<ParsedObject> poses = doc.objects("Pose", "BindPose");
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_EQ(poses[0].name, "pose");
    std::map<std::int64_t, std::vector<double>> bind;
    for (const Record& e : poses[0].record->children)
        if (e.name == "PoseNode") bind[integer(child(e, "Node"))] = doubles(child(e, "Matrix"));
    // Only the three joints have an entry; the model node body is left out.
    ASSERT_EQ(bind.size(), 3u);
    // Spine stands at (0, 1.5, 0), turned 90 degrees about z. A step of 0.25 along its own y axis
    // therefore points to global -x, which gives Head (-0.25, 1.5, 0).
    EXPECT_LT(cv::norm(translationOf(bind[head.id]) - cv::Vec3d(-0.25, 1.5, 0)), 1e-6);
    EXPECT_NEAR(bind[head.id][1], 1.0, 1e-6);  // first column: x turned onto y

    // One cluster per joint slot, links of weight 0 dropped.
    const ParsedObject geometry = doc.object("Geometry", "body");
    // The geometry carries the blendshape deformer as well as the skin, so the skin is picked by
    // subclass before its clusters are read.
    const std::vector<ParsedObject> skins = doc.childrenOf(geometry.id, "Deformer");
    std::vector<ParsedObject> clusters;
    for (const ParsedObject& d : skins)
        if (d.subclass == "Skin") clusters = doc.childrenOf(d.id, "SubDeformer");
    ASSERT_EQ(clusters.size(), 3u);
    // Rows follow the joint slots Root, Spine, Head. Read per vertex: 0 is all Root, 1 is 0.7 Root
    // and 0.3 Head, 2 is half Spine and half Head, 3 is all Spine. Weights begin as floats and are
    // stored as doubles, so the expected values are widened from 0.7f and 0.3f; a plain 0.7 would
    // not compare equal.
    const std::vector<std::int32_t> expectedIndexes[] = {{0, 1}, {2, 3}, {1, 2}};
    const std::vector<double> expectedWeights[] = {{1.0, double(0.7f)}, {0.5, 1.0}, {double(0.3f), 0.5}};
    const ParsedObject* links[] = {&root, &spine, &head};
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(ints(child(*clusters[j].record, "Indexes")), expectedIndexes[j]) << j;
        EXPECT_EQ(doubles(child(*clusters[j].record, "Weights")), expectedWeights[j]) << j;
        // The joint is the child in this connection and the cluster the parent.
        EXPECT_TRUE(doc.connected(links[j]->id, clusters[j].id)) << j;
    }
    // The cluster's link matrix has to agree with Head's entry in the bind pose.
    EXPECT_LT(cv::norm(translationOf(doubles(child(*clusters[2].record, "TransformLink"))) - cv::Vec3d(-0.25, 1.5, 0)),
              1e-6);

    // Mesh, UV set and UVs indexed per corner, all named after the node.
    EXPECT_EQ(str(child(child(*geometry.record, "LayerElementUV"), "Name")), "body");
    // Two triangles have six corners, so there are six UV indexes although the mesh has only four
    // vertices.
    EXPECT_EQ(ints(child(child(*geometry.record, "LayerElementUV"), "UVIndex")),
              (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));

    // One material named after the first texture, both textures on its diffuse colour, embedded.
    const ParsedObject material = doc.object("Material", "body.png");
    EXPECT_TRUE(doc.connected(material.id, body.id));
    for (const char* name : {"body.png", "normal.png"}) {
        const ParsedObject texture = doc.object("Texture", name);
        EXPECT_TRUE(doc.connected(texture.id, material.id, "DiffuseColor")) << name;
        const Record& video = *doc.childrenOf(texture.id, "Video").at(0).record;
        // The content is an encoded image file, not raw pixels. Decoding it to the expected size
        // shows that the embedded bytes form a readable image.
        const std::string& bytes = std::get<fbx::RawBytes>(child(video, "Content").properties.at(0).value).bytes;
        const cv::Mat decoded = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
        EXPECT_EQ(decoded.size(), cv::Size(8, 8)) << name;
    }

    // The blendshape set: one deformer, one channel and one shape per target.
    const ParsedObject smile = doc.object("Deformer", "smile");
    std::vector<std::string> channels;
    for (const ParsedObject& c : doc.childrenOf(smile.id, "SubDeformer")) channels.push_back(c.name);
    EXPECT_EQ(channels, (std::vector<std::string>{"narrow", "wide"}));
    const Record& wide = *doc.object("Geometry", "wide").record;
    // A target is given with one entry for each of the four vertices but stored sparsely: only
    // vertices 1 and 2 move, each by (0.25, 0, 0), so there are two indexes and two triples.
    EXPECT_EQ(ints(child(wide, "Indexes")), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(doubles(child(wide, "Vertices")), (std::vector<double>{0.25, 0, 0, 0.25, 0, 0}));

    // The animation keys the joints, the stack named after it.
    const ParsedObject walk = doc.object("AnimStack", "Walk");
    EXPECT_EQ(doc.childrenOf(walk.id, "AnimLayer").size(), 1u);
    EXPECT_EQ(doc.curvesOf(root.id)["Lcl Translation|Y"].values, (std::vector<float>{1.f, 1.1f, 1.f}));
    // Poses hold radians and curves degrees: 0.3 rad is about 17.19.
    EXPECT_NEAR(doc.curvesOf(spine.id)["Lcl Rotation|Z"].values.at(1), 0.3 * 180 / CV_PI, 1e-4);
}

// The name of the first node decides for the whole skeleton. "Root" and a name starting with it
// keep the rotations; "Hips" drops them from the node properties and from the bind matrices, while
// translations stay.
TEST_F(Fbx_SceneExport, writesRotationsOnlyUnderARootNamedRoot) {
    struct Case {
        const char* firstName;
        bool rotations;
    };
    for (const Case& c : {Case{"Root", true}, Case{"Root_bone", true}, Case{"Hips", false}}) {
        AvatarFixture a = avatarFixture();
        a.nodes[0].name = c.firstName;
        velkora::testing::LogCapture log;
        const FbxDocument doc = exportAndRead(a);
        EXPECT_EQ(log.count(google::GLOG_INFO, "Skipped exporting nodes rotations!"), c.rotations ? 0 : 1);
        // Looks at Spine because the first node's name changes from case to case.
        const ParsedObject spine = doc.object("Model", "Spine");
        EXPECT_EQ(findP(*spine.record, "Lcl Rotation") != nullptr, c.rotations) << c.firstName;
        EXPECT_NE(findP(*spine.record, "Lcl Translation"), nullptr);
        for (const Record& e : doc.objects("Pose").at(0).record->children) {
            if (e.name != "PoseNode" || integer(child(e, "Node")) != spine.id) continue;
            const std::vector<double> m = doubles(child(e, "Matrix"));
            EXPECT_NEAR(m[0], c.rotations ? 0.0 : 1.0, 1e-6) << c.firstName;  // Rz(90) or no rotation
            // Spine's position is the same in all three cases, since dropping its own rotation
            // does not move its origin.
            EXPECT_LT(cv::norm(translationOf(m) - cv::Vec3d(0, 1.5, 0)), 1e-6);
        }
    }
}

// An empty scene is still a valid export: the file is written and parses. With no first node to
// carry the name, the rotations count as skipped, and the bind pose is left out rather than
// written empty.
TEST_F(Fbx_SceneExport, emptySceneHasNoNodesAndNoPose) {
    velkora::testing::LogCapture log;
    const FbxDocument doc = exportAndRead(AvatarFixture());
    EXPECT_EQ(log.count(google::GLOG_INFO, "Skipped exporting nodes rotations!"), 1);
    EXPECT_TRUE(doc.objects("Model").empty());
    EXPECT_TRUE(doc.objects("Pose").empty());
}

TEST_F(Fbx_SceneExport, identityInverseBindGivesIdentityBindMatrix) {
    AvatarFixture a = avatarFixture();
    // Head's place in the hierarchy is unchanged, so an identity matrix can only come from
    // inverseBindPose, not from the chain of node transforms.
    a.nodes[2].inverseBindPose = PoseRT();
    const FbxDocument doc = exportAndRead(a);
    const std::int64_t head = doc.object("Model", "Head").id;
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const Record& e : doc.objects("Pose").at(0).record->children)
        if (e.name == "PoseNode" && integer(child(e, "Node")) == head) {
            EXPECT_EQ(doubles(child(e, "Matrix")), identity);
        }
}

// A node has a single parent. Root's list is read before Spine's, so the later entry replaces the
// earlier one instead of adding a second connection.
TEST_F(Fbx_SceneExport, hangsANodeListedTwiceUnderTheLaterParent) {
    AvatarFixture a = avatarFixture();
    a.nodes[1].children.push_back(3);  // body listed by Root and by Spine
    const FbxDocument doc = exportAndRead(a);
    EXPECT_TRUE(doc.connected(doc.object("Model", "body").id, doc.object("Model", "Spine").id));
    EXPECT_FALSE(doc.connected(doc.object("Model", "body").id, doc.object("Model", "Root").id));
}

// Embedding starts with the first model that has an image. Three models are drawn in node order to
// cover each side of that switch: headmesh before it, body at it and latemesh after it.
TEST_F(Fbx_SceneExport, referencesTexturesByNameUntilAModelHasAnImage) {
    AvatarFixture a = avatarFixture();
    ModelData first = a.models[0];
    first.texture = cv::Mat();
    first.textureName = "skin.png";
    // A model with no links at all is exported unskinned; a list that is merely too short is
    // refused, as refusesBadScenes shows.
    first.links.clear();
    // Inserting at the front moves the fixture's own model from index 0 to 1, so body's mesh index
    // has to follow below.
    a.models.insert(a.models.begin(), first);  // drawn by a node before body
    NodeData head;
    head.name = "headmesh";
    head.mesh = 0;
    a.nodes[0].children.push_back(4);
    a.nodes.insert(a.nodes.end(), head);
    a.nodes[3].mesh = 1;
    // The order in the node list decides which model is exported first, so headmesh has to come
    // before body.
    std::swap(a.nodes[3], a.nodes[4]);  // headmesh at 3, body at 4
    a.nodes[0].children = {1, 3, 4};

    ModelData late = first;  // after embedding is on, a model without image gets no texture
    late.textureName = "late.png";
    // The copy would otherwise bring along further textures and not count as a model without an
    // image.
    late.additionalTextures.clear();
    a.models.push_back(late);
    NodeData lateNode;
    lateNode.name = "latemesh";
    lateNode.mesh = 2;
    // No child list names index 5, so latemesh becomes a top-level node.
    a.nodes.push_back(lateNode);

    velkora::testing::LogCapture log;
    const FbxDocument doc = exportAndRead(a);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Empty embed texture : late.png"), 1);
    EXPECT_EQ(doc.objects("Texture").size(), 3u);  // skin.png, body.png, normal.png
    // latemesh gets neither texture nor material, leaving one material each for headmesh and body.
    EXPECT_EQ(doc.objects("Material").size(), 2u);
    const ParsedObject skin = doc.object("Texture", "skin.png");
    EXPECT_EQ(str(child(*skin.record, "FileName")), "skin.png");
    // The reference still has its Video record; only the embedded bytes are absent.
    EXPECT_EQ(doc.childrenOf(skin.id, "Video").at(0).record->find("Content"), nullptr);
    EXPECT_NE(doc.childrenOf(doc.object("Texture", "body.png").id, "Video").at(0).record->find("Content"), nullptr);
    std::vector<std::string> files;
    listDirectory(dir_, nullptr, &files, true);
    EXPECT_EQ(files, (std::vector<std::string>{"avatar.fbx"}));
}

TEST_F(Fbx_SceneExport, keepsClustersOfUntouchedJoints) {
    AvatarFixture a = avatarFixture();
    // Binds all four vertices to slot 1 alone. Slots 0 and 2 must keep empty clusters, so that the
    // clusters still match the joint slots one to one.
    for (auto& l : a.models[0].links) l = {{1, 1.f}};
    const FbxDocument doc = exportAndRead(a);
    std::vector<std::size_t> counts;
    for (const ParsedObject& c : doc.objects("SubDeformer", "Cluster"))
        counts.push_back(ints(child(*c.record, "Indexes")).size());
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 4, 0}));
}

// Each case breaks one rule in a fresh fixture and compares the full message, so the values in it
// matter too. The order rule, for example, needs a parent's index below its child's: listing Root
// (0) under Head (2) fails as 2 vs. 0.
TEST_F(Fbx_SceneExport, refusesBadScenes) {
    struct Case {
        const char* what;
        std::function<void(AvatarFixture&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"model index past the models", [](AvatarFixture& a) { a.nodes[3].mesh = 1; },
         "Check failed: modelIndex < models.size() (1 vs. 1) "},
        {"short blendshape target", [](AvatarFixture& a) { a.models[0].blendshapes["smile"]["wide"].pop_back(); },
         "Check failed: it->second.size() == mesh.vertices.size() (3 vs. 4) target wide of smile"},
        {"blendshape set without targets", [](AvatarFixture& a) { a.models[0].blendshapes["smile"].clear(); },
         "Check failed: !blendshapes.empty() "},
        {"links of another count", [](AvatarFixture& a) { a.models[0].links.pop_back(); },
         "Check failed: model.vertices.size() == model.links.size() (4 vs. 3) "},
        {"link to a joint slot past the joints", [](AvatarFixture& a) { a.models[0].links[2][0].joint = 3; },
         "Check failed: link.joint >= 0 && std::size_t(link.joint) < joints.size() joint 3 of vertex 2, 3 joints"},
        {"joint slot past the nodes", [](AvatarFixture& a) { a.bones.joints[2] = 4; },
         "Check failed: nodeIndex < nodes.size() (4 vs. 4) "},
        {"joint slot on a model node", [](AvatarFixture& a) { a.bones.joints[2] = 3; },
         "Check failed: nodes[nodeIndex].mesh < 0 && fbxNodes[nodeIndex] joint body is not a skeleton node"},
        {"child index past the nodes", [](AvatarFixture& a) { a.nodes[2].children = {9}; },
         "Check failed: c >= 0 && std::size_t(c) < nodes.size() child 9 of node 2"},
        {"parent after its child", [](AvatarFixture& a) { a.nodes[2].children = {0}; },
         "Check failed: std::size_t(parents[i]) < i (2 vs. 0) node Root comes before its parent"},
        {"child of a model node",
         [](AvatarFixture& a) {
             // The new node lands at index 4, after its parent body at 3. The order rule is thus
             // met, and what fails is that a model node may not have children.
             NodeData extra;
             extra.name = "extra";
             a.nodes.push_back(extra);
             a.nodes[3].children = {4};
         },
         "Check failed: nodes[std::size_t(parents[i])].mesh < 0 (0 vs. 0) node extra is a child of a model node"},
        {"texture name leaving the folder", [](AvatarFixture& a) { a.models[0].textureName = "../body.png"; },
         "Check failed: isSafeRelativeName(name) texture name ../body.png"},
    };
    for (const Case& c : cases) {
        AvatarFixture a = avatarFixture();
        c.change(a);
        EXPECT_EQ(checkMessage([&] { exportSceneToFbx(path("avatar.fbx"), a.models, a.nodes, a.bones, a.animations); }),
                  c.message)
            << c.what;
    }
    // An unchanged fixture passes the scene checks, so this failure comes from saving: the export
    // does not create the folders in the path.
    const AvatarFixture a = avatarFixture();
    EXPECT_EQ(checkMessage([&] { exportSceneToFbx(path("no/dir/a.fbx"), a.models, a.nodes, a.bones, a.animations); }),
              "Check failed: saveSceneStatus ");
}

// Reads the file with an independent importer, which could reveal a mistake shared by the
// project's own writer and test reader. The test is skipped where the command is absent.
TEST_F(Fbx_SceneExport, assimpImportsSkinnedAvatar) {
    if (!velkora::testing::haveCommand("assimp")) GTEST_SKIP() << "assimp not installed";
    const AvatarFixture a = avatarFixture();
    exportSceneToFbx(path("avatar.fbx"), a.models, a.nodes, a.bones, a.animations);
    // The path is quoted for the shell, and -r asks for a raw import, so the counts reflect the
    // file before assimp's post-processing.
    const std::string info = velkora::testing::runCommand("assimp info '" + path("avatar.fbx") + "' -r");
    using velkora::testing::numberAfter;
    EXPECT_EQ(numberAfter(info, "Meshes:"), 1) << info;
    EXPECT_EQ(numberAfter(info, "Faces:"), 2) << info;
    // Counted per triangle corner, 2 times 3, not as the four shared mesh vertices.
    EXPECT_EQ(numberAfter(info, "Vertices:"), 6) << info;
    EXPECT_EQ(numberAfter(info, "Bones:"), 3) << info;
    EXPECT_EQ(numberAfter(info, "Animations:"), 1) << info;
    EXPECT_GE(numberAfter(info, "Textures (embed.):"), 1) << info;
}

}  // namespace
}  // namespace velkora
