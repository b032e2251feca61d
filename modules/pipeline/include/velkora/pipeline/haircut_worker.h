#pragma once
// The generated haircut: its mesh is built on a worker thread from the head network's
// hair predictions while the main thread fits the body, and joined before the haircut
// is fitted to the final head.

#include <cstdint>

#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"
#include "velkora/pipeline/head_pipeline_parameters.h"
#include "velkora/pipeline/pipeline_state.h"

namespace velkora {

// Builds hairMesh (empty on entry): the hair surface lifted above the bald head,
// alpha from the haircut mask, a closed Poisson surface, the faces that show no hair
// removed, borders refined, simplified to generated_haircut_faces_count and the texture
// resized to generated_haircut_texture_size when one is given. predictedFullGeometry is
// changed in place. When no hair face is left the mesh is left empty.
void buildHeadMeshThreadBody(const cv::Mat& predictedHairTexture, const cv::Mat& predictedHairMaskForHaircut,
                             cv::Mat& predictedFullGeometry, const cv::Mat& predictedBaldGeometry,
                             const HeadPipelineParameters& parameters, Mesh& hairMesh);

// Keeps the largest region of faces whose texture box (8-bit BGRA texture, coordinates
// in texels) holds a non-zero alpha, with the holes in it closed except the largest
// unmarked region; unused vertices go too.
void removeTransparentFaces(Mesh& mesh);

// Simplifies to targetFaceCount faces (nothing when 0 or not below the face count),
// seam vertices kept apart, and gives each new face the texture coordinates of its
// corners' old vertices that make its shortest-sided triangle.
void simplifyTexturedMesh(Mesh& mesh, std::uint64_t targetFaceCount);

// Resizes the texture and every additional texture to `size` (bicubic) and scales the
// texture coordinates with them.
void resizeMeshTextures(Mesh& mesh, const cv::Size& size);

// Unless state.bald: starts state.haircutWorker on buildHeadMeshThreadBody with the
// state's four hair maps, hairMesh and a copy of the parameters.
void startHaircutWorker(PipelineState& state, const HeadPipelineParameters& parameters);

// Waits for the worker (rethrowing what it threw) and releases the hair maps and both
// geometry images. A haircut without faces makes the avatar bald with a WARNING
// "Empty hair mesh!". Nothing happens when bald and no worker runs.
void joinHaircutWorker(PipelineState& state);

}  // namespace velkora
