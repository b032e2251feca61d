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
    std::vector<FetchedImage> images(candidates.size());
    auto fetch = [&](size_t i) {
        for (const std::string& name : candidates[i]) {
            auto resource = manager.getResource(name);
            if (!resource->good()) continue;
            images[i].image = decodeImageResource(*resource);
            images[i].found = true;
            return;
        }
    };
    auto body = [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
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

const std::vector<TemplateLandmarkRow>& fullBodyTemplateLandmarkTable() {
    // Rows 0, 8 and 67 are fixed by the landmark scheme's placement on the template; the other
    // rows name distinct faces of the shipped template's face region, from its first landmark
    // face (29) to its last (22842), the landmark at their centre.
    static const std::vector<TemplateLandmarkRow> table = [] {
        std::vector<TemplateLandmarkRow> rows(68);
        const size_t first = 29, last = 22842, freeRows = rows.size() - 3;
        size_t k = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i == 0 || i == 8 || i == 67) continue;
            rows[i] = {first + k * (last - first) / (freeRows - 1), 1.f / 3, 1.f / 3, 1.f / 3};
            ++k;
        }
        rows[0] = {20377, 0.342342f, 0.0248027f, 0.632856f};
        rows[8] = {12665, 0.036984f, 0.946751f, 0.016265f};
        rows[67] = {265, 0.591499f, 0.171945f, 0.236556f};
        return rows;
    }();
    return table;
}

void computeTemplateLandmarks(const std::vector<cv::Point3f>& vertices, const std::vector<std::vector<size_t>>& faces,
                              std::vector<cv::Point3f>& landmarks, const std::vector<TemplateLandmarkRow>& table) {
    landmarks.clear();
    landmarks.reserve(68);
    for (const TemplateLandmarkRow& row : table) {
        const size_t faceIndex = row.face;
        VK_CHECK(faceIndex < faces.size());
        const auto& f = faces[faceIndex];
        VK_CHECK(f.size() >= 3 && f[0] < vertices.size() && f[1] < vertices.size() && f[2] < vertices.size())
            << "landmark face " << faceIndex;
        landmarks.push_back(vertices[f[0]] * row.w0 + vertices[f[1]] * row.w1 + vertices[f[2]] * row.w2);
    }
}

void relabelSmallFaceComponents(const std::vector<std::vector<size_t>>& faces, std::vector<std::uint8_t>& labels,
                                std::uint8_t a, std::uint8_t b) {
    VK_CHECK_EQ(labels.size(), faces.size());
    std::vector<std::vector<size_t>> collected;
    std::vector<size_t> indices;
    for (size_t f = 0; f < faces.size(); ++f)
        if (labels[f] == a) {
            collected.push_back(faces[f]);
            indices.push_back(f);
        }
    std::vector<std::vector<size_t>> components;
    std::vector<int> componentOf;
    getFaceConnectedComponents(collected, components, &componentOf);
    if (components.empty()) return;
    size_t largest = 0;
    for (size_t c = 1; c < components.size(); ++c)
        if (components[c].size() > components[largest].size()) largest = c;
    for (size_t i = 0; i < collected.size(); ++i)
        if (static_cast<size_t>(componentOf[i]) != largest) labels[indices[i]] = b;
}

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
    if (mesh.verticesWeights.size() != mesh.vertices.size()) {
        mesh.verticesWeights.assign(mesh.vertices.size(), 1.f);
        LOG(WARNING) << "vertices weights set to 1.0!";
    }

    const std::string genderFolder = joinPath(templateFolder, gender == BODY_GENDER_FEMALE ? "female" : "male");
    std::vector<std::vector<std::string>> candidates = {{joinPath(genderFolder, "texture_1.jpg")}};
    for (const std::string& name : additionalTextures)
        candidates.push_back({joinPath(genderFolder, name + ".jpg"), joinPath(genderFolder, name + ".png")});
    const std::vector<FetchedImage> images = fetchImagesInParallel(manager, candidates);

    if (images[0].checked().found) {
        mesh.parametrization.texture = images[0].image;
        VK_CHECK_EQ(mesh.faces.size(), mesh.parametrization.uvMapping.size());
        VK_CHECK(!mesh.parametrization.texture.empty());
        VK_CHECK_EQ(mesh.parametrization.texture.type(), CV_8UC3);
        scaleUvToPixels(mesh.parametrization.uvMapping, mesh.parametrization.texture);
    }
    for (size_t i = 0; i < additionalTextures.size(); ++i) {
        const std::string& name = additionalTextures[i];
        if (!images[i + 1].checked().found) VK_FATAL() << "Unknown texture : " << name;
        const cv::Mat& texture = images[i + 1].image;
        if (texture.size() != mesh.parametrization.texture.size())
            VK_FATAL() << "Check failed: texture.size() == mesh.parametrization.texture.size() (" << sizeText(texture.size())
                       << " vs. " << sizeText(mesh.parametrization.texture.size()) << ") ";
        mesh.additionalTextures[name] = texture;
    }

    auto gltf = requireResource(joinPath(templateFolder, "skeleton.gltf"));
    auto bin = requireResource(joinPath(templateFolder, "skeleton.bin"));
    auto animations = manager.getResource(joinPath(templateFolder, "animations.bin"));
    std::map<std::string, std::istream*> streams = {{"skeleton.gltf", &gltf->stream()}, {"skeleton.bin", &bin->stream()}};
    if (animations->good()) streams["animations.bin"] = &animations->stream();
    const GltfReader reader("skeleton.gltf", streams);
    std::vector<float> verticesFloat;
    bonesData = BonesData();  // the converter fills empty records
    nodes.clear();
    gltfToModels(reader, &verticesFloat, nullptr, nullptr, nullptr, nullptr, &bonesData, nullptr, &nodes, nullptr);
    VK_CHECK_EQ(mesh.vertices.size() * 3, verticesFloat.size());
    VK_CHECK_EQ(bonesData.links.size(), mesh.vertices.size());
}

}  // namespace velkora
