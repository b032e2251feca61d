/*
 * Assembles a body template from resources and provides helpers that work on its surface. The mesh
 * is read first, because the texture coordinates and the skeleton are both checked against its
 * face and vertex counts. Texture images are then decoded in parallel into separate slots, with
 * each failure stored and raised only when the caller reaches that image. Finally the skeleton is
 * converted into bones and nodes. The helpers turn table rows into landmark points and reduce a
 * face label to its largest connected piece.
 */
#include "velkora/morph/full_body_template.h"

#include <exception>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/core/uv_coordinates.h"
#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"
#include "velkora/io/ply_format.h"
#include "velkora/mesh/mesh_cleanup.h"
#include "velkora/resources/decode_image_resource.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"

namespace velkora {

using namespace morph_internal;

namespace {

// "[" width " x " height "]", as size reports read.
std::string sizeText(const cv::Size& s) { return "[" + std::to_string(s.width) + " x " + std::to_string(s.height) + "]"; }

// Holds one of three outcomes: an image with found set, a stored failure, or neither when no
// candidate name was present. Go through checked() before reading found, because a failed decode
// also leaves found false and would pass for a missing file.
struct FetchedImage {
    bool found = false;
    cv::Mat image;
    std::exception_ptr failure;  // of the fetch or the decode

    // Raises the failure where reading the images one by one would have raised it.
    const FetchedImage& checked() const {
        if (failure) std::rethrow_exception(failure);
        return *this;
    }
};

// For every list, the first present resource of its names, decoded. The template's atlases
// are large and one decode does not spread over cores, so they are decoded side by side.
std::vector<FetchedImage> fetchImagesInParallel(ResourceManager& manager,
                                                const std::vector<std::vector<std::string>>& candidates) {
    // One slot per list is allocated up front and each task writes only to its own, so no lock is
    // needed and results keep the order of the candidates.
    std::vector<FetchedImage> images(candidates.size());
    auto fetch = [&](size_t i) {
        for (const std::string& name : candidates[i]) {
            // Runs on several threads at once, so both the manager's lookup and the decoder must
            // tolerate concurrent calls.
            auto resource = manager.getResource(name);
            // Only an absent resource moves on to the next name. If a .jpg is present but its
            // decoding throws, the .png after it is not tried and the failure is recorded.
            if (!resource->good()) continue;
            images[i].image = decodeImageResource(*resource);
            images[i].found = true;
            return;
        }
    };
    auto body = [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            // Caught per image, so one bad file neither escapes through the parallel loop nor
            // stops the remaining images in the same range.
            try {
                fetch(static_cast<size_t>(i));
            } catch (...) {
                images[i].failure = std::current_exception();
            }
        }
    };
    parallelFor(cv::Range(0, static_cast<int>(candidates.size())), body, static_cast<double>(candidates.size()));
    return images;
}

}  // namespace

// The table is built on the first call and the same object is returned afterwards, so the
// reference stays valid for callers to keep. Row order is landmark order, since
// computeTemplateLandmarks appends one point per row. Face numbers are tied to the template's face
// order: reordering its faces would move landmarks without any error as long as the indices stay
// in range.
const std::vector<TemplateLandmarkRow>& fullBodyTemplateLandmarkTable() {
    // The rows of the template the program ships, the generated mannequin: each names the
    // point of its surface where that landmark lies, as the generator computes it from the
    // mannequin's own face (a test of the generator keeps the two equal). Rows 8 and
    // 67 are the landmark scheme's own placement, which the mannequin's face order honours;
    // row 0 keeps the scheme's face with other weights: the jaw line's end lies where the
    // head's texture shows the photo's, nearer the front than the scheme's ear.
    static const std::vector<TemplateLandmarkRow> table = {
        {20377, 0.279829919f, 0.174099192f, 0.546070874f},
        {27075, 0.656718552f, 0.293595046f, 0.0496863946f},
        {27593, 0.477075279f, 0.485375106f, 0.0375496261f},
        {28556, 0.474614799f, 0.116506010f, 0.408879220f},
        {28551, 0.376342177f, 0.571698189f, 0.0519596301f},
        {30243, 0.0444748700f, 0.823712230f, 0.131812900f},
        {29768, 0.209847152f, 0.283311248f, 0.506841600f},
        {31194, 0.946600378f, 0.00592182856f, 0.0474777892f},
        {12665, 0.0369840004f, 0.946750998f, 0.0162649993f},
        {31412, 0.0936901569f, 0.185831189f, 0.720478654f},
        {29969, 0.233982235f, 0.699010491f, 0.0670072660f},
        {29064, 0.559775591f, 0.389784604f, 0.0504398458f},
        {28663, 0.320494056f, 0.104836836f, 0.574669123f},
        {28204, 0.635693491f, 0.227719039f, 0.136587426f},
        {27733, 0.354104102f, 0.500074625f, 0.145821273f},
        {27212, 0.340332359f, 0.212669209f, 0.446998447f},
        {27216, 0.00285619497f, 0.649961352f, 0.347182453f},
        {29854, 0.199106753f, 0.192072913f, 0.608820319f},
        {30890, 0.928793311f, 0.00189249660f, 0.0693141893f},
        {31304, 0.434373796f, 0.244191438f, 0.321434796f},
        {31796, 0.190311611f, 0.701786041f, 0.107902348f},
        {31788, 0.0152181387f, 0.459868908f, 0.524912953f},
        {32013, 0.0151057541f, 0.525128663f, 0.459765583f},
        {32048, 0.106465101f, 0.703268111f, 0.190266788f},
        {31555, 0.434546292f, 0.321440816f, 0.244012892f},
        {31128, 0.0109867975f, 0.920137048f, 0.0688761547f},
        {30068, 0.200431347f, 0.608457208f, 0.191111445f},
        {32614, 0.919801235f, 0.0799394026f, 0.000259311200f},
        {32954, 0.881934226f, 0.00106480508f, 0.117001019f},
        {33114, 0.436772943f, 0.00000000f, 0.563227057f},
        {33251, 0.00000000f, 0.495614469f, 0.504385531f},
        {32183, 0.328150779f, 0.644790888f, 0.0270583257f},
        {32552, 0.135659486f, 0.516105711f, 0.348234802f},
        {32696, 0.707791269f, 0.00174287916f, 0.290465832f},
        {32702, 0.129152626f, 0.710213900f, 0.160633475f},
        {32350, 0.644558728f, 0.323820531f, 0.0316207446f},
        {29399, 0.0133742094f, 0.198178753f, 0.788447022f},
        {30320, 0.143115729f, 0.428494215f, 0.428390056f},
        {30368, 0.0892227292f, 0.558313847f, 0.352463424f},
        {30363, 0.0140384585f, 0.740859628f, 0.245101914f},
        {30340, 0.531123519f, 0.0890014172f, 0.379875064f},
        {30303, 0.451767653f, 0.365338206f, 0.182894140f},
        {30560, 0.0140388608f, 0.245364681f, 0.740596473f},
        {30576, 0.0824815035f, 0.291772366f, 0.625746131f},
        {30620, 0.428837180f, 0.142150626f, 0.429012179f},
        {29545, 0.197586775f, 0.0133366687f, 0.789076567f},
        {30603, 0.452768922f, 0.183880582f, 0.363350511f},
        {30551, 0.0888706446f, 0.531033754f, 0.380095601f},
        {31681, 0.0883247852f, 0.621088505f, 0.290586710f},
        {32508, 0.522583187f, 0.107096270f, 0.370320559f},
        {32539, 0.137911320f, 0.116652399f, 0.745436311f},
        {32804, 0.0144413114f, 0.985558689f, 0.00000000f},
        {32672, 0.137357831f, 0.579994202f, 0.282647967f},
        {32685, 0.129310429f, 0.470897347f, 0.399792254f},
        {31917, 0.625706911f, 0.0830700025f, 0.291223139f},
        {32652, 0.270994723f, 0.663667142f, 0.0653381273f},
        {32625, 0.309520513f, 0.285160512f, 0.405318946f},
        {32485, 1.76951289e-08f, 0.989546239f, 0.0104537429f},
        {32484, 0.143987298f, 0.249836132f, 0.606176555f},
        {32474, 0.271884501f, 0.0644126385f, 0.663702846f},
        {31686, 0.303970516f, 0.682407856f, 0.0136216395f},
        {32497, 0.404162139f, 0.391191930f, 0.204645902f},
        {32525, 0.00000000f, 0.994340122f, 0.00565990387f},
        {32650, 0.403480083f, 0.204291970f, 0.392227978f},
        {31908, 0.681580722f, 0.304094434f, 0.0143248364f},
        {32645, 0.740523219f, 0.0591367707f, 0.200340018f},
        {32638, 0.00000000f, 0.670828402f, 0.329171598f},
        {265, 0.591498971f, 0.171945006f, 0.236555994f},
    };
    return table;
}

// Each landmark is a weighted sum of the first three corners of its face, so the points follow the
// mesh when its vertices are deformed but its faces are kept. landmarks must not be the same
// vector as vertices, because it is cleared before they are read.
void computeTemplateLandmarks(const std::vector<cv::Point3f>& vertices, const std::vector<std::vector<size_t>>& faces,
                              std::vector<cv::Point3f>& landmarks, const std::vector<TemplateLandmarkRow>& table) {
    landmarks.clear();
    // Only a capacity hint; a table of another length works too, and the output has as many points
    // as the table has rows.
    landmarks.reserve(68);
    for (const TemplateLandmarkRow& row : table) {
        const size_t faceIndex = row.face;
        VK_CHECK(faceIndex < faces.size());
        const auto& f = faces[faceIndex];
        // Corners beyond the third are ignored, so a quad is treated as its first triangle. The
        // size test comes first because the index tests read f[0] to f[2].
        VK_CHECK(f.size() >= 3 && f[0] < vertices.size() && f[1] < vertices.size() && f[2] < vertices.size())
            << "landmark face " << faceIndex;
        // Weights that sum to 1 keep the point in the plane of the triangle. Row 8 of the built-in
        // table has about 0.037, 0.947 and 0.016, which puts the point close to the second corner
        // of face 12665.
        landmarks.push_back(vertices[f[0]] * row.w0 + vertices[f[1]] * row.w1 + vertices[f[2]] * row.w2);
    }
}

// Keeps label a on its largest connected component and gives b to the faces of its other
// components. Faces with different labels are left alone and do not connect pieces of a, since
// only faces labelled a enter the component search.
void relabelSmallFaceComponents(const std::vector<std::vector<size_t>>& faces, std::vector<std::uint8_t>& labels,
                                std::uint8_t a, std::uint8_t b) {
    VK_CHECK_EQ(labels.size(), faces.size());
    std::vector<std::vector<size_t>> collected;
    std::vector<size_t> indices;
    for (size_t f = 0; f < faces.size(); ++f)
        if (labels[f] == a) {
            collected.push_back(faces[f]);
            // Maps a position in collected back to the original face. If faces 0 and 2 carry label
            // a, indices is {0, 2}, and relabelling collected[1] writes labels[2].
            indices.push_back(f);
        }
    std::vector<std::vector<size_t>> components;
    std::vector<int> componentOf;
    getFaceConnectedComponents(collected, components, &componentOf);
    // Happens when no face has label a; the search for the largest component below assumes at
    // least one.
    if (components.empty()) return;
    size_t largest = 0;
    // The strict comparison keeps the first of equally large components: sizes 5, 9, 9 select
    // index 1, and the other two are relabelled.
    for (size_t c = 1; c < components.size(); ++c)
        if (components[c].size() > components[largest].size()) largest = c;
    for (size_t i = 0; i < collected.size(); ++i)
        if (static_cast<size_t>(componentOf[i]) != largest) labels[indices[i]] = b;
}

// Fills the caller's objects step by step, so an exception from a later step leaves them partly
// loaded. The mesh, skeleton.gltf and skeleton.bin are mandatory, as is each texture named in
// additionalTextures; the base texture and the animations may be absent.
void loadFullBodyTemplate(const std::string& templateFolder, Mesh& mesh, BonesData& bonesData,
                          std::vector<NodeData>& nodes, const std::vector<std::string>& additionalTextures,
                          const BodyGender& gender) {
    ResourceManager& manager = resources();
    {
        auto ply = requireResource(joinPath(templateFolder, "template_full.ply"));
        plintor::loadModelFromBinPLY(ply->stream(), &mesh.vertices, nullptr, &mesh.faces,
                                     &mesh.parametrization.uvMapping, nullptr, nullptr, nullptr, &mesh.verticesWeights,
                                     nullptr, nullptr);
    }
    // Covers a PLY whose weights are missing or do not match the vertex count; later code can then
    // rely on one weight per vertex.
    if (mesh.verticesWeights.size() != mesh.vertices.size()) {
        mesh.verticesWeights.assign(mesh.vertices.size(), 1.f);
        LOG(WARNING) << "vertices weights set to 1.0!";
    }

    // Any value other than BODY_GENDER_FEMALE selects the male folder.
    const std::string genderFolder = joinPath(templateFolder, gender == BODY_GENDER_FEMALE ? "female" : "male");
    // Slot 0 is the base texture, so additional texture i ends up in images[i + 1]. Each
    // additional one accepts a .jpg and falls back to a .png.
    std::vector<std::vector<std::string>> candidates = {{joinPath(genderFolder, "texture_1.jpg")}};
    for (const std::string& name : additionalTextures)
        candidates.push_back({joinPath(genderFolder, name + ".jpg"), joinPath(genderFolder, name + ".png")});
    const std::vector<FetchedImage> images = fetchImagesInParallel(manager, candidates);

    // A missing base texture is tolerated and leaves the texture coordinates as read from the PLY.
    // A base image that is present but could not be decoded raises its stored failure here.
    if (images[0].checked().found) {
        mesh.parametrization.texture = images[0].image;
        VK_CHECK_EQ(mesh.faces.size(), mesh.parametrization.uvMapping.size());
        VK_CHECK(!mesh.parametrization.texture.empty());
        VK_CHECK_EQ(mesh.parametrization.texture.type(), CV_8UC3);
        scaleUvToPixels(mesh.parametrization.uvMapping, mesh.parametrization.texture);
    }
    // Problems are reported in the order of the requested names, whichever decode finished first.
    for (size_t i = 0; i < additionalTextures.size(); ++i) {
        const std::string& name = additionalTextures[i];
        if (!images[i + 1].checked().found) VK_FATAL() << "Unknown texture : " << name;
        const cv::Mat& texture = images[i + 1].image;
        // The additional images share the base texture's pixel coordinates, so their sizes must
        // agree. On a mesh that holds no texture, the comparison is against 0 x 0, so additional
        // textures need the base one.
        if (texture.size() != mesh.parametrization.texture.size())
            VK_FATAL() << "Check failed: texture.size() == mesh.parametrization.texture.size() (" << sizeText(texture.size())
                       << " vs. " << sizeText(mesh.parametrization.texture.size()) << ") ";
        mesh.additionalTextures[name] = texture;
    }

    auto gltf = requireResource(joinPath(templateFolder, "skeleton.gltf"));
    auto bin = requireResource(joinPath(templateFolder, "skeleton.bin"));
    auto animations = manager.getResource(joinPath(templateFolder, "animations.bin"));
    // The reader is given raw pointers to these streams under their file names, so the resource
    // handles above must stay alive until the conversion is done.
    std::map<std::string, std::istream*> streams = {{"skeleton.gltf", &gltf->stream()}, {"skeleton.bin", &bin->stream()}};
    // The animations entry is added only if the resource exists; without it the reader gets just
    // the two required streams.
    if (animations->good()) streams["animations.bin"] = &animations->stream();
    const GltfReader reader("skeleton.gltf", streams);
    std::vector<float> verticesFloat;
    bonesData = BonesData();  // the converter fills empty records
    nodes.clear();
    gltfToModels(reader, &verticesFloat, nullptr, nullptr, nullptr, nullptr, &bonesData, nullptr, &nodes, nullptr);
    // The skeleton file's positions are requested only for this count check, three floats per
    // vertex: 1000 vertices need 3000 floats. Bone links are matched to mesh vertices by index, so
    // both files must describe the same vertices in the same order; only the counts are verified.
    VK_CHECK_EQ(mesh.vertices.size() * 3, verticesFloat.size());
    VK_CHECK_EQ(bonesData.links.size(), mesh.vertices.size());
}

}  // namespace velkora
