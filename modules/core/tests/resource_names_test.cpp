/*
 * Pins the text of the resource folder and file names that the library exposes as constants. A
 * single table pairs constants, grouped by namespace, with the literal they must equal, and one
 * loop runs two checks on each pair: the text matches, and it is a single path component. The
 * names refer to things outside the code, so a changed constant would still compile; the literals
 * here are what makes such a change show up as a failing test.
 */
#include "velkora/core/resource_names.h"

#include <gtest/gtest.h>

#include <string>

namespace velkora {
namespace {

namespace rn = resource_names;

// The expected column is written out as literals on purpose of comparison: building it from the
// constants would make the test agree with whatever they hold. A deliberate rename therefore takes
// two edits, one to the constant and one to its row. Removing or renaming a constant's identifier
// stops this test from compiling, while a newly added constant goes unchecked until it gets a row.
TEST(Core_ResourceNames, CatalogueValues) {
    // Equal values in different namespaces are fine, as with "network" or "animations.bin", since
    // rows are checked independently and uniqueness isn't required. Similar groups can still
    // differ: hair segmentation uses "model.bin" where gender, race and age use
    // "model_rounded.bin". Some entries are only parts of a name, such as the extension ".model",
    // which includes its dot, and the texture map names, which have no extension.
    const struct {
        const char* constant;
        const char* expected;
    } cases[] = {
        {rn::face_analysis::kFolder, "face_analysis"},
        {rn::face_analysis::kFaceDetectorNet, "facenet.bin"},
        {rn::face_analysis::kLandmarksStage1Net, "danv2_stage1r.bin"},
        {rn::face_analysis::kLandmarksStage2Net, "danv2_stage2r.bin"},
        {rn::face_analysis::kLandmarksStage1MeanShape, "danv2_mean_shape1.csv"},
        {rn::face_analysis::kLandmarksStage2MeanShape, "danv2_mean_shape2.csv"},
        {rn::face_analysis::kLandmarksStage1Config, "danv2_config1.json"},
        {rn::face_analysis::kLandmarksStage2Config, "danv2_config2.json"},
        {rn::gender_classification::kFolder, "gender_classification"},
        {rn::gender_classification::kNetworkFolder, "network"},
        {rn::gender_classification::kNetwork, "model_rounded.bin"},
        {rn::gender_classification::kCanonicLandmarks, "canonic_landmarks.csv"},
        {rn::race_classification::kFolder, "race_classification"},
        {rn::race_classification::kNetworkFolder, "network"},
        {rn::race_classification::kNetwork, "model_rounded.bin"},
        {rn::age_classification::kFolder, "age_classification"},
        {rn::age_classification::kNetworkFolder, "network"},
        {rn::age_classification::kNetwork, "model_rounded.bin"},
        {rn::age_classification::kCanonicLandmarks, "canonic_landmarks.csv"},
        {rn::hair_segmentation::kResourcesFolder, "hair_resources"},
        {rn::hair_segmentation::kFolder, "hair_segmentation"},
        {rn::hair_segmentation::kNetworkFolder, "network"},
        {rn::hair_segmentation::kNetwork, "model.bin"},
        {rn::hair_segmentation::kCanonicLandmarks, "canonic_landmarks.csv"},
        {rn::relighting::kFolder, "relighting"},
        {rn::relighting::kRgbNet, "net_rgb.bin"},
        {rn::relighting::kMixNet, "net_mix.bin"},
        {rn::rotation_predictor::kFolder, "rotation_predictor"},
        {rn::rotation_predictor::kModel, "angle.model"},
        {rn::body_shape_predictor::kBodyShapesFolder, "body_shapes"},
        {rn::body_shape_predictor::kFemale, "female"},
        {rn::body_shape_predictor::kMale, "male"},
        {rn::body_shape_predictor::kFolder, "ml"},
        {rn::body_shape_predictor::kModelsFolder, "models"},
        {rn::body_shape_predictor::kModelExtension, ".model"},
        {rn::body_shape_predictor::kImputerFolder, "imputer"},
        {rn::body_shape_predictor::kImputerMedians, "medians.txt"},
        {rn::body_shape_predictor::kImputerCoefficients, "coefficients.txt"},
        {rn::deep_learning::kFolder, "deep_learning"},
        {rn::deep_learning::kHeadNet, "net.bin"},
        {rn::deep_learning::kRotatedHeadNet, "net_rotations.bin"},
        {rn::deep_learning::kClothSegmentationNet, "cloth_segmentation.bin"},
        {rn::deep_learning::kBodyShapeNet, "body_shape_prediction_net.bin"},
        {rn::deep_learning::kGlassesDetectionNet, "glasses_detection_net.bin"},
        {rn::deep_learning::kStubbleDetectionNet, "beard_classify_net.bin"},
        {rn::deep_learning::kSmileRemovalNet, "smile_removal_net.bin"},
        {rn::deep_learning::kGlassesRemovalNet, "glasses_removal_net.bin"},
        {rn::deep_learning::kGlassesCheckNet, "glasses_check_net.bin"},
        {rn::deep_learning::kStubbleRemovalNet, "beard_removal_net.bin"},
        {rn::templates::kFolder, "templates"},
        {rn::templates::kFullBody, "template_full.ply"},
        {rn::templates::kHaircuts, "template_haircuts.ply"},
        {rn::templates::kNicp, "template_nicp.ply"},
        {rn::templates::kMask, "template_mask.png"},
        {rn::templates::kSkinBlendingMask, "template_skin_blending_mask.jpg"},
        {rn::templates::kTeethMask, "template_teeth_mask.png"},
        {rn::templates::kEyesMask, "template_eyes_mask.png"},
        {rn::templates::kAmbientOcclusion, "AO.jpg"},
        {rn::templates::kSkeleton, "skeleton.gltf"},
        {rn::templates::kSkeletonBuffer, "skeleton.bin"},
        {rn::templates::kAnimations, "animations.bin"},
        {rn::templates::kLodFolder, "LOD"},
        {rn::watermarks::kFolder, "watermarks"},
        {rn::watermarks::kLogo, "logo.png"},
        {rn::watermarks::kMask, "mask.png"},
        {rn::shape_modifications::kFolder, "shape_modifications"},
        {rn::haircuts::kFolder, "haircuts"},
        {rn::haircuts::kOutfitsFolder, "outfits"},
        {rn::haircuts::kMesh, "mesh.ply"},
        {rn::haircuts::kVertices, "vertices.ply"},
        {rn::haircuts::kTexture, "texture.png"},
        {rn::haircuts::kGenerated, "generated"},
        {rn::blendshapes::kFolder, "blendshapes"},
        {rn::blendshapes::kList, "list.txt"},
        {rn::blendshapes::kTransferData, "data.yml"},
        {rn::blendshapes::kRightSide, "right_side.bin"},
        {rn::texture_maps::kLipsMask, "lips_mask"},
        {rn::texture_maps::kMetallicMap, "metallic_map"},
        {rn::texture_maps::kRoughnessMap, "roughness_map"},
        {rn::texture_maps::kNormalMap, "normal_map"},
        {rn::texture_maps::kClothMask, "cloth_mask"},
        {rn::texture_maps::kBodyVisibilityMask, "body_visibility_mask"},
        {rn::export_files::kModelTexture, "model.jpg"},
        {rn::export_files::kAnimations, "animations.bin"},
    };
    // EXPECT checks let the loop continue after a mismatch, so one run reports every wrong row.
    for (const auto& c : cases) {
        // The members are char pointers, so EXPECT_STREQ is needed to compare the characters;
        // EXPECT_EQ would compare addresses. Case counts, which matters for "LOD" and "AO.jpg" on
        // file systems that tell cases apart.
        EXPECT_STREQ(c.constant, c.expected);
        // One level each: a separator inside a name would change the path it builds.
        EXPECT_EQ(std::string(c.constant).find_first_of("/\\"), std::string::npos) << c.constant;
    }
}

}  // namespace
}  // namespace velkora
