#pragma once
// FBX export of one textured triangle mesh, and the building blocks the avatar
// export reuses: saving a scene, mesh nodes with normal, material and UV layers,
// a Phong material with file textures, blend shapes and their animation.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"
#include "velkora/core/pose_rt.h"
#include "velkora/fbx/fbx_scene.h"

namespace velkora {

struct FbxMeshExportSettings {
    std::string sceneName = "Scene";
    std::string meshName = "Mesh";
    std::string nodeName = "Head";
    std::string uvSetName = "UVmap";
    std::string textureObjectName = "Diffuse Texture";
    std::string materialName = "head_material";
    std::string texturePath;  // empty: no material and no texture
    // Both settings write file version 7400, the only one this writer knows.
    bool useFbx2014Version = true;
    bool singleBlendShapeDeformer = false;
    bool indexedUvs = false;
};

// Target name -> absolute vertex positions (one per vertex).
using FbxBlendshapeTargets = std::map<std::string, std::vector<cv::Point3f>>;

// Animation of the mesh node and its blend-shape channels.
struct MeshAnimation {
    std::vector<std::string> blendshapeNames;
    std::vector<std::vector<float>> blendshapesCoeffs;  // per frame, one per name
    std::vector<PoseRT> poses;                          // per frame
    std::vector<double> frameTimes;                     // seconds, one per frame, or empty
    double fps = 30;                                    // used when frameTimes is empty
    double coeffsScale = 1;                             // the coefficient of full deformation
};

// Held by every FBX export for its whole run: one export at a time.
std::recursive_mutex& fbxExportMutex();

// Packs the arrays (absent ones empty) into a mesh and calls saveMeshToFbx.
bool saveModelToFbx(const std::string& path, const std::vector<cv::Point3f>* vertices,
                    const std::vector<std::vector<size_t>>* faces,
                    const std::vector<std::vector<cv::Point2d>>* uvMapping, const std::string& textureFileName,
                    const cv::Mat* texture);

// Fills missing normals, writes the texture image to textureFileName (when the mesh
// has one) and exports the mesh with that file as its embedded texture. False when
// either file could not be written whole; then neither is left.
bool saveMeshToFbx(const std::string& path, Mesh& mesh, const std::string& textureFileName);

// Builds and saves the scene of one mesh node; with settings.texturePath set the
// mesh's texture image, when present, is embedded under that name.
void exportMeshToFbx(const Mesh& mesh, const FbxBlendshapeTargets& blendshapes,
                     const FbxMeshExportSettings& settings, const std::string& path,
                     const MeshAnimation* animation);

// Writes the scene as binary FBX. Without embedMedia textures are references only.
// False (with an ERROR log) when the file cannot be written.
bool saveFbxScene(fbx::Scene& scene, const std::string& fileName, bool useFbx2014Version, bool embedMedia);

// A new node carrying a new mesh built from the mesh's vertices, normals, faces and
// per-face UVs (stored as (u, 1 - v)); the caller attaches the node to a parent.
fbx::Node* createFbxMeshNode(const Mesh& mesh, const std::string& meshName, const std::string& nodeName,
                             const std::string& uvSetName, bool indexedUvs, fbx::Scene& scene);

// Gives the mesh's node a Phong material (created once, then reused) and connects a
// new file texture to its diffuse colour. content: the encoded image to embed.
void createFbxPhongMaterial(const std::string& texturePath, const std::string& textureObjectName,
                            const std::string& materialName, fbx::Scene& scene, fbx::MeshGeometry* mesh,
                            const std::string& content = {});

// One channel and shape per target, in key order; in one deformer named
// deformerName, or one deformer per target.
void addFbxBlendshapes(fbx::Scene& scene, const FbxBlendshapeTargets& blendshapes, bool singleBlendShapeDeformer,
                       fbx::MeshGeometry* mesh, const std::string& deformerName);

// The stack "Animation" with layer "Base": node translation and rotation keys per
// pose and "DeformPercent" keys per coefficient column.
void addFbxBlendshapeAnimation(fbx::Scene& scene, fbx::MeshGeometry* mesh, const MeshAnimation& animation,
                               bool singleBlendShapeDeformer);

// The image encoded by the extension of name (PNG when it has none); empty, with
// a WARNING, when it cannot be encoded.
std::string encodeFbxTexture(const std::string& name, const cv::Mat& image);

}  // namespace velkora
