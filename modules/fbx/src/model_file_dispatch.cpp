/*
 * Picks a reader or writer for a 3D model from the ending of its path or name and forwards the
 * caller's arguments to it. The path loader and the saver walk a chain of ending tests: the first
 * match returns that format's own result, and running off the end logs an error and returns false.
 * No ending in the chains is a suffix of another, so the order of the tests does not affect the
 * choice. Formats take different subsets of the arguments, so what a caller passes may not reach
 * the file or come back from it.
 */
#include "velkora/fbx/model_file_dispatch.h"

#include <glog/logging.h>

#include "velkora/fbx/fbx_mesh_export.h"
#include "velkora/io/gltf_save.h"
#include "velkora/io/obj_format.h"
#include "velkora/io/ply_format.h"
#include "velkora/io/smd_format.h"
#include "velkora/io/stl_format.h"
#include "velkora/io/vrml_format.h"
#include "velkora/utils/string_utils.h"

namespace velkora {
namespace {

// Stops at the first ending that matches; an empty list gives false.
bool endsWithAny(const std::string& path, std::initializer_list<const char*> endings) {
    for (const char* ending : endings)
        if (endsWith(path, ending)) return true;
    return false;
}

}  // namespace

bool loadModel(const std::string& path, std::vector<cv::Point3f>* vertices, std::vector<cv::Point3f>* verticesNormals,
               std::vector<Face>* faces, std::vector<std::vector<cv::Point2d>>* uvMapping, cv::Mat* texture,
               std::string* texturePath, int* units) {
    if (endsWithAny(path, {".ply", ".PLY"}))
        return loadModelFromPLY(path, vertices, verticesNormals, faces, uvMapping, texture, texturePath, units,
                                nullptr, nullptr, nullptr, nullptr, false);
    if (endsWithAny(path, {".obj", ".OBJ"}))
        return loadModelFromOBJ(path, vertices, verticesNormals, faces, uvMapping, texture, texturePath, units);
    // The VRML reader is not handed verticesNormals, so that output stays as the caller left it.
    if (endsWithAny(path, {".vrml", ".wrl", ".VRML", ".WRL"}))
        return loadModelFromVRML(path, vertices, faces, uvMapping, texture, texturePath, units);
    // Only geometry and UVs are requested for SMD: texture, texturePath and units keep whatever
    // the caller had in them.
    if (endsWithAny(path, {".smd", ".SMD"}))
        return plintor::loadModelFromSMD(path, vertices, verticesNormals, faces, uvMapping);
    // Normals are declined with a null pointer, and uvMapping is not passed at all, so a reused
    // uvMapping still holds the lists of an earlier model.
    if (endsWithAny(path, {".stl", ".STL"})) return loadModelFromBinSTL(path, vertices, nullptr, faces);
    LOG(ERROR) << "Unknown data format!";
    return false;
}

bool loadModel(const std::string& name, std::istream& stream, std::vector<cv::Point3f>* vertices,
               std::vector<cv::Point3f>* verticesNormals, std::vector<Face>* faces,
               std::vector<std::vector<cv::Point2d>>* uvMapping, std::string* textureName, int* units) {
    // The name serves only for this test. A refused call returns before the stream is read, so its
    // position does not change.
    if (!endsWithAny(name, {".ply", ".PLY"})) {
        LOG(ERROR) << "Unknown data format! implement more istream loaders!";
        return false;
    }
    plintor::loadModelFromBinPLY(stream, vertices, verticesNormals, faces, uvMapping, textureName, units, nullptr,
                                 nullptr, nullptr, nullptr);
    return true;
}

bool saveModel(const std::string& path, const std::vector<cv::Point3f>* vertices,
               const std::vector<cv::Point3f>* verticesNormals, const std::vector<Face>* faces,
               const std::vector<std::vector<cv::Point2d>>* uvMapping, const std::string& textureName,
               const cv::Mat* texture, const std::vector<std::int32_t>* flags, const std::vector<std::string>* comments,
               int units, bool encrypt, const std::vector<cv::Vec4b>* verticesColors,
               const std::vector<float>* verticesWeights, const std::vector<std::string>* textureFiles,
               const std::vector<std::int32_t>* facesTextureIndices) {
    // The PLY writer is the one branch that receives flags; vertex normals go to PLY and OBJ
    // alone.
    if (endsWith(path, ".ply"))
        return plintor::saveModelToBinPLY(path, vertices, verticesNormals, faces, uvMapping, textureName, texture,
                                          flags, comments, units, encrypt, verticesColors, verticesWeights,
                                          textureFiles, facesTextureIndices);
    if (endsWith(path, ".obj"))
        return plintor::saveModelToOBJ(path, vertices, verticesNormals, faces, uvMapping, textureName, texture,
                                       comments, units, encrypt, verticesColors, verticesWeights, textureFiles,
                                       facesTextureIndices);
    if (endsWithAny(path, {".vrml", ".wrl"}))
        return saveModelToVRML(path, vertices, faces, uvMapping, textureName, texture, comments, units, encrypt,
                               verticesColors);
    // The last argument tells the two glTF containers apart: false here, true for .glb below.
    if (endsWith(path, ".gltf"))
        return saveModelToGltf(path, vertices, faces, uvMapping, textureName, texture, encrypt, false);
    if (endsWith(path, ".glb"))
        // The image travels inside the GLB; no file name goes with it.
        return saveModelToGltf(path, vertices, faces, uvMapping, texture ? std::string() : textureName, texture,
                               encrypt, true);
    if (endsWith(path, ".stl")) return plintor::saveModelToBinSTL(path, vertices, nullptr, faces);
    if (endsWith(path, ".fbx")) return saveModelToFbx(path, vertices, faces, uvMapping, textureName, texture);
    LOG(ERROR) << "Unknown data format!";
    return false;
}

}  // namespace velkora
