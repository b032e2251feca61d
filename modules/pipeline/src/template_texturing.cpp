#include "velkora/pipeline/template_texturing.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "template_image.h"
#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/faces/texture_blending.h"
#include "velkora/faces/texture_stylization.h"
#include "velkora/morph/color_estimation.h"
#include "velkora/morph/texture_transfer.h"
#include "velkora/morph/vertex_neighborhoods.h"
#include "velkora/utils/bicubic_sampling.h"

namespace velkora {
namespace {

namespace templates = resource_names::templates;
namespace maps = resource_names::texture_maps;

constexpr char kDarkSkinTexture[] = "texture_2";
// The body half of the atlas, which always takes the skin's colour.
const cv::Rect kBodyHalf(2048, 0, 2048, 2048);
// Clothing distances: no blending up to 32 texels, full blending from 48 on.
constexpr float kClothDistanceFloor = 32.f;
constexpr float kClothDistanceRamp = 0.0625f;
// Vertices this close to clothing, in texels, form ring 0.
constexpr float kRingZeroDistance = 64.f;
constexpr float kRingWeights[] = {0.f, 0.001f, 0.01f, 0.1f};

cv::Mat& requiredTexture(Mesh& mesh, const char* name) {
    auto it = mesh.additionalTextures.find(name);
    VK_CHECK(it != mesh.additionalTextures.end() && !it->second.empty())
        << "the template has no additional texture \"" << name << "\"";
    return it->second;
}

// Texture position, in texels, of every vertex: that of the last face corner using it;
// NaN for a vertex no face uses.
std::vector<cv::Point2f> vertexTexturePositions(const Mesh& mesh) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<cv::Point2f> positions(mesh.vertices.size(), cv::Point2f(nan, nan));
    const auto& uv = mesh.parametrization.uvMapping;
    VK_CHECK_EQ(uv.size(), mesh.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        VK_CHECK_EQ(uv[f].size(), mesh.faces[f].size());
        for (size_t k = 0; k < mesh.faces[f].size(); ++k)
            positions.at(mesh.faces[f][k]) = cv::Point2f(float(uv[f][k].x), float(uv[f][k].y));
    }
    return positions;
}

}  // namespace

float skinToneWeight(const cv::Scalar& skinColor, const cv::Scalar& lightSkinColor, const cv::Scalar& darkSkinColor) {
    const cv::Scalar axis = darkSkinColor - lightSkinColor, offset = skinColor - lightSkinColor;
    const double length2 = axis.dot(axis);
    VK_CHECK(length2 > 0) << "the light and dark skin colours are equal";
    const float t = static_cast<float>(offset.dot(axis) / length2);
    return std::min(std::max(t, 0.f), 1.f);
}

cv::Mat distanceFromCloth(const cv::Mat& clothMask) {
    VK_CHECK_EQ(clothMask.type(), CV_8UC1);
    cv::Mat free, distance;
    cv::compare(clothMask, 128, free, cv::CMP_LT);
    cv::distanceTransform(free, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
    return distance;
}

void limitBlendingNearCloth(cv::Mat& blendingMask, const cv::Mat& clothDistance) {
    VK_CHECK_EQ(blendingMask.type(), CV_8UC1);
    VK_CHECK_EQ(clothDistance.type(), CV_32FC1);
    VK_CHECK_EQ(blendingMask.size(), clothDistance.size());
    const int headHalf = blendingMask.cols / 2;
    for (int r = 0; r < blendingMask.rows; ++r) {
        uchar* m = blendingMask.ptr<uchar>(r);
        const float* d = clothDistance.ptr<float>(r);
        for (int x = 0; x < headHalf; ++x) {
            const uchar v = cv::saturate_cast<uchar>((d[x] - kClothDistanceFloor) * 255.f * kClothDistanceRamp);
            m[x] = std::min(m[x], v);
        }
    }
}

void lowerWeightsNearCloth(Mesh& mesh, const cv::Mat& clothDistance) {
    VK_CHECK_EQ(clothDistance.type(), CV_32FC1);
    VK_CHECK_EQ(mesh.verticesWeights.size(), mesh.vertices.size());
    const std::vector<cv::Point2f> positions = vertexTexturePositions(mesh);
    const int unset = -1;
    std::vector<int> ring(mesh.vertices.size(), unset);
    for (size_t v = 0; v < positions.size(); ++v)
        if (interpolateBicubic(clothDistance, positions[v], nullptr) < kRingZeroDistance) ring[v] = 0;
    Neighborhoods neighbours;
    computeNeighborhoods(mesh.vertices, mesh.faces, neighbours, 0.f);
    for (int j = 0; j < 3; ++j)
        for (size_t v = 0; v < ring.size(); ++v) {
            if (ring[v] != j) continue;
            for (size_t u : neighbours[v])
                if (ring[u] == unset) ring[u] = j + 1;
        }
    for (size_t v = 0; v < ring.size(); ++v)
        if (ring[v] != unset) mesh.verticesWeights[v] = std::min(kRingWeights[ring[v]], mesh.verticesWeights[v]);
}

void keepHaircutTemplateVertices(PipelineState& state) {
    if (!state.bald) state.hairTemplateVertices = state.alignedTemplateMesh.vertices;
}

TemplateTexturing loadTemplateMasks(const PipelineState& state) {
    LOG(INFO) << "Transfer texture...";
    TemplateTexturing t;
    t.templateMask = templateImage(state.templateDir, templates::kMask);
    VK_CHECK_EQ(t.templateMask.type(), CV_8UC1);
    t.ambientOcclusion = templateImage(state.templateDir, templates::kAmbientOcclusion);
    if (t.ambientOcclusion.channels() == 1) cv::cvtColor(t.ambientOcclusion, t.ambientOcclusion, cv::COLOR_GRAY2BGR);
    if (t.ambientOcclusion.channels() == 4) cv::cvtColor(t.ambientOcclusion, t.ambientOcclusion, cv::COLOR_BGRA2BGR);
    VK_CHECK_EQ(t.ambientOcclusion.type(), CV_8UC3);
    if (state.parametricEyes) t.templateMask.setTo(kKeepTemplateLabel, t.templateMask == kEyeLabel);
    return t;
}

void matchTemplateSkinTone(PipelineState& state, const HeadPipelineParameters& parameters,
                           TemplateTexturing& texturing) {
    Mesh& mesh = state.alignedTemplateMesh;
    cv::Mat& texture = mesh.parametrization.texture;
    const cv::Mat& dark = requiredTexture(mesh, kDarkSkinTexture);
    VK_CHECK_EQ(texture.type(), CV_8UC3);
    VK_CHECK(dark.type() == texture.type() && dark.size() == texture.size())
        << "\"texture_2\" must match the template texture";
    VK_CHECK_EQ(texturing.templateMask.size(), texture.size());

    const TransformModelParameters& settings = state.transformParameters;
    const float t = skinToneWeight(state.skinColor, settings.lightSkinColor, settings.darkSkinColor);
    const cv::Scalar reference = settings.lightSkinColor * (1.0 - t) + settings.darkSkinColor * double(t);
    const cv::Mat lightWeights(texture.size(), CV_32FC1, cv::Scalar(1.f - t));
    const cv::Mat darkWeights(texture.size(), CV_32FC1, cv::Scalar(t));
    cv::Mat blended;
    cv::blendLinear(texture, dark, lightWeights, darkWeights, blended);
    if (parameters.slightly_cartoonish_texture) {
        const cv::Rect whole(0, 0, blended.cols, blended.rows);
        stylizeTexture(blended, &whole);
    }

    cv::Mat colourMask;
    cv::compare(texturing.templateMask, kKeepTemplateLabel, colourMask, cv::CMP_NE);
    colourMask(kBodyHalf).setTo(255);
    transferColor(blended, reference, state.skinColor, colourMask);
    texturing.recoloredTemplateTexture = blended.clone();
    texture = blended;
    mesh.additionalTextures.erase(kDarkSkinTexture);
}

void transferHeadTexture(PipelineState& state, TemplateTexturing& texturing) {
    Mesh& mesh = state.alignedTemplateMesh;
    texturing.normalMapBeforeTransfer = requiredTexture(mesh, maps::kNormalMap).clone();
    cv::Mat coverage;
    transferTexture(state.headMesh, texturing.templateMask, mesh, coverage, &state.textureRect,
                    texturing.uvFaces.empty() ? nullptr : &texturing.uvFaces);
    std::vector<size_t>().swap(texturing.uvFaces);  // 8 bytes a texel
}

namespace {

// The blending system for `weights` (CV_32FC1, borrowed) with the run's settings.
std::unique_ptr<TextureBlendingSystem> blendingSystem(const cv::Mat& weights, const UvSeams& seams,
                                                      const TransformModelParameters& s) {
    return std::make_unique<TextureBlendingSystem>(weights.size(), weights, s.blendGridSize, s.blendSmoothnessWeight,
                                                   s.blendDataWeight, s.blendWrapX, s.blendWrapY,
                                                   s.blendUseSeams ? &seams : nullptr);
}

// Whether the system factorised ahead was built for `mask`; a factorisation ahead that
// failed is no failure of the run, which then builds its own system.
bool prefactorisedFor(WorkerThread& prefactorising, const PrefactorisedBlending& early, const cv::Mat& mask) {
    try {
        prefactorising.join();
    } catch (const std::exception& e) {
        LOG(INFO) << "The blending system factorised ahead failed: " << e.what();
        return false;
    }
    // `mask` is the early one's copy, limited near clothing.
    const bool same = early.system && cv::countNonZero(early.mask != mask) == 0;
    if (!same) LOG(INFO) << "Clothing limits the blending mask: its system is factorised again";
    return same;
}

// The blending of the texture and the normal map with their templates, which touches
// their pixels alone; the checks, the vertex weights near clothing and the removal of
// the cloth mask are done when it is returned.
std::function<void()> templateBlendingJob(PipelineState& state, TemplateTexturing& texturing) {
    // Named as in the checks' messages.
    Mesh& alignedTemplateMesh = state.alignedTemplateMesh;
    const cv::Mat& recoloredTemplateTexture = texturing.recoloredTemplateTexture;
    std::shared_ptr<PrefactorisedBlending> early = std::move(state.prefactorisedBlending);
    // The mask as read for the factorisation ahead, which the comparison needs unlimited.
    cv::Mat templateSkinBlendingMask =
        early ? early->mask.clone() : templateImage(state.templateDir, templates::kSkinBlendingMask);
    VK_CHECK_EQ(alignedTemplateMesh.parametrization.texture.size(), recoloredTemplateTexture.size());
    VK_CHECK_EQ(templateSkinBlendingMask.size(), recoloredTemplateTexture.size());
    VK_CHECK_EQ(templateSkinBlendingMask.type(), CV_8UC1);

    const cv::Mat& clothMask = requiredTexture(alignedTemplateMesh, maps::kClothMask);
    VK_CHECK_EQ(clothMask.size(), templateSkinBlendingMask.size());
    const cv::Mat distance = distanceFromCloth(clothMask);
    limitBlendingNearCloth(templateSkinBlendingMask, distance);
    lowerWeightsNearCloth(alignedTemplateMesh, distance);
    alignedTemplateMesh.additionalTextures.erase(maps::kClothMask);

    UvSeams seams;
    if (!early) findUvSeams(alignedTemplateMesh, seams);
    // Headers that share the textures' pixels, which are blended in place. The blending's
    // own thread waits for the factorisation ahead, the caller's does not.
    return [texture = alignedTemplateMesh.parametrization.texture, templ = recoloredTemplateTexture,
            normalMap = requiredTexture(alignedTemplateMesh, maps::kNormalMap),
            normalTempl = texturing.normalMapBeforeTransfer, mask = templateSkinBlendingMask, early = std::move(early),
            prefactorising = &state.prefactorisingWorker, seams = std::move(seams),
            s = state.transformParameters]() mutable {
        std::unique_ptr<TextureBlendingSystem> own;
        cv::Mat weights;
        if (!early || !prefactorisedFor(*prefactorising, *early, mask)) {
            mask.convertTo(weights, CV_32F, 1.0 / 255.0);
            own = blendingSystem(weights, early ? early->seams : seams, s);
        }
        // One factorisation for both: they share the weights and the seams.
        const TextureBlendingSystem& system = own ? *own : *early->system;
        system.blend(texture, templ);
        system.blend(normalMap, normalTempl);
        early.reset();  // the factor's memory goes with the blending, not with the job
    };
}

void takeTexturedTemplate(PipelineState& state) {
    state.headMesh.swap(state.alignedTemplateMesh);
    state.alignedTemplateMesh.clear();
    LOG(INFO) << "done.";
}

}  // namespace

void startBlendingFactorisation(PipelineState& state) {
    auto early = std::make_shared<PrefactorisedBlending>();
    // Read here, once for the factorisation and the blending. A mask that cannot be read
    // or does not fit leaves nothing ahead: the blending reads it again and says why.
    try {
        early->mask = templateImage(state.templateDir, templates::kSkinBlendingMask);
    } catch (const std::exception& e) {
        LOG(INFO) << "No blending system factorised ahead: " << e.what();
        return;
    }
    if (early->mask.size() != state.alignedTemplateMesh.parametrization.texture.size() ||
        early->mask.type() != CV_8UC1)
        return;
    // Found here: the caller's next stages move the template's vertices only, and later
    // ones hand the mesh on.
    findUvSeams(state.alignedTemplateMesh, early->seams);
    state.prefactorisingWorker.start([early, s = state.transformParameters] {
        early->mask.convertTo(early->weights, CV_32F, 1.0 / 255.0);
        early->system = blendingSystem(early->weights, early->seams, s);
    });
    state.prefactorisedBlending = std::move(early);
}

void blendTemplateTexture(PipelineState& state, TemplateTexturing& texturing) {
    templateBlendingJob(state, texturing)();
}

void finishTemplateTexture(PipelineState& state, const TemplateTexturing& texturing) {
    cv::Mat& texture = state.alignedTemplateMesh.parametrization.texture;
    VK_CHECK_EQ(texturing.ambientOcclusion.size(), texture.size());
    cv::multiply(texture, texturing.ambientOcclusion, texture, 1.0 / 255.0);
    takeTexturedTemplate(state);
}

TemplateTexturing prepareTemplateTexturing(PipelineState& state, const HeadPipelineParameters& parameters) {
    TemplateTexturing texturing = loadTemplateMasks(state);
    matchTemplateSkinTone(state, parameters, texturing);
    const Mesh& mesh = state.alignedTemplateMesh;
    rasterizeUvFaces(mesh.parametrization.uvMapping, mesh.parametrization.texture.size(), texturing.uvFaces);
    return texturing;
}

namespace {

// From the transfer on, reporting 0.7, 0.71 and 0.72.
void transferAndBlendTemplateTexture(PipelineState& state, TemplateTexturing& texturing,
                                     const ProgressCallback& progress) {
    transferHeadTexture(state, texturing);
    progress(0.7f);
    // The blending's solve holds one core for a while; the stages up to
    // joinTemplateBlending work on the vertices meanwhile and leave the textures' pixels
    // to the worker.
    std::function<void()> blend = templateBlendingJob(state, texturing);
    cv::Mat& texture = state.alignedTemplateMesh.parametrization.texture;
    VK_CHECK_EQ(texturing.ambientOcclusion.size(), texture.size());
    state.blendingWorker.start(
        [blend = std::move(blend), texture, occlusion = texturing.ambientOcclusion]() mutable {
            blend();
            cv::multiply(texture, occlusion, texture, 1.0 / 255.0);
        });
    progress(0.71f);
    takeTexturedTemplate(state);
    progress(0.72f);
}

}  // namespace

void textureTemplate(PipelineState& state, const HeadPipelineParameters& parameters,
                     const ProgressCallback& progress) {
    keepHaircutTemplateVertices(state);
    progress(0.66f);
    TemplateTexturing texturing = loadTemplateMasks(state);
    progress(0.67f);
    matchTemplateSkinTone(state, parameters, texturing);
    progress(0.68f);
    transferAndBlendTemplateTexture(state, texturing, progress);
}

void textureFittedTemplate(PipelineState& state, TemplateTexturing prepared, const ProgressCallback& progress) {
    keepHaircutTemplateVertices(state);
    for (const float done : {0.66f, 0.67f, 0.68f}) progress(done);
    transferAndBlendTemplateTexture(state, prepared, progress);
}

void joinTemplateBlending(PipelineState& state) { state.blendingWorker.join(); }

}  // namespace velkora
