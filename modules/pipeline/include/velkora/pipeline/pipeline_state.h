#pragma once
// What the stages of one run share: the caller's input and progress callback, the fixed
// fitting and texturing settings, and the working state that the run creates, hands from
// stage to stage and releases on every path out.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>
#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"
#include "velkora/faces/face_detector.h"
#include "velkora/faces/landmark_detector.h"
#include "velkora/faces/rotation_predictor.h"
#include "velkora/morph/model_transform.h"
#include "velkora/pipeline/head_pipeline_parameters.h"
#include "velkora/pipeline/worker_thread.h"

namespace velkora {

// The photograph of a run: a narrow path, a wide path, or pixels already decoded
// (8-bit BGR), the first that is non-empty in the order image, widePath, path.
struct PipelineInput {
    std::string path;
    std::wstring widePath;
    cv::Mat image;
};

// Receives the completed fraction of the run, in [0, 1].
using ProgressCallback = std::function<void(float)>;

// Fixed settings of the fitting and texturing stages; only the two subtype fields vary.
struct TransformModelParameters {
    float neighbourhoodRadius = 0.001f;
    float minDistance = 0.0001f;
    cv::Scalar lightSkinColor{140, 170, 220, 0};
    cv::Scalar darkSkinColor{25, 40, 70, 0};
    cv::Size blendGridSize{512, 512};
    float blendSmoothnessWeight = 1.0f;
    float blendDataWeight = 0.0001f;
    bool blendUseSeams = true;
    bool blendWrapX = false;
    bool blendWrapY = false;
    bool isMobileSubtype = true;
    int subtypeGender = 0;  // 2 female, 1 male, 0 mobile
    float rotationThreshold = 14.0f;  // degrees
};

TransformModelParameters makeTransformModelParameters(HeadPipelineSubtype subtype);

// The template's blending system factorised ahead (template_texturing.h).
struct PrefactorisedBlending;

// Working state of one run. Images are released by the stage that consumes them; the
// haircut worker reads the four hair maps and writes hairMesh between its start and
// its join, and nothing else touches them meanwhile; the blending worker likewise owns
// the pixels of the template's texture and normal map. Declared last, the workers are
// joined first when the state goes away.
struct PipelineState {
    // Intake and face location.
    cv::Mat photo;  // 8-bit BGR, sRGB, shorter side 960
    std::string templateDir;
    std::vector<cv::Point2f> detectedLandmarks2d;  // 68, photo coordinates
    cv::Mat faceImage;  // aligned face, 8-bit BGR
    std::vector<cv::Point2f> faceLandmarks;  // 68, faceImage coordinates
    cv::Mat outsideMask;  // 255 where faceImage lies outside the photo; only with relight
    bool relight = false;
    std::unique_ptr<FaceDetector> faceDetector;
    std::unique_ptr<LandmarkDetector> landmarkDetector;

    TransformModelParameters transformParameters;

    // Head prediction.
    cv::Scalar hairColor{0, 0, 0, 0};  // negative components: no hair colour found
    bool bald = false;
    bool rotationCorrection = false;
    std::unique_ptr<RotationAnglePredictor> rotationPredictor;  // kept until the run ends
    cv::Mat predictedHairTexture;
    cv::Mat predictedFullGeometry;
    cv::Mat predictedBaldTexture;
    cv::Mat predictedBaldGeometry;
    cv::Mat predictedHairMask;
    cv::Mat predictedHairMaskForHaircut;
    cv::Mat clothMask;
    cv::Mat headTexture;   // shares predictedBaldTexture's pixels
    cv::Mat headGeometry;  // shares predictedBaldGeometry's pixels
    cv::Vec2d fillBandCenter{0, 0};
    cv::Rect textureRect{0, 0, 0, 0};  // the predicted texture inside headMesh's texture
    Mesh headMesh;
    Mesh hairMesh;  // the generated haircut, written by the worker

    // Body shape, fitting and texturing.
    BodyShapeParameters bodyShapeParameters;
    Mesh alignedTemplateMesh;
    std::vector<cv::Point3f> initialTemplateVertices;
    std::vector<cv::Point3f> bodyTemplateVertices;
    std::vector<cv::Point3f> hairTemplateVertices;
    std::vector<cv::Point3f> headMeshLandmarks;  // 68
    cv::Scalar irisColor{0, 0, 0, 0};
    cv::Scalar scleraColor{0, 0, 0, 0};
    cv::Scalar skinColor{0, 0, 0, 0};
    bool parametricEyes = false;
    // The race and age items classified ahead, or why they could not be (avatar_finishing.h);
    // null: not yet.
    struct PhotoItems {
        Json::Value items{Json::objectValue};
        std::exception_ptr failure;
    };
    std::unique_ptr<PhotoItems> photoItems;
    // The fitting's template prepared by the body's worker, or why it could not be (body_template_stages.h);
    // null: the fitting prepares its own.
    struct PreparedNicpTemplate {
        NicpTemplate nicp;
        std::exception_ptr failure;
    };
    std::unique_ptr<PreparedNicpTemplate> nicpTemplate;

    // Written by prefactorisingWorker until the blending joins it.
    std::shared_ptr<PrefactorisedBlending> prefactorisedBlending;

    WorkerThread haircutWorker;
    WorkerThread prefactorisingWorker;
    WorkerThread blendingWorker;  // the template's textures, from their transfer to joinTemplateBlending
    WorkerThread bodyWorker;      // the body's steps, beside the head's (body_template_stages.h)
};

}  // namespace velkora
