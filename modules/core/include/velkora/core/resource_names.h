#pragma once
// Names of the files and folders read below the resources root and read or
// written in the intermediate-data and export folders, grouped by the component
// that uses them. Paths are built from them with joinPath; a component uses the
// constants of its own group even where another group has the same value.

namespace velkora::resource_names {

namespace face_analysis {
inline constexpr char kFolder[] = "face_analysis";
inline constexpr char kFaceDetectorNet[] = "facenet.bin";
inline constexpr char kLandmarksStage1Net[] = "danv2_stage1r.bin";
inline constexpr char kLandmarksStage2Net[] = "danv2_stage2r.bin";
inline constexpr char kLandmarksStage1MeanShape[] = "danv2_mean_shape1.csv";
inline constexpr char kLandmarksStage2MeanShape[] = "danv2_mean_shape2.csv";
inline constexpr char kLandmarksStage1Config[] = "danv2_config1.json";
inline constexpr char kLandmarksStage2Config[] = "danv2_config2.json";
}  // namespace face_analysis

// CLASSIFIER/canonic_landmarks.csv and CLASSIFIER/network/model_rounded.bin
namespace gender_classification {
inline constexpr char kFolder[] = "gender_classification";
inline constexpr char kNetworkFolder[] = "network";
inline constexpr char kNetwork[] = "model_rounded.bin";
inline constexpr char kCanonicLandmarks[] = "canonic_landmarks.csv";
}  // namespace gender_classification

// The race classifier has no landmark template.
namespace race_classification {
inline constexpr char kFolder[] = "race_classification";
inline constexpr char kNetworkFolder[] = "network";
inline constexpr char kNetwork[] = "model_rounded.bin";
}  // namespace race_classification

namespace age_classification {
inline constexpr char kFolder[] = "age_classification";
inline constexpr char kNetworkFolder[] = "network";
inline constexpr char kNetwork[] = "model_rounded.bin";
inline constexpr char kCanonicLandmarks[] = "canonic_landmarks.csv";
}  // namespace age_classification

// hair_resources/hair_segmentation/{canonic_landmarks.csv, network/model.bin}
namespace hair_segmentation {
inline constexpr char kResourcesFolder[] = "hair_resources";
inline constexpr char kFolder[] = "hair_segmentation";
inline constexpr char kNetworkFolder[] = "network";
inline constexpr char kNetwork[] = "model.bin";
inline constexpr char kCanonicLandmarks[] = "canonic_landmarks.csv";
}  // namespace hair_segmentation

namespace relighting {
inline constexpr char kFolder[] = "relighting";
inline constexpr char kRgbNet[] = "net_rgb.bin";
// Skipped when only the first network's result is wanted.
inline constexpr char kMixNet[] = "net_mix.bin";
}  // namespace relighting

namespace rotation_predictor {
inline constexpr char kFolder[] = "rotation_predictor";
inline constexpr char kModel[] = "angle.model";
}  // namespace rotation_predictor

// body_shapes/GENDER/ml: the body-shape predictor of one gender, its ten models
// ml/models/I.model and its imputer ml/imputer/{medians.txt, coefficients.txt}.
namespace body_shape_predictor {
inline constexpr char kBodyShapesFolder[] = "body_shapes";
inline constexpr char kFemale[] = "female";
inline constexpr char kMale[] = "male";
inline constexpr char kFolder[] = "ml";
inline constexpr char kModelsFolder[] = "models";
inline constexpr char kModelExtension[] = ".model";
inline constexpr char kImputerFolder[] = "imputer";
inline constexpr char kImputerMedians[] = "medians.txt";
inline constexpr char kImputerCoefficients[] = "coefficients.txt";
}  // namespace body_shape_predictor

// Networks of the pipeline, read by the engine's graphs: deep_learning/FILE.
namespace deep_learning {
inline constexpr char kFolder[] = "deep_learning";
inline constexpr char kHeadNet[] = "net.bin";
// The head network trained for heads turned about the vertical axis.
inline constexpr char kRotatedHeadNet[] = "net_rotations.bin";
inline constexpr char kClothSegmentationNet[] = "cloth_segmentation.bin";
inline constexpr char kBodyShapeNet[] = "body_shape_prediction_net.bin";
inline constexpr char kGlassesDetectionNet[] = "glasses_detection_net.bin";
inline constexpr char kStubbleDetectionNet[] = "beard_classify_net.bin";
inline constexpr char kSmileRemovalNet[] = "smile_removal_net.bin";
inline constexpr char kGlassesRemovalNet[] = "glasses_removal_net.bin";
inline constexpr char kGlassesCheckNet[] = "glasses_check_net.bin";
inline constexpr char kStubbleRemovalNet[] = "beard_removal_net.bin";
}  // namespace deep_learning

// templates/SUBTYPE/FILE, one folder per head-pipeline subtype.
namespace templates {
inline constexpr char kFolder[] = "templates";
inline constexpr char kFullBody[] = "template_full.ply";
// Optional; the full-body template stands in when it is absent.
inline constexpr char kHaircuts[] = "template_haircuts.ply";
inline constexpr char kNicp[] = "template_nicp.ply";
inline constexpr char kMask[] = "template_mask.png";
// The only template mask stored as JPEG.
inline constexpr char kSkinBlendingMask[] = "template_skin_blending_mask.jpg";
inline constexpr char kTeethMask[] = "template_teeth_mask.png";
inline constexpr char kEyesMask[] = "template_eyes_mask.png";
inline constexpr char kAmbientOcclusion[] = "AO.jpg";
inline constexpr char kSkeleton[] = "skeleton.gltf";
inline constexpr char kSkeletonBuffer[] = "skeleton.bin";
// Optional.
inline constexpr char kAnimations[] = "animations.bin";
inline constexpr char kLodFolder[] = "LOD";
}  // namespace templates

// The folder alone when no watermark is named, else watermarks/NAME; also the
// computation-parameters key of the name list.
namespace watermarks {
inline constexpr char kFolder[] = "watermarks";
inline constexpr char kLogo[] = "logo.png";
inline constexpr char kMask[] = "mask.png";
}  // namespace watermarks

// shape_modifications/NAME/FILE; also the computation-parameters key.
namespace shape_modifications {
inline constexpr char kFolder[] = "shape_modifications";
}  // namespace shape_modifications

// haircuts/NAME/FILE (also the outfits of the "mobile" subtype) and
// outfits/SUBTYPE/NAME/FILE.
namespace haircuts {
inline constexpr char kFolder[] = "haircuts";
inline constexpr char kOutfitsFolder[] = "outfits";
inline constexpr char kMesh[] = "mesh.ply";
// Optional: the template vertices this haircut was made on.
inline constexpr char kVertices[] = "vertices.ply";
inline constexpr char kTexture[] = "texture.png";
// Stem of haircuts/generated.png, the haircut generated from the photo.
inline constexpr char kGenerated[] = "generated";
}  // namespace haircuts

// blendshapes/SET/FILE, and TRANSFER/blendshapes/NAME inside a transfer folder.
namespace blendshapes {
inline constexpr char kFolder[] = "blendshapes";
inline constexpr char kList[] = "list.txt";
inline constexpr char kTransferData[] = "data.yml";
// The right-hand side of a transfer folder without a list.
inline constexpr char kRightSide[] = "right_side.bin";
}  // namespace blendshapes

// Stems of additional texture maps (NAME.jpg, else NAME.png), also their keys on a mesh.
namespace texture_maps {
inline constexpr char kLipsMask[] = "lips_mask";
inline constexpr char kMetallicMap[] = "metallic_map";
inline constexpr char kRoughnessMap[] = "roughness_map";
inline constexpr char kNormalMap[] = "normal_map";
inline constexpr char kClothMask[] = "cloth_mask";
inline constexpr char kBodyVisibilityMask[] = "body_visibility_mask";
}  // namespace texture_maps

// Intermediate data and export.
namespace export_files {
inline constexpr char kModelTexture[] = "model.jpg";
inline constexpr char kAnimations[] = "animations.bin";
}  // namespace export_files

}  // namespace velkora::resource_names
