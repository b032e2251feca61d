// Every body resource read through its own reader from the packed, encrypted store.

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <json/json.h>
#include <opencv2/core.hpp>

#include "demo_store_fixture.h"
#include "velkora/demo_resources/mannequin.h"
#include "velkora/io/testing/gltf_test_utils.h"
#include "velkora/io/testing/io_test_utils.h"
#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"
#include "velkora/io/ply_format.h"
#include "velkora/morph/blendshape_transfer.h"
#include "velkora/morph/body_shape.h"
#include "velkora/morph/closest_point_finder.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/morph/haircut_fitting.h"
#include "velkora/morph/model_transform.h"
#include "velkora/morph/skeleton.h"
#include "velkora/morph/watermark.h"
#include "velkora/resources/decode_image_resource.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora::demo {
namespace {

// The extra maps requested from the template loader. The loader must return each one under the
// same name in additionalTextures.
const std::vector<std::string> kPipelineTextures = {"texture_2", "metallic_map", "roughness_map", "normal_map",
                                                    "cloth_mask"};

// A template folder of the store with the genders that have textures in it. Tests that need only
// one body per subtype take genders.front(), so the list must not be empty.
struct SubtypeCase {
    const char* subtype;
    std::vector<BodyGender> genders;
};
const SubtypeCase kSubtypes[] = {{"female", {BODY_GENDER_FEMALE}},
                                 {"male", {BODY_GENDER_MALE}},
                                 {"mobile", {BODY_GENDER_FEMALE, BODY_GENDER_MALE}}};

// The build's store, opened as the program opens it.
class BodyResources : public velkora::testing::DemoStoreTest {
protected:
    // The caller owns the resource and must keep it as long as it reads from its stream.
    std::unique_ptr<Resource> get(const std::string& name) const { return manager_->getResource(name); }

    // ASSERT macros work only in functions returning void, so a missing resource is recorded with
    // EXPECT and the caller gets an empty image.
    cv::Mat image(const std::string& name) {
        auto r = get(name);
        EXPECT_TRUE(r->good()) << name;
        return r->good() ? decodeImageResource(*r) : cv::Mat();
    }

    // Geometry as the PLY reader returns it: `uv` runs parallel to `faces` with a list of corners
    // for each, and `weights`, where the file has them, parallel to `vertices`.
    struct Ply {
        std::vector<cv::Point3f> vertices;
        std::vector<Face> faces;
        std::vector<std::vector<cv::Point2d>> uv;
        std::vector<float> weights;
    };
    // As in image(), a missing file is recorded and an empty mesh returned, so callers that index
    // into the result assert its size first.
    Ply ply(const std::string& name) {
        Ply p;
        auto r = get(name);
        EXPECT_TRUE(r->good()) << name;
        if (r->good())
            plintor::loadModelFromBinPLY(r->stream(), &p.vertices, nullptr, &p.faces, &p.uv, nullptr, nullptr, nullptr,
                                         &p.weights, nullptr, nullptr);
        return p;
    }

    // A loaded body with its skin. The indices go two steps: a link's `joint` is a position in
    // bones.joints, and the value there is a position in `nodes`.
    struct Template {
        Mesh mesh;
        BonesData bones;
        std::vector<NodeData> nodes;
    };
    static Template loadTemplate(const std::string& subtype, BodyGender gender) {
        Template t;
        loadFullBodyTemplate(joinPath("templates", subtype), t.mesh, t.bones, t.nodes, kPipelineTextures, gender);
        return t;
    }

    // What the glTF reader delivers. Coordinates are flat floats, three for each vertex and two
    // for each face corner in `uvs`.
    struct GltfScene {
        std::vector<float> vertices, uvs;
        std::vector<Face> faces;
        BonesData bones;
        std::vector<NodeData> nodes;
        std::vector<Animation> animations;
    };
    // Reads a document over the store's streams, as the loaders do.
    GltfScene gltf(const std::string& folder, const std::vector<std::string>& files, bool uvs = false) {
        // `streams` holds bare pointers into these resources, so they must outlive the reader.
        // Growth of the vector moves only the unique_ptrs, and the streams stay where they are.
        std::vector<std::unique_ptr<Resource>> resources;
        std::map<std::string, std::istream*> streams;
        for (const std::string& f : files) {
            resources.push_back(get(joinPath(folder, f)));
            EXPECT_TRUE(resources.back()->good()) << folder << "/" << f;
            streams[f] = &resources.back()->stream();
        }
        // The first file must be the glTF document. The others are its buffers, found in `streams`
        // by the names the document uses.
        const GltfReader reader(files.front(), streams);
        GltfScene s;
        gltfToModels(reader, &s.vertices, &s.faces, uvs ? &s.uvs : nullptr, nullptr, nullptr, &s.bones, nullptr,
                     &s.nodes, &s.animations);
        return s;
    }
};

double distance(const cv::Point3f& a, const cv::Point3d& b) {
    const cv::Point3d d = cv::Point3d(a.x, a.y, a.z) - b;
    return std::sqrt(d.dot(d));
}

// Linear scan in which a tie keeps the lower index. An empty list returns 0, which no caller may
// use as an index.
size_t nearestVertex(const std::vector<cv::Point3f>& vertices, const cv::Point3d& p) {
    size_t best = 0;
    for (size_t v = 1; v < vertices.size(); ++v)
        if (distance(vertices[v], p) < distance(vertices[best], p)) best = v;
    return best;
}

// Counts only nodes the skin uses as joints, under either spelling. A node called Head that is not
// among the joints adds nothing, so the callers' expected count of 1 proves that the head is
// skinned.
int countHeadJoints(const std::vector<NodeData>& nodes, const std::vector<std::int32_t>& joints) {
    int heads = 0;
    for (std::int32_t j : joints) heads += nodes[j].name == "Head" || nodes[j].name == "head";
    return heads;
}

// The list is spelled out by hand instead of being asked of the store, so a file that was never
// packed shows up as missing.
TEST_F(BodyResources, HoldsEveryBodyFileARunReads) {
    std::vector<std::string> names;
    for (const SubtypeCase& c : kSubtypes) {
        const std::string folder = joinPath("templates", c.subtype);
        for (const char* file : {"template_full.ply", "template_haircuts.ply", "template_nicp.ply", "template_mask.png",
                                 "template_skin_blending_mask.jpg", "template_teeth_mask.png", "template_eyes_mask.png",
                                 "AO.jpg", "skeleton.gltf", "skeleton.bin", "animations.bin", "LOD/LOD0.ply",
                                 "LOD/LOD1.ply"})
            names.push_back(joinPath(folder, file));
        // The gender folder lies inside the subtype's, and "mobile" has both, for example
        // templates/mobile/female/texture_1.jpg and templates/mobile/male/texture_1.jpg.
        for (BodyGender g : c.genders)
            for (const char* file : {"texture_1.jpg", "texture_2.jpg", "metallic_map.png", "roughness_map.png",
                                     "normal_map.png", "cloth_mask.png"})
                names.push_back(joinPath(folder, g == BODY_GENDER_FEMALE ? "female" : "male", file));
    }
    for (const char* gender : {"female", "male"}) {
        names.push_back(joinPath("body_shapes", gender, "vertices.ply"));
        names.push_back(joinPath("body_shapes", gender, "template.ply"));
        // shape_0 to shape_9, one for each of the ten coefficients that
        // BodyShapeModelBuildsBothGenders passes.
        for (int i = 0; i < 10; ++i)
            names.push_back(joinPath("body_shapes", gender, "blendshapes", "shape_" + std::to_string(i) + ".bin"));
        for (const char* outfit : {"outfit_shirt", "outfit_trousers"})
            for (const char* file : {"mesh.gltf", "buffer.bin", "texture.png"})
                names.push_back(joinPath("outfits", gender, outfit, file));
    }
    for (const char* file : {"skeleton.gltf", "skeleton.bin", "vertices.ply"})
        names.push_back(joinPath("body_shapes", "templates", "quorlith", "athletic", file));
    // short_crop has no vertices.ply of its own, while long_bob and both outfits do, so the set
    // covers both cases.
    for (const char* file : {"short_crop/mesh.ply", "short_crop/texture.png", "long_bob/mesh.ply",
                             "long_bob/texture.png", "long_bob/vertices.ply", "outfit_shirt/mesh.gltf",
                             "outfit_shirt/buffer.bin", "outfit_shirt/texture.png", "outfit_shirt/vertices.ply",
                             "outfit_trousers/mesh.gltf", "outfit_trousers/buffer.bin", "outfit_trousers/texture.png",
                             "outfit_trousers/vertices.ply"})
        names.push_back(joinPath("haircuts", file));
    // browRaise is stored as a .ply and the other two without an extension.
    // BlendshapeSetTransfersOntoABody expects all three to load.
    for (const char* file : {"vertices.ply", "list.txt", "data.yml", "blendshapes/jawOpen", "blendshapes/mouthSmile",
                             "blendshapes/browRaise.ply"})
        names.push_back(joinPath("blendshapes", "face_expressions", file));
    names.push_back("shape_modifications/long_nose/mesh.ply");
    names.push_back("watermarks/logo.png");
    names.push_back("watermarks/mask.png");
    // EXPECT rather than ASSERT, so that one run reports every missing name.
    for (const std::string& name : names) EXPECT_TRUE(get(name)->good()) << name;
}

// Loads each subtype with each of its genders and compares it with the mannequin the resources are
// generated from. The sizes are asserted first, because later lines index one array with positions
// from another.
TEST_F(BodyResources, TemplatesLoadWithTexturesWeightsAndSkeleton) {
    const Mannequin& m = mannequin();
    for (const SubtypeCase& c : kSubtypes)
        for (BodyGender gender : c.genders) {
            SCOPED_TRACE(std::string(c.subtype) + " gender " + std::to_string(int(gender)));
            const Template t = loadTemplate(c.subtype, gender);
            ASSERT_EQ(t.mesh.vertices.size(), m.vertices.size());
            ASSERT_EQ(t.mesh.faces.size(), m.faces.size());
            ASSERT_EQ(t.mesh.parametrization.uvMapping.size(), t.mesh.faces.size());
            // Every vertex of the full template weighs 1. The NICP template differs in this: some
            // of its weights are 0.
            ASSERT_EQ(t.mesh.verticesWeights, std::vector<float>(m.vertices.size(), 1.f));
            const cv::Mat& texture = t.mesh.parametrization.texture;
            ASSERT_EQ(texture.type(), CV_8UC3);
            // The texturing stages need an atlas of at least 4096 x 2048.
            EXPECT_GE(texture.cols, 4096);
            EXPECT_GE(texture.rows, 2048);
            // The mapping is in texels, not in 0..1, so the limits are the texture's width and
            // height. A corner may lie exactly on the far edge.
            for (const auto& corners : t.mesh.parametrization.uvMapping)
                for (const cv::Point2d& uv : corners)
                    ASSERT_TRUE(uv.x >= 0 && uv.x <= texture.cols && uv.y >= 0 && uv.y <= texture.rows);
            for (const std::string& name : kPipelineTextures) {
                ASSERT_EQ(t.mesh.additionalTextures.count(name), 1u) << name;
                EXPECT_EQ(t.mesh.additionalTextures.at(name).size(), texture.size()) << name;
            }
            EXPECT_EQ(t.mesh.additionalTextures.at("cloth_mask").type(), CV_8UC1);  // thresholded as one channel
            EXPECT_GT(cv::countNonZero(t.mesh.additionalTextures.at("cloth_mask")), 0);
            // One set of links for each vertex, in vertex order; the crown test below relies on
            // it.
            ASSERT_EQ(t.bones.links.size(), m.vertices.size());
            EXPECT_EQ(countHeadJoints(t.nodes, t.bones.joints), 1);
            EXPECT_GE(t.bones.joints.size(), 19u);
            // The crown is skinned to the head joint.
            size_t crown = 0;
            // y points up, so the highest vertex is the crown.
            for (size_t v = 0; v < t.mesh.vertices.size(); ++v)
                if (t.mesh.vertices[v].y > t.mesh.vertices[crown].y) crown = v;
            // A first link of weight 1 leaves nothing for other joints, so the crown follows the
            // head rigidly.
            const BoneLink& link = t.bones.links[crown][0];
            EXPECT_EQ(t.nodes[t.bones.joints[link.joint]].name, "Head");
            EXPECT_FLOAT_EQ(link.weight, 1.f);
        }
}

// The masks address the same texels as the template's texture, so their sizes must match the atlas
// exactly and their channel counts must be what single-channel comparisons need.
TEST_F(BodyResources, TemplateMasksAtTheAtlasSize) {
    for (const SubtypeCase& c : kSubtypes) {
        SCOPED_TRACE(c.subtype);
        const std::string folder = joinPath("templates", c.subtype);
        const cv::Size atlas(4096, 2048);
        const cv::Mat labels = image(joinPath(folder, "template_mask.png"));
        ASSERT_EQ(labels.type(), CV_8UC1);
        ASSERT_EQ(labels.size(), atlas);
        std::set<int> values;
        // Every fourth texel in both directions is enough to collect the labels: 1024 x 512
        // samples instead of 4096 x 2048. The set must match exactly, so a blurred or compressed
        // mask with in-between values fails too.
        for (int y = 0; y < labels.rows; y += 4)
            for (int x = 0; x < labels.cols; x += 4) values.insert(labels.at<uchar>(y, x));
        EXPECT_EQ(values, (std::set<int>{85, 170, 255}));
        // The body half keeps the template; only the head half takes the generated head.
        EXPECT_EQ(cv::countNonZero(labels(cv::Rect(2048, 0, 2048, 2048)) != 85), 0);

        const cv::Mat ao = image(joinPath(folder, "AO.jpg"));
        EXPECT_EQ(ao.type(), CV_8UC3);
        EXPECT_EQ(ao.size(), atlas);
        const cv::Mat blending = image(joinPath(folder, "template_skin_blending_mask.jpg"));
        // This mask must decode to one channel although it is a JPEG like AO.jpg, which has three.
        EXPECT_EQ(blending.type(), CV_8UC1);
        EXPECT_EQ(blending.size(), atlas);
        const cv::Mat teeth = image(joinPath(folder, "template_teeth_mask.png"));
        EXPECT_EQ(teeth.type(), CV_8UC1);
        EXPECT_EQ(teeth.size(), atlas);
        EXPECT_GT(cv::countNonZero(teeth), 0);

        const cv::Mat eyes = image(joinPath(folder, "template_eyes_mask.png"));
        ASSERT_EQ(eyes.type(), CV_8UC1);
        // The eye mask covers only the head half of the atlas, a square of 2048 texels. The labels
        // are therefore cut to the same square before the two are compared texel by texel.
        ASSERT_EQ(eyes.size(), cv::Size(2048, 2048));
        EXPECT_GT(cv::countNonZero(eyes == 255), 0);                 // iris
        EXPECT_GT(cv::countNonZero((eyes > 0) & (eyes < 255)), 0);  // sclera
        // Every eye texel is one the parametric-eyes option gives back to the template.
        const cv::Mat eyeLabels = labels(cv::Rect(0, 0, 2048, 2048));
        EXPECT_EQ(cv::countNonZero((eyes > 0) & (eyeLabels != 170)), 0);
    }
}

// The landmark tables refer to the mesh itself, so a change in its vertices or faces can silently
// move a landmark. Both tables, for the full body and for the NICP mesh, are compared with the
// places the mannequin defines.
TEST_F(BodyResources, LandmarkTablesLandOnTheNamedPlaces) {
    const std::vector<cv::Point3d>& places = faceLandmarkPlaces();
    // The rest mannequin ("mobile") carries the places; the gender shapes carry the same
    // head, only raised or lowered with the body.
    const Template rest = loadTemplate("mobile", BODY_GENDER_MALE);
    for (const SubtypeCase& c : kSubtypes) {
        SCOPED_TRACE(c.subtype);
        // One gender is enough here, as this test looks only at geometry and compares it with the
        // rest body through the lift.
        const Template t = loadTemplate(c.subtype, c.genders.front());
        std::vector<cv::Point3f> l;
        computeTemplateLandmarks(t.mesh.vertices, t.mesh.faces, l);
        ASSERT_EQ(l.size(), 68u);
        const Ply nicp = ply(joinPath("templates", c.subtype, "template_nicp.ply"));
        ASSERT_EQ(nicp.weights.size(), nicp.vertices.size());
        std::vector<cv::Point3f> n;
        computeNicpTemplateLandmarks(nicp.vertices, nicp.faces, n);
        ASSERT_EQ(n.size(), 68u);
        // How far this body carries the rest head: straight up or down only.
        size_t crown = 0;
        for (size_t v = 0; v < rest.mesh.vertices.size(); ++v)
            if (rest.mesh.vertices[v].y > rest.mesh.vertices[crown].y) crown = v;
        // Subtracting vertices of the same index is meaningful because all templates share the
        // mannequin's vertex order. With the crown at 1.70 in the rest body and 1.76 in this one,
        // every place is expected 0.06 higher.
        const cv::Point3f lift = t.mesh.vertices[crown] - rest.mesh.vertices[crown];
        // Guards the premise of the comparison: a sideways move of the head would make a purely
        // vertical shift wrong.
        EXPECT_LT(std::fabs(lift.x) + std::fabs(lift.z), 1e-4);
        const cv::Point3d shift(lift.x, lift.y, lift.z);
        for (int i = 0; i < 68; ++i) {
            // Places are points in space while the landmarks come from the mesh, so 1 cm of
            // distance is allowed.
            EXPECT_LT(distance(l[i], places[i] + shift), 0.01) << "full-body row " << i;
            EXPECT_LT(distance(n[i], places[i] + shift), 0.01) << "NICP row " << i;
        }
    }
}

TEST_F(BodyResources, NicpTemplateCoversTheTemplateHead) {
    for (const SubtypeCase& c : kSubtypes) {
        SCOPED_TRACE(c.subtype);
        const Ply full = ply(joinPath("templates", c.subtype, "template_full.ply"));
        const Ply nicp = ply(joinPath("templates", c.subtype, "template_nicp.ply"));
        ASSERT_FALSE(nicp.vertices.empty());
        ASSERT_LE(nicp.vertices.size(), full.vertices.size());
        float top = -1e9f;
        for (const auto& p : full.vertices) top = std::max(top, p.y);
        for (size_t v = 0; v < nicp.vertices.size(); ++v) {
            // The NICP mesh is the leading part of the full vertex list, so an index means the
            // same vertex in both. The comparison is exact, because any reordering would break
            // that.
            ASSERT_EQ(nicp.vertices[v], full.vertices[v]) << "vertex " << v;
            // Everything from the chin up is fitted to the generated head.
            if (nicp.vertices[v].y > top - 0.20f) {
                // With the top at 1.70, for example, each vertex above 1.50 needs a positive
                // weight.
                ASSERT_GT(nicp.weights[v], 0.f) << "vertex " << v;
            }
        }
        // Some vertices must weigh 0 as well, or no part of this mesh would be left out of the
        // fit.
        EXPECT_GT(std::count(nicp.weights.begin(), nicp.weights.end(), 0.f), 0);
    }
}

// The head is made from the template by a known scale and move, so the correct result of the fit
// is known in advance.
TEST_F(BodyResources, ModelTransformFitsTheTemplateToAHead) {
    // A generated head: the template's own head, larger and moved, with its landmarks.
    const Template t = loadTemplate("mobile", BODY_GENDER_MALE);
    const double s = 1.06;
    const cv::Point3d move(0.02, -0.03, 0.01);
    Mesh head;
    cv::Mat mask(int(t.mesh.vertices.size()), 1, CV_8UC1, cv::Scalar(0));
    // One mask entry for each vertex, 1 above a height of 1.47 and 0 below. Only the head and what
    // lies close under it go into the subset, as a generated head has no body.
    for (size_t v = 0; v < t.mesh.vertices.size(); ++v) mask.at<uchar>(int(v)) = t.mesh.vertices[v].y > 1.47f;
    t.mesh.getMeshSubset(mask, head);
    // Vertices and landmarks go through the same mapping, or the landmarks would no longer lie on
    // the head. A height of 1.60 becomes 1.60 * 1.06 - 0.03 = 1.666.
    auto placed = [&](const cv::Point3d& p) { return cv::Point3f(cv::Point3d(p * s + move)); };
    for (auto& p : head.vertices) p = placed(cv::Point3d(p.x, p.y, p.z));
    std::vector<cv::Point3f> landmarks;
    for (const cv::Point3d& p : faceLandmarkPlaces()) landmarks.push_back(placed(p));

    Mesh model = t.mesh;
    const float params[2] = {0.001f, 1e-4f};
    // The folder is written with a backslash here, so the call must also cope with that form of
    // path.
    transformModel(head, landmarks, "templates\\mobile", t.mesh.vertices, model, params);
    ASSERT_EQ(model.vertices.size(), t.mesh.vertices.size());
    // The fitted face lies on the head it was fitted to.
    for (int i : {8, 19, 30, 36, 45, 48, 54}) {
        // The vertex is looked up on the unfitted template and its index reused in the fitted
        // model, which keeps the vertex order. An unfitted face would be off by centimetres, about
        // 6.6 at a height of 1.60, so 6 mm shows that the fit worked.
        const size_t v = nearestVertex(t.mesh.vertices, faceLandmarkPlaces()[i]);
        EXPECT_LT(distance(model.vertices[v], cv::Point3d(landmarks[i].x, landmarks[i].y, landmarks[i].z)), 0.006)
            << "landmark " << i;
    }
}

// Builds a body twice for each gender, once with all coefficients at zero and once taller, and
// measures the second against the first. Each build works on its own copy of the template, because
// it changes mesh, nodes and bones in place.
TEST_F(BodyResources, BodyShapeModelBuildsBothGenders) {
    for (const BodyGender g : {BODY_GENDER_FEMALE, BODY_GENDER_MALE}) {
        SCOPED_TRACE(int(g));
        const Template t = loadTemplate("mobile", g);
        const Ply mean = ply(joinPath("body_shapes", g == BODY_GENDER_FEMALE ? "female" : "male", "vertices.ply"));
        ASSERT_EQ(mean.vertices.size(), t.mesh.vertices.size());
        // The stored mean shape need not stand on the floor, so its lowest point is found first
        // and taken off in the comparison below.
        float meanMinY = std::numeric_limits<float>::max();
        for (const auto& p : mean.vertices) meanMinY = std::min(meanMinY, p.y);

        // No coefficients: the mean shape on the floor; the model's template fit keeps it.
        Template zero = t;
        BodyGender gender = g;
        float scale = 1;
        buildBodyShape(zero.mesh, zero.nodes, zero.bones, std::vector<float>(10, 0.f), gender, 0.f, true, scale);
        // A height of 0 asks for no particular size, and the scale stays 1.
        EXPECT_EQ(scale, 1.f);
        float worst = 0;
        // The largest deviation over all vertices counts, not the mean, so one misplaced vertex is
        // enough to fail. With the lowest point at -0.90, a mean vertex at 0.70 is expected at
        // 1.60.
        for (size_t v = 0; v < mean.vertices.size(); ++v)
            worst = std::max(worst, float(cv::norm(zero.mesh.vertices[v] - (mean.vertices[v] - cv::Point3f(0, meanMinY, 0)))));
        EXPECT_LT(worst, 0.002f);

        // A taller body raises the head and its joint; a height gives the scale.
        Template tall = t;
        std::vector<float> coefficients(10, 0.f);
        // Only the first coefficient is set, and the value 2 must raise the top by 6 cm within 1
        // cm.
        coefficients[0] = 2.f;
        buildBodyShape(tall.mesh, tall.nodes, tall.bones, coefficients, gender, 1.80f, true, scale);
        float top = 0, zeroTop = 0;
        for (size_t v = 0; v < tall.mesh.vertices.size(); ++v) {
            // Tested separately because std::max(top, y) keeps `top` when y is NaN, so a broken
            // vertex would not show in the maximum.
            ASSERT_FALSE(std::isnan(tall.mesh.vertices[v].x));
            top = std::max(top, tall.mesh.vertices[v].y);
            zeroTop = std::max(zeroTop, zero.mesh.vertices[v].y);
        }
        EXPECT_NEAR(top - zeroTop, 0.06f, 0.01f);
        // The mesh keeps its own size and the requested height comes back only as a factor: a top
        // of 1.70 gives 1.80 / 1.70, about 1.06.
        EXPECT_NEAR(scale, 1.80f / top, 0.01f);
        const std::vector<PoseRT> zeroPoses = computeNodesGlobalPoses(zero.nodes), tallPoses = computeNodesGlobalPoses(tall.nodes);
        // Both bodies come from the same template, so the index found in one node list holds for
        // both pose lists. -1 marks a missing joint and is caught before it is used.
        int head = -1;
        for (size_t n = 0; n < tall.nodes.size(); ++n)
            if (tall.nodes[n].name == "Head") head = int(n);
        ASSERT_GE(head, 0);
        // The joint must rise with the surface; a skeleton left at the old height would bend the
        // head around the wrong point.
        EXPECT_NEAR(tallPoses[head].tvec.at<double>(1) - zeroPoses[head].tvec.at<double>(1), 0.06, 0.01);
    }
}

// This template comes from a folder of its own. Equal counts of vertices, links and weights are
// what lets its data be used index by index with the mannequin.
TEST_F(BodyResources, CustomTemplateMatchesTheTemplate) {
    const size_t n = mannequin().vertices.size();
    const std::string folder = joinPath("body_shapes", "templates", "quorlith", "athletic");
    const GltfScene scene = gltf(folder, {"skeleton.gltf", "skeleton.bin"});
    EXPECT_EQ(scene.vertices.size(), n * 3);
    EXPECT_EQ(scene.bones.links.size(), n);
    EXPECT_EQ(countHeadJoints(scene.nodes, scene.bones.joints), 1);
    const Ply vertices = ply(joinPath(folder, "vertices.ply"));
    EXPECT_EQ(vertices.vertices.size(), n);
    EXPECT_EQ(vertices.weights.size(), n);
}

TEST_F(BodyResources, HaircutsAndMobileOutfitsFitOntoABody) {
    const Template body = loadTemplate("female", BODY_GENDER_FEMALE);
    const Ply haircutTemplate = ply(joinPath("templates", "female", "template_haircuts.ply"));
    ASSERT_EQ(haircutTemplate.vertices.size(), body.mesh.vertices.size());
    // The finder keeps pointers into `body`, which must stay alive and unchanged while it is used.
    // Both pointers are set before the search structure is built.
    ClosestPointFinder finder;
    finder.vertices = &body.mesh.vertices;
    finder.faces = &body.mesh.faces;
    finder.buildClosestPointFinder();

    HaircutsMap fitted;
    // Two haircuts stored as PLY and two outfits stored as glTF go through one call, so both ways
    // of loading are covered.
    const std::vector<std::string> names = {"short_crop", "long_bob", "outfit_shirt", "outfit_trousers"};
    transformHaircuts(haircutTemplate.vertices, body.mesh.vertices, body.mesh.faces, names, fitted);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(fitted.count(name), 1u);
        const ModelData& h = fitted.at(name);
        ASSERT_FALSE(h.vertices.empty());
        EXPECT_EQ(h.uvMapping.size(), h.faces.size());
        EXPECT_EQ(h.texture.type(), CV_8UC3);
        EXPECT_FALSE(h.texture.empty());
        // A shell just off the skin, outside it.
        for (const cv::Point3f& p : h.vertices) {
            // ASSERT ends the test at the first vertex farther than 4.5 cm from the body, instead
            // of printing one failure for each vertex of a misplaced mesh.
            const cv::Point3f c = finder.findClosestPoint(p);
            ASSERT_LT(cv::norm(p - c), 0.045) << "vertex at " << p;
        }
        // rfind with start position 0 can match only at the beginning, so this tests for the
        // prefix.
        const bool outfit = name.rfind("outfit", 0) == 0;
        EXPECT_EQ(h.links.size(), outfit ? h.vertices.size() : 0u);  // glTF outfits carry their skin
        // The two kinds get different texture names: "outfit_shirt.png" for the outfit, but
        // long_bob.png under "haircuts" for the haircut.
        EXPECT_EQ(h.textureName, outfit ? name + ".png" : joinPath("haircuts", name + ".png"));
    }
}

// These outfits are read directly, without the fitting step, so their texture coordinates and skin
// are checked as stored.
TEST_F(BodyResources, SubtypeOutfitsReadAsSkinnedGltf) {
    for (const char* subtype : {"female", "male"})
        for (const char* name : {"outfit_shirt", "outfit_trousers"}) {
            SCOPED_TRACE(std::string(subtype) + "/" + name);
            const std::string folder = joinPath("outfits", subtype, name);
            const GltfScene s = gltf(folder, {"mesh.gltf", "buffer.bin"}, true);
            const size_t n = s.vertices.size() / 3;
            ASSERT_GT(n, 0u);
            // Three corners with two coordinates each make six floats for each face.
            EXPECT_EQ(s.uvs.size(), s.faces.size() * 6);  // u, v per corner
            EXPECT_EQ(s.bones.links.size(), n);
            EXPECT_EQ(countHeadJoints(s.nodes, s.bones.joints), 1);
            const cv::Mat texture = image(joinPath(folder, "texture.png"));
            EXPECT_EQ(texture.type(), CV_8UC3);
        }
}

TEST_F(BodyResources, BlendshapeSetTransfersOntoABody) {
    const Template body = loadTemplate("female", BODY_GENDER_FEMALE);
    const std::string folder = joinPath("blendshapes", "face_expressions");
    const Ply neutral = ply(joinPath(folder, "vertices.ply"));
    const size_t n = neutral.vertices.size();
    ASSERT_GT(n, 0u);
    // The cut below takes the first n body vertices, so the neutral mesh must not have more than
    // the body.
    ASSERT_LE(n, body.mesh.vertices.size());
    // As the export cuts the body: its first n vertices and the faces among them.
    const std::vector<cv::Point3f> cut(body.mesh.vertices.begin(), body.mesh.vertices.begin() + long(n));
    std::vector<Face> faces;
    // A face stays only when all three of its corners survive the cut; any other would index past
    // the end of `cut`.
    for (const Face& f : body.mesh.faces)
        if (f[0] < n && f[1] < n && f[2] < n) faces.push_back(f);
    std::vector<std::string> names;
    std::vector<std::vector<cv::Point3f>> deltas;
    transferBlendshapes(cut, faces, neutral.vertices, folder, names, deltas);
    // The order matters as much as the names, because the checks below address the targets by
    // position: 0 opens the jaw, 1 smiles and 2 raises the brows.
    ASSERT_EQ(names, (std::vector<std::string>{"jawOpen", "mouthSmile", "browRaise"}));
    ASSERT_EQ(deltas.size(), 3u);

    const std::vector<cv::Point3d>& places = faceLandmarkPlaces();
    // The female head sits at another height than the mannequin's places. The offset is measured
    // at the nose tip: its vertex is found on the neutral mesh and the same index read from the
    // body.
    const cv::Point3d shift = cv::Point3d(cut[nearestVertex(neutral.vertices, places[30])].x,
                                          cut[nearestVertex(neutral.vertices, places[30])].y,
                                          cut[nearestVertex(neutral.vertices, places[30])].z) - places[30];
    // The movement of one target at the body vertex nearest to a landmark, once the landmark has
    // been shifted to this body.
    auto at = [&](int target, int landmark) { return deltas[target][nearestVertex(cut, places[landmark] + shift)]; };
    EXPECT_LT(at(0, 8).y, -0.003f);   // the chin drops
    EXPECT_GT(at(1, 48).y, 0.002f);   // the mouth corners rise
    EXPECT_GT(at(1, 54).y, 0.002f);
    EXPECT_GT(at(2, 19).y, 0.003f);   // the brows rise
    EXPECT_GT(at(2, 24).y, 0.003f);
    // The back of the head stays where it is.
    size_t back = 0;
    // The face looks along +z, so the smallest z is the back of the head.
    for (size_t v = 0; v < n; ++v)
        if (cut[v].z < cut[back].z) back = v;
    // Half a millimetre is allowed for the transfer; more would mean that an expression drags the
    // whole head along.
    for (int k = 0; k < 3; ++k) EXPECT_LT(cv::norm(deltas[k][back]), 5e-4) << names[k];
}

TEST_F(BodyResources, ShapeModificationLengthensTheNose) {
    const Template body = loadTemplate("mobile", BODY_GENDER_FEMALE);
    const size_t tip = nearestVertex(body.mesh.vertices, faceLandmarkPlaces()[30]);
    // The vertex farthest out in x is on a hand, far from the nose, and must stay in place when
    // the nose changes.
    size_t hand = 0;
    for (size_t v = 0; v < body.mesh.vertices.size(); ++v)
        if (body.mesh.vertices[v].x > body.mesh.vertices[hand].x) hand = v;
    for (const float weight : {1.f, 0.5f}) {
        SCOPED_TRACE(weight);
        // A fresh copy for each weight, since the modification works in place and the second round
        // would otherwise add to the first.
        std::vector<cv::Point3f> vertices = body.mesh.vertices;
        applyShapeModifications(vertices, body.mesh.faces, body.mesh.vertices, "shape_modifications",
                                {{"long_nose", weight}});
        // The change must be proportional to the weight: 6 mm within 1.5 at weight 1, and 3 mm
        // within 0.75 at 0.5.
        EXPECT_NEAR(vertices[tip].z - body.mesh.vertices[tip].z, 0.006f * weight, 0.0015f * weight);
        EXPECT_LT(cv::norm(vertices[hand] - body.mesh.vertices[hand]), 1e-3);
    }
}

// Both levels keep the full vertex list and may differ only in faces. Anything stored by vertex,
// such as skin links, thus fits every level unchanged.
TEST_F(BodyResources, LevelsOfDetailShareTheTemplateVertices) {
    for (const SubtypeCase& c : kSubtypes) {
        SCOPED_TRACE(c.subtype);
        const Ply full = ply(joinPath("templates", c.subtype, "template_full.ply"));
        const Ply lod0 = ply(joinPath("templates", c.subtype, "LOD", "LOD0.ply"));
        const Ply lod1 = ply(joinPath("templates", c.subtype, "LOD", "LOD1.ply"));
        EXPECT_EQ(lod0.vertices, full.vertices);
        EXPECT_EQ(lod0.faces, full.faces);
        EXPECT_EQ(lod1.vertices, full.vertices);
        // The coarse level must really be coarser: fewer than half of the full template's faces.
        EXPECT_LT(lod1.faces.size(), full.faces.size() / 2);
        ASSERT_EQ(lod1.uv.size(), lod1.faces.size());
        // The coarse level is closed too: every edge has two faces.
        std::map<std::pair<size_t, size_t>, int> edges;
        // The smaller index comes first in the key, so 3-7 and 7-3 count as one edge although
        // neighbouring faces run along it in opposite directions. A count of 1 would be a hole,
        // and 3 or more a surface that branches.
        for (const Face& f : lod1.faces)
            for (int k = 0; k < 3; ++k) ++edges[{std::min(f[k], f[(k + 1) % 3]), std::max(f[k], f[(k + 1) % 3])}];
        for (const auto& [e, count] : edges) ASSERT_EQ(count, 2) << e.first << "-" << e.second;
    }
}

// The document takes its data from two buffers here, the skeleton's and the animations', so a
// mistake in linking the second shows up as a missing or empty clip.
TEST_F(BodyResources, SkeletonDocumentsAnimate) {
    for (const SubtypeCase& c : kSubtypes) {
        SCOPED_TRACE(c.subtype);
        const GltfScene s = gltf(joinPath("templates", c.subtype), {"skeleton.gltf", "skeleton.bin", "animations.bin"});
        ASSERT_EQ(s.animations.size(), 1u);
        EXPECT_EQ(s.animations[0].name, "wave");
        ASSERT_FALSE(s.animations[0].timeframes.empty());
        // The last key time of the first track is the length of the clip; glTF counts times in
        // seconds.
        EXPECT_FLOAT_EQ(s.animations[0].timeframes[0].back(), 2.f);
    }
}

TEST_F(BodyResources, WatermarkStampsTheHeadTexture) {
    EXPECT_EQ(image("watermarks/logo.png").type(), CV_8UC4);
    // The colour is uniform, so each difference found afterwards comes from the stamp.
    cv::Mat texture(512, 512, CV_8UC3, cv::Scalar(90, 120, 160));
    const cv::Mat before = texture.clone();
    stampWatermark(texture, "watermarks", 7u);
    cv::Mat diff;
    cv::absdiff(texture, before, diff);
    // countNonZero accepts a single channel only, hence the reshape. It counts channel values, up
    // to three for each pixel, so more than 100 means at least 34 changed pixels.
    EXPECT_GT(cv::countNonZero(diff.reshape(1)), 100);
}

// Outside judges: the Khronos validator for the glTF documents, assimp for the meshes.
class BodyResourcesJudged : public BodyResources {
protected:
    // The folder carries the test's name, so tests of this class can run at the same time without
    // touching each other's files. Clearing it first removes what an aborted run left behind.
    void SetUp() override {
        BodyResources::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = joinPath(VELKORA_BINARY_DIR, "body_judged", info->name());
        removeDirectoryRecursive(dir_, true);
        createDirectories(dir_);
    }
    // Runs after a skipped test as well, so the files written before a GTEST_SKIP are removed too.
    void TearDown() override {
        removeDirectoryRecursive(dir_, true);
        BodyResources::TearDown();
    }
    // The files of a folder of the store, written out under their names; the path of the first.
    std::string writeOut(const std::string& folder, const std::vector<std::string>& files) {
        // The store's folder layout is repeated on disk, so a document finds its buffers beside it
        // under the names it refers to.
        const std::string dir = joinPath(dir_, folder);
        createDirectories(dir);
        for (const std::string& f : files) velkora::testing::writeBytes(joinPath(dir, f), get(joinPath(folder, f))->read());
        // The path returned is that of the first file, so callers list the document before its
        // buffers.
        return joinPath(dir, files.front());
    }
    std::string dir_;
};

TEST_F(BodyResourcesJudged, GltfDocumentsPassTheValidator) {
    // A sample of the kinds of document: template skeletons, the custom template, an outfit of a
    // subtype and one stored with the haircuts.
    const std::vector<std::pair<std::string, std::vector<std::string>>> documents = {
        {"templates/female", {"skeleton.gltf", "skeleton.bin", "animations.bin"}},
        {"templates/mobile", {"skeleton.gltf", "skeleton.bin", "animations.bin"}},
        {"body_shapes/templates/quorlith/athletic", {"skeleton.gltf", "skeleton.bin"}},
        {"outfits/male/outfit_shirt", {"mesh.gltf", "buffer.bin"}},
        {"haircuts/outfit_trousers", {"mesh.gltf", "buffer.bin"}},
    };
    for (const auto& [folder, files] : documents) {
        SCOPED_TRACE(folder);
        const Json::Value report = velkora::testing::validateGltf(writeOut(folder, files));
        // The report is null when the validator cannot be run. The test is then skipped rather
        // than passed, so the gap stays visible.
        if (report.isNull()) GTEST_SKIP() << "the glTF validator is not installed";
        EXPECT_EQ(report["errors"].asInt(), 0) << velkora::testing::validatorMessages(report);
    }
}

TEST_F(BodyResourcesJudged, AssimpReadsThePlyMeshes) {
    if (!velkora::testing::haveCommand("assimp")) GTEST_SKIP() << "assimp is not installed";
    for (const std::string name : {"templates/mobile/template_full.ply", "templates/male/template_nicp.ply",
                                   "templates/female/LOD/LOD1.ply", "haircuts/long_bob/mesh.ply",
                                   "shape_modifications/long_nose/mesh.ply"}) {
        SCOPED_TRACE(name);
        // The project's own reader supplies the expected number, so the test shows that two
        // independent readers agree on the file.
        const Ply ours = ply(name);
        const velkora::testing::AssimpCounts counts =
            velkora::testing::assimpCounts(writeOut(getDirectory(name), {getFileName(name)}));
        // Faces are compared and not vertices, since an importer may split or merge vertices along
        // texture seams.
        EXPECT_EQ(counts.faces, long(ours.faces.size()));
    }
}

}  // namespace
}  // namespace velkora::demo
