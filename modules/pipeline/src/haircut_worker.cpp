/*
 * Builds the hair mesh on a worker from the predicted hair texture, mask and geometries.
 * startHaircutWorker launches it, buildHeadMeshThreadBody makes a textured head mesh with the
 * haircut mask as alpha and cuts it down to the hair, and joinHaircutWorker waits, releases the
 * inputs and sets bald if the mesh came out empty. The worker uses PipelineState by reference, so
 * the state must stay alive and its inputs and hairMesh must be left alone between start and join.
 */
#include "velkora/pipeline/haircut_worker.h"

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/mesh/refine_borders.h"
#include "velkora/morph/hair_maps.h"
#include "velkora/pipeline/head_mesh.h"

namespace velkora {
namespace {

// Longest notch along the haircut's border that is closed.
constexpr float kBorderGap = 0.005f;

cv::Mat textureWithAlpha(const cv::Mat& hairTexture, const cv::Mat& haircutMask) {
    cv::Mat bgra;
    cv::cvtColor(hairTexture, bgra, cv::COLOR_BGR2BGRA);
    for (int r = 0; r < bgra.rows; ++r) {
        const float* m = haircutMask.ptr<float>(r);
        cv::Vec4b* t = bgra.ptr<cv::Vec4b>(r);
        // The cast rounds and saturates: 0.5 gives 128, and values outside 0 to 1 give 0 or 255.
        for (int c = 0; c < bgra.cols; ++c) t[c][3] = cv::saturate_cast<uchar>(m[c] * 255.f);
    }
    return bgra;
}

}  // namespace

void buildHeadMeshThreadBody(const cv::Mat& predictedHairTexture, const cv::Mat& predictedHairMaskForHaircut,
                             cv::Mat& predictedFullGeometry, const cv::Mat& predictedBaldGeometry,
                             const HeadPipelineParameters& parameters, Mesh& hairMesh) {
    VK_CHECK_EQ(predictedHairTexture.type(), CV_8UC3);
    VK_CHECK_EQ(predictedHairMaskForHaircut.type(), CV_32FC1);
    VK_CHECK_EQ(predictedHairMaskForHaircut.size(), predictedHairTexture.size());
    const CylinderPipelineParameters& cylinder = parameters.cylinderPipelineParameters;

    cv::Mat mask;
    cv::resize(predictedHairMaskForHaircut, mask, cylinder.cylinderWithHatGeometryImageSize, 0, 0, cv::INTER_LINEAR);
    // Both passes use the same matrices, so the second starts from what the first left in them.
    for (int pass = 0; pass < 2; ++pass) computeBaldMap(predictedBaldGeometry, predictedFullGeometry, mask);

    const cv::Mat texture = textureWithAlpha(predictedHairTexture, predictedHairMaskForHaircut);
    const cv::Size& size = parameters.generated_haircut_texture_size;
    // Multiplied in 64 bits, since 65536 x 65536 overflows a 32-bit int. Without a requested size,
    // buildHeadMesh is told to pad to 1024 and the resize at the end is skipped.
    const bool noSize = int64_t(size.width) * int64_t(size.height) <= 0;
    // The face target of 0 turns off simplification here; faces are reduced below, once the
    // transparent ones are gone, so that the requested count applies to the hair.
    buildHeadMesh(texture, predictedFullGeometry, hairMesh, nullptr, nullptr, cylinder, false, noSize, true, 0, false);

    removeTransparentFaces(hairMesh);
    // Nothing of the hair is left; the join makes the avatar bald.
    if (hairMesh.faces.empty()) {
        hairMesh.clear();
        return;
    }
    refineBorders(hairMesh.vertices, hairMesh.faces, &hairMesh.parametrization.uvMapping, kBorderGap);
    simplifyTexturedMesh(hairMesh, parameters.generated_haircut_faces_count);
    if (!noSize) resizeMeshTextures(hairMesh, size);
}

void startHaircutWorker(PipelineState& state, const HeadPipelineParameters& parameters) {
    if (state.bald) return;
    // The worker keeps its own copy of the request, so it cannot outlive the caller's.
    state.haircutWorker.start([&state, parameters] {
        buildHeadMeshThreadBody(state.predictedHairTexture, state.predictedHairMaskForHaircut,
                                state.predictedFullGeometry, state.predictedBaldGeometry, parameters, state.hairMesh);
    });
}

void joinHaircutWorker(PipelineState& state) {
    // The bald flag alone does not skip the join: a worker started before it was set still refers
    // to state.
    if (state.bald && !state.haircutWorker.running()) return;
    state.haircutWorker.join();
    for (cv::Mat* m : {&state.predictedHairTexture, &state.predictedHairMask, &state.predictedHairMaskForHaircut,
                       &state.predictedFullGeometry, &state.predictedBaldGeometry})
        m->release();
    if (!state.hairMesh.faces.empty()) return;
    LOG(WARNING) << "Empty hair mesh!";
    state.bald = true;
    state.hairMesh = Mesh();
}

}  // namespace velkora
