/*
 * Tests the mesh exporter by writing small meshes to a scratch folder and reading the files back
 * as a graph of objects and connections. The first tests pin geometry, UVs, material, texture,
 * blendshapes and animation curves; later ones cover refused input, the process-wide export lock
 * and an import by assimp. Expected numbers come from squareMesh, four corners of a unit square
 * split into two triangles, and from the helpers twoTargets and testTexture, so a change to any of
 * these shifts many expectations.
 */
#include "velkora/fbx/fbx_mesh_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "fbx_test_reader.h"
#include "fbx_test_utils.h"
#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

using namespace fbx::testing;
using fbx::RawBytes;
using fbx::Record;
using velkora::testing::checkMessage;
using velkora::testing::squareMesh;

class Fbx_MeshExport : public velkora::testing::FbxScratch {
protected:
    FbxDocument read(const std::string& name) { return FbxDocument(parseFbxFile(path(name))); }
};

// Each target repeats the four positions of squareMesh with one vertex moved: open lifts vertex 1
// by 0.5 in z, smile raises vertex 3 by 0.25 in y. These fractions are exact in binary, so the
// tests can compare offsets with plain equality.
FbxBlendshapeTargets twoTargets() {
    FbxBlendshapeTargets t;
    t["open"] = {{0.f, 0.f, 0.f}, {1.f, 0.f, 0.5f}, {1.f, 1.f, 0.f}, {0.f, 1.f, 0.f}};
    t["smile"] = {{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {1.f, 1.f, 0.f}, {0.f, 1.25f, 0.f}};
    return t;
}

// Fills 4 * 6 * 3 = 72 bytes with a pattern that wraps at 256, so byte 37 holds 259 - 256 = 3.
// Flat indexing works because a newly allocated cv::Mat has no gaps between rows. Rows and columns
// differ in number, so swapping them would be noticed.
cv::Mat testTexture() {
    cv::Mat t(4, 6, CV_8UC3);
    for (int i = 0; i < t.rows * t.cols * 3; ++i) t.data[i] = uchar(i * 7);
    return t;
}

TEST_F(Fbx_MeshExport, writesTexturedMeshNodeMaterialAndEmbeddedTexture) {
    Mesh mesh = squareMesh();
    mesh.parametrization.texture = testTexture();
    FbxMeshExportSettings settings;
    settings.texturePath = "textures/skin.png";
    exportMeshToFbx(mesh, {}, settings, path("m.fbx"), nullptr);

    const FbxDocument doc = read("m.fbx");
    EXPECT_EQ(doc.version(), 7400u);
    // In a property record the name and three descriptive strings come first, so the value sits at
    // index 4.
    EXPECT_DOUBLE_EQ(real(*findP(*doc.top("GlobalSettings"), "UnitScaleFactor"), 4), 100.0);
    EXPECT_EQ(str(child(*doc.top("Documents"), "Document"), 1), "Scene");

    const ParsedObject node = doc.object("Model", "Head");
    EXPECT_EQ(node.subclass, "Mesh");
    const ParsedObject geometry = doc.object("Geometry", "Mesh");
    // The size is asserted before the parent is indexed, since an unconnected geometry would give
    // an empty list.
    ASSERT_EQ(doc.parentsOf(geometry.id).size(), 1u);
    EXPECT_EQ(doc.parentsOf(geometry.id)[0].id, node.id);
    EXPECT_EQ(doubles(child(*geometry.record, "Vertices")),
              (std::vector<double>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
    // FBX marks the last corner of a polygon by storing -index - 1: the triangle 0, 1, 2 ends with
    // -3 and 0, 2, 3 ends with -4.
    EXPECT_EQ(ints(child(*geometry.record, "PolygonVertexIndex")), (std::vector<std::int32_t>{0, 1, -3, 0, 2, -4}));

    const Record& uv = child(*geometry.record, "LayerElementUV");
    EXPECT_EQ(str(child(uv, "Name")), "UVmap");
    EXPECT_EQ(str(child(uv, "MappingInformationType")), "ByPolygonVertex");
    EXPECT_EQ(str(child(uv, "ReferenceInformationType")), "Direct");
    // Direct mapping lists one UV per corner in order, so an index array would have no meaning
    // here.
    EXPECT_EQ(uv.find("UVIndex"), nullptr);
    // v is flipped: (0.25, 0) -> (0.25, 1), (0.5, 1) -> (0.5, 0).
    EXPECT_EQ(doubles(child(uv, "UV")), (std::vector<double>{0.25, 1, 0.5, 0, 1, 0.5, 0, 0, 1, 1, 0, 1}));
    // One material index per triangle, both pointing at the node's only material.
    EXPECT_EQ(ints(child(child(*geometry.record, "LayerElementMaterial"), "Materials")),
              (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(geometry.record->find("LayerElementNormal"), nullptr);  // direct export computes none

    const ParsedObject material = doc.object("Material", "head_material");
    EXPECT_EQ(doc.parentsOf(material.id)[0].id, node.id);
    EXPECT_EQ(str(*findP(*material.record, "ShadingModel"), 4), "Phong");
    EXPECT_DOUBLE_EQ(real(*findP(*material.record, "DiffuseFactor"), 4), 1.0);
    EXPECT_DOUBLE_EQ(real(*findP(*material.record, "AmbientColor"), 4), 1.0);
    EXPECT_DOUBLE_EQ(real(*findP(*material.record, "SpecularFactor"), 4), 0.0);

    const ParsedObject texture = doc.object("Texture", "Diffuse Texture");
    // Forward slashes in the configured path are stored as backslashes.
    EXPECT_EQ(str(child(*texture.record, "FileName")), "textures\\skin.png");
    // Being linked to the material is not enough: the connection has to name the DiffuseColor
    // property, so the loop looks for child, parent and property together.
    bool onDiffuse = false;
    for (const Connection& k : doc.connections())
        onDiffuse |= k.child == texture.id && k.parent == material.id && k.property == "DiffuseColor";
    EXPECT_TRUE(onDiffuse);
    const std::vector<ParsedObject> videos = doc.childrenOf(texture.id, "Video");
    ASSERT_EQ(videos.size(), 1u);
    // Content holds an encoded image file, not raw pixels, so it is decoded before the comparison.
    // A maximum difference of 0 demands that each channel value survives, which a lossy encoding
    // would not give.
    const RawBytes& content = std::get<RawBytes>(child(*videos[0].record, "Content").properties.at(0).value);
    const cv::Mat decoded = cv::imdecode(std::vector<uchar>(content.bytes.begin(), content.bytes.end()),
                                         cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::norm(decoded, testTexture(), cv::NORM_INF), 0.0);
}

// In indexed mode each of the six corners gets its own entry, so corner i simply refers to UV i,
// even where two triangles share a vertex.
TEST_F(Fbx_MeshExport, indexesUvsByCornerWhenAsked) {
    FbxMeshExportSettings settings;
    settings.indexedUvs = true;
    exportMeshToFbx(squareMesh(), {}, settings, path("m.fbx"), nullptr);
    const FbxDocument doc = read("m.fbx");
    const Record& uv = child(*doc.object("Geometry", "Mesh").record, "LayerElementUV");
    EXPECT_EQ(str(child(uv, "ReferenceInformationType")), "IndexToDirect");
    EXPECT_EQ(ints(child(uv, "UVIndex")), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(Fbx_MeshExport, meshWithoutMatchingUvsKeepsItsPolygons) {
    // The mesh has two faces, so neither zero nor one UV list matches. The UV and material layers
    // are then both left out, while the polygons stay complete with 2 * 3 = 6 indices.
    for (std::size_t uvLists : {0u, 1u}) {
        Mesh mesh = squareMesh();
        mesh.parametrization.uvMapping.resize(uvLists);
        exportMeshToFbx(mesh, {}, FbxMeshExportSettings(), path("m.fbx"), nullptr);
        const FbxDocument doc = read("m.fbx");
        const Record& g = *doc.object("Geometry", "Mesh").record;
        EXPECT_EQ(g.find("LayerElementUV"), nullptr) << uvLists;
        EXPECT_EQ(g.find("LayerElementMaterial"), nullptr) << uvLists;
        EXPECT_EQ(ints(child(g, "PolygonVertexIndex")).size(), 6u) << uvLists;
    }
}

TEST_F(Fbx_MeshExport, savesModelWithComputedNormalsAndTextureFile) {
    const Mesh mesh = squareMesh();
    const cv::Mat texture = testTexture();
    const std::string textureFile = path("out.png");
    // Unlike exportMeshToFbx, this entry point also computes normals and writes the texture to
    // disk under the given name.
    saveModelToFbx(path("out.fbx"), &mesh.vertices, &mesh.faces, &mesh.parametrization.uvMapping, textureFile,
                   &texture);
    EXPECT_EQ(cv::norm(cv::imread(textureFile, cv::IMREAD_UNCHANGED), texture, cv::NORM_INF), 0.0);
    const FbxDocument doc = read("out.fbx");
    const Record& normals = child(*doc.object("Geometry", "Mesh").record, "LayerElementNormal");
    // ByVertice is the spelling that the FBX format uses, so it must not be corrected.
    EXPECT_EQ(str(child(normals, "MappingInformationType")), "ByVertice");
    // The square lies in the z = 0 plane with counterclockwise triangles, so each of the four
    // vertices gets the normal (0, 0, 1).
    EXPECT_EQ(doubles(child(normals, "Normals")), (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
    // The path is stored whole, with only its slashes changed, even in the field for the relative
    // name.
    std::string stored = textureFile;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    EXPECT_EQ(str(child(*doc.object("Texture", "Diffuse Texture").record, "RelativeFilename")), stored);
}

TEST_F(Fbx_MeshExport, writesBlendshapesAsSparseOffsets) {
    // Both layouts must yield the same channels and shapes: either one deformer per target, or a
    // single one named "blendshapes" that holds all channels.
    for (bool single : {false, true}) {
        FbxMeshExportSettings settings;
        settings.singleBlendShapeDeformer = single;
        exportMeshToFbx(squareMesh(), twoTargets(), settings, path("m.fbx"), nullptr);
        const FbxDocument doc = read("m.fbx");
        const std::vector<ParsedObject> deformers = doc.objects("Deformer", "BlendShape");
        ASSERT_EQ(deformers.size(), single ? 1u : 2u);
        if (single) {
            EXPECT_EQ(deformers[0].name, "blendshapes");
        }
        // Channels are gathered across the deformers, which lets one expected list serve both
        // layouts.
        std::vector<std::string> channels;
        for (const ParsedObject& d : deformers) {
            EXPECT_EQ(doc.parentsOf(d.id)[0].name, "Mesh");
            for (const ParsedObject& c : doc.childrenOf(d.id, "SubDeformer")) channels.push_back(c.name);
        }
        EXPECT_EQ(channels, (std::vector<std::string>{"open", "smile"})) << single;

        // The chain runs from shape geometry to channel to deformer to base mesh. Shape and
        // channel share the target's name, so the object class tells them apart.
        const ParsedObject open = doc.object("Geometry", "open");
        EXPECT_EQ(open.subclass, "Shape");
        EXPECT_EQ(doc.parentsOf(open.id)[0].name, "open");
        // Only vertices that differ from the base are stored, as an index plus an offset: open
        // gives vertex 1 with (0, 0, 0.5), smile gives vertex 3 with 1.25 - 1 = 0.25 in y.
        EXPECT_EQ(ints(child(*open.record, "Indexes")), (std::vector<std::int32_t>{1}));
        EXPECT_EQ(doubles(child(*open.record, "Vertices")), (std::vector<double>{0, 0, 0.5}));
        const Record& smile = *doc.object("Geometry", "smile").record;
        EXPECT_EQ(ints(child(smile, "Indexes")), (std::vector<std::int32_t>{3}));
        EXPECT_EQ(doubles(child(smile, "Vertices")), (std::vector<double>{0, 0.25, 0}));
    }
}

TEST_F(Fbx_MeshExport, animatesNodeAndBlendshapeChannels) {
    MeshAnimation animation;
    // "missing" has a coefficient column but no target. The export has to go on without it and
    // warn once.
    animation.blendshapeNames = {"open", "missing"};
    animation.blendshapesCoeffs = {{0.f, 0.f}, {0.5f, 0.f}, {1.f, 0.f}};
    // Frame k moves to x = k and turns by k * 45 degrees about z, so the last frame stands at x =
    // 2 and 90 degrees.
    for (int k = 0; k < 3; ++k) {
        PoseRT pose;
        pose.tvec.at<double>(0) = k;
        pose.setRvec(cv::Mat(cv::Vec3d(0, 0, CV_PI / 2 * k / 2)));
        animation.poses.push_back(pose);
    }
    struct Case {
        std::vector<double> frameTimes;
        std::vector<std::int64_t> ticks;
    };
    const std::int64_t s = fbx::kTicksPerSecond;
    // Without frame times, frame k falls at k / 30 seconds from the default rate. Given times in
    // seconds are used as they are: 0.5 becomes half of kTicksPerSecond.
    for (const Case& c : {Case{{}, {0, s / 30, s * 2 / 30}}, Case{{0.0, 0.5, 1.0}, {0, s / 2, s}}}) {
        animation.frameTimes = c.frameTimes;
        // A new capture for each pass keeps the expected count at 1 per export.
        velkora::testing::LogCapture log;
        exportMeshToFbx(squareMesh(), twoTargets(), FbxMeshExportSettings(), path("m.fbx"), &animation);
        EXPECT_EQ(log.count(google::GLOG_WARNING, "There is no blendshape in mesh: missing"), 1);

        const FbxDocument doc = read("m.fbx");
        EXPECT_EQ(integer(*findP(*doc.top("GlobalSettings"), "TimeMode"), 4), 6);
        const ParsedObject stack = doc.object("AnimStack", "Animation");
        const std::vector<ParsedObject> layers = doc.childrenOf(stack.id, "AnimLayer");
        ASSERT_EQ(layers.size(), 1u);
        EXPECT_EQ(layers[0].name, "Base");

        const ParsedObject head = doc.object("Model", "Head");
        // Collects the node's curves in two steps: property connections into Head lead to curve
        // nodes, and those into a curve node lead to the curves. Both property names together form
        // the key.
        std::map<std::string, std::vector<float>> keys;  // "T|d|X" -> values
        for (const Connection& k : doc.connections()) {
            // Connections of other kinds link whole objects, such as the geometry, and carry no
            // animated property.
            if (k.parent != head.id || k.kind != "OP") continue;
            for (const Connection& kc : doc.connections()) {
                if (kc.parent != k.child || kc.kind != "OP") continue;
                const Record& curve = *doc.byId(kc.child)->record;
                // Each curve has to carry the full list of key times, including axes that never
                // move.
                EXPECT_EQ(longs(child(curve, "KeyTime")), c.ticks);
                keys[k.property + "|" + kc.property] = floats(child(curve, "KeyValueFloat"));
            }
        }
        // A key that was not found yields an empty vector through operator[], so a missing curve
        // fails the comparison instead of crashing.
        EXPECT_EQ(keys["Lcl Translation|d|X"], (std::vector<float>{0, 1, 2}));
        EXPECT_EQ(keys["Lcl Translation|d|Y"], (std::vector<float>{0, 0, 0}));
        // The size is asserted first because the next check reads element 2.
        ASSERT_EQ(keys["Lcl Rotation|d|Z"].size(), 3u);
        // Poses hold radians and the file holds degrees: pi / 2 becomes 90, with a tolerance for
        // rounding in the conversion.
        EXPECT_NEAR(keys["Lcl Rotation|d|Z"][2], 90.f, 1e-4);

        const ParsedObject curve = doc.object("AnimCurve", "curve_open");
        // Coefficients are stored as percentages, so 0.5 becomes 50 at the default coefficient
        // scale.
        EXPECT_EQ(floats(child(*curve.record, "KeyValueFloat")), (std::vector<float>{0, 50, 100}));
        EXPECT_EQ(longs(child(*curve.record, "KeyTime")), c.ticks);
        const ParsedObject curveNode = doc.parentsOf(curve.id)[0];
        bool onChannel = false;
        // The curve node has to drive DeformPercent of the channel named open. The earlier
        // conditions short-circuit, so byId is looked up only for this curve node's own
        // connection.
        for (const Connection& k : doc.connections())
            onChannel |= k.child == curveNode.id && k.property == "DeformPercent" &&
                         doc.byId(k.parent)->subclass == "BlendShapeChannel" && doc.byId(k.parent)->name == "open";
        EXPECT_TRUE(onChannel);
    }
}

TEST_F(Fbx_MeshExport, refusesBadInput) {
    const std::string out = path("m.fbx");
    // Starts from a valid animation with one channel and two frames, then applies a single change,
    // so the failure belongs to that change alone.
    auto animationWith = [](const std::function<void(MeshAnimation&)>& change) {
        MeshAnimation a;
        a.blendshapeNames = {"open"};
        a.blendshapesCoeffs = {{0.f}, {1.f}};
        change(a);
        return a;
    };
    // The expected message is compared in full and contains the text of the checked expression, so
    // renaming a variable in the exporter's checks means updating it here.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"face index past the vertices",
         [&] {
             Mesh m = squareMesh();
             // With four vertices the largest valid index is 3, so 4 is the first one out of
             // range.
             m.faces[1][2] = 4;
             exportMeshToFbx(m, {}, FbxMeshExportSettings(), out, nullptr);
         },
         "Check failed: index < vertices.size() (4 vs. 4) in face 1"},
        {"normals of another count",
         [&] {
             Mesh m = squareMesh();
             // Normals may be absent, but if present there must be one per vertex; three for four
             // vertices fits neither case.
             m.normals.resize(3);
             exportMeshToFbx(m, {}, FbxMeshExportSettings(), out, nullptr);
         },
         "Check failed: mesh.normals.empty() || mesh.normals.size() == vertices.size() 3 normals for 4 vertices"},
        {"target of another size",
         [&] {
             FbxBlendshapeTargets t = twoTargets();
             // A target must have as many vertices as the mesh, and the message names the
             // offending one.
             t["smile"].pop_back();
             exportMeshToFbx(squareMesh(), t, FbxMeshExportSettings(), out, nullptr);
         },
         "Check failed: numVertices == targetVertices.size() (4 vs. 3) target smile"},
        {"empty animation",
         [&] { exportMeshToFbx(squareMesh(), {}, FbxMeshExportSettings(), out, std::make_unique<MeshAnimation>().get()); },
         "Check failed: !animation.poses.empty() || !animation.blendshapesCoeffs.empty() "},
        {"frame times of another count",
         [&] {
             // Two coefficient rows make two frames, so a single frame time is refused. An empty
             // list would be accepted and timed by the frame rate.
             const MeshAnimation a = animationWith([](MeshAnimation& a) { a.frameTimes = {0.0}; });
             exportMeshToFbx(squareMesh(), twoTargets(), FbxMeshExportSettings(), out, &a);
         },
         "Check failed: animation.frameTimes.size() == frames (1 vs. 2) frame times"},
        {"zero fps",
         [&] {
             // The rate must be finite and above zero.
             const MeshAnimation a = animationWith([](MeshAnimation& a) { a.fps = 0; });
             exportMeshToFbx(squareMesh(), twoTargets(), FbxMeshExportSettings(), out, &a);
         },
         "Check failed: std::isfinite(animation.fps) && animation.fps > 0 fps 0"},
        {"zero coefficient scale",
         [&] {
             // The same rule holds for the coefficient scale.
             const MeshAnimation a = animationWith([](MeshAnimation& a) { a.coeffsScale = 0; });
             exportMeshToFbx(squareMesh(), twoTargets(), FbxMeshExportSettings(), out, &a);
         },
         "Check failed: std::isfinite(animation.coeffsScale) && animation.coeffsScale > 0 coeffsScale 0"},
        {"short coefficient row",
         [&] {
             // Only the second row is emptied, so the message has to report frame 1, counted from
             // zero.
             const MeshAnimation a = animationWith([](MeshAnimation& a) { a.blendshapesCoeffs[1].clear(); });
             exportMeshToFbx(squareMesh(), twoTargets(), FbxMeshExportSettings(), out, &a);
         },
         "Check failed: animation.blendshapesCoeffs[k].size() == animation.blendshapeNames.size() (0 vs. 1) "
         "coefficients of frame 1"},
        {"unwritable file",
         [&] { exportMeshToFbx(squareMesh(), {}, FbxMeshExportSettings(), path("no/such/dir.fbx"), nullptr); },
         "Check failed: saveSceneStatus "},
    };
    // The export after this loop runs on a thread of its own because the lock is recursive: this
    // thread could enter again even if a failed export still held it. A lock left behind would
    // make the join hang.
    for (const Case& c : cases) EXPECT_EQ(checkMessage(c.call), c.message) << c.what;
    // The lock is released by the unwinding: another thread can export.
    std::thread([&] { exportMeshToFbx(squareMesh(), {}, FbxMeshExportSettings(), out, nullptr); }).join();
    EXPECT_NO_THROW(parseFbxFile(out));
}

TEST_F(Fbx_MeshExport, concurrentExportsWriteCompleteFiles) {
    Mesh big = squareMesh();
    // The added vertices belong to no face; they only make the files large enough for the writing
    // to take time. With the original four there are 20004, or 60012 coordinates.
    for (int i = 0; i < 20000; ++i) big.vertices.push_back({float(i), 0.f, 0.f});
    std::vector<std::thread> threads;
    // The mesh is shared by reference, since the exports only read it, but t is captured by value
    // because the loop changes it before a thread may run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            exportMeshToFbx(big, {}, FbxMeshExportSettings(), path("m" + std::to_string(t) + ".fbx"), nullptr);
        });
    // All threads must finish before the files are parsed, or a half-written one could be read.
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t) {
        const FbxDocument doc(parseFbxFile(path("m" + std::to_string(t) + ".fbx")));
        EXPECT_EQ(doubles(child(*doc.object("Geometry", "Mesh").record, "Vertices")).size(), 3u * 20004u);
    }
}

TEST_F(Fbx_MeshExport, exportsWaitForTheProcessWideLock) {
    // Takes the same mutex that the exporter locks, so the test stands in for an export in
    // progress.
    std::unique_lock<std::recursive_mutex> held(fbxExportMutex());
    // The lock is recursive: an export on the holding thread goes through.
    exportMeshToFbx(squareMesh(), {}, FbxMeshExportSettings(), path("same.fbx"), nullptr);
    EXPECT_TRUE(doesFileExist(path("same.fbx")));
    std::thread other([&] { exportMeshToFbx(squareMesh(), {}, FbxMeshExportSettings(), path("other.fbx"), nullptr); });
    // The pause gives the other thread time to reach the lock. Were the lock missing, its file
    // would most likely exist by the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(doesFileExist(path("other.fbx")));  // whatever the timing, it cannot run yet
    // The unlock has to come before the join; the other order would wait forever for a blocked
    // thread.
    held.unlock();
    other.join();
    EXPECT_NO_THROW(parseFbxFile(path("other.fbx")));
}

TEST_F(Fbx_MeshExport, assimpImportsTexturedMeshWithBlendshapes) {
    if (!velkora::testing::haveCommand("assimp")) GTEST_SKIP() << "assimp not installed";
    Mesh mesh = velkora::testing::gridMesh(30);  // deflated arrays
    mesh.parametrization.texture = testTexture();
    FbxBlendshapeTargets targets;
    for (const char* name : {"open", "smile"}) {
        std::vector<cv::Point3f>& t = targets[name];
        t = mesh.vertices;
        // Moves every seventh vertex, up for open and down for smile, so both targets are sparse
        // and differ from each other.
        for (std::size_t i = 0; i < t.size(); i += 7) t[i].z += name[0] == 'o' ? 0.1f : -0.1f;
    }
    FbxMeshExportSettings settings;
    settings.texturePath = "skin.png";
    exportMeshToFbx(mesh, targets, settings, path("m.fbx"), nullptr);
    const std::string info = velkora::testing::runCommand("assimp info '" + path("m.fbx") + "' -r");
    using velkora::testing::numberAfter;
    EXPECT_EQ(numberAfter(info, "Meshes:"), 1) << info;
    // A grid of 30 by 30 cells gives 30 * 30 * 2 = 1800 triangles, and three corners each make the
    // 5400 vertices expected next.
    EXPECT_EQ(numberAfter(info, "Faces:"), 1800) << info;
    EXPECT_EQ(numberAfter(info, "Vertices:"), 5400) << info;  // one per corner
    EXPECT_EQ(numberAfter(info, "Materials:"), 1) << info;
    EXPECT_EQ(numberAfter(info, "Textures (embed.):"), 1) << info;
}

}  // namespace
}  // namespace velkora
