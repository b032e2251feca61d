#pragma once
// What the body resources share, built once per generation: the mannequin, its gender
// shapes and skeletons, the encoded atlas images and the coarser level of detail.

#include <map>
#include <string>
#include <vector>

#include "velkora/demo_resources/demo_resources.h"
#include "velkora/demo_resources/mannequin.h"
#include "velkora/io/model_data.h"

namespace velkora::demo {

// One body shape of the mannequin's topology with its skeleton moved to fit it.
struct ShapedBody {
    std::vector<cv::Point3f> vertices;
    std::vector<NodeData> nodes;
};

struct BodyContext {
    const Mannequin* mannequin = nullptr;
    ShapedBody neutral, female, male;
    // File name -> bytes: the subtype folder's images and each gender folder's.
    std::map<std::string, std::string> templateImages;
    std::map<std::string, std::map<std::string, std::string>> genderImages;  // by "female", "male"
    std::vector<Face> coarseFaces;  // the second level of detail over the same vertices
    std::vector<std::vector<cv::Point2d>> coarseUv;
    Animation animation;
};

BodyContext buildBodyContext();

// The skeleton of the mannequin moved onto `vertices` (same topology).
ShapedBody shapedBody(const Mannequin& m, std::vector<cv::Point3f> vertices);

void addTemplateFolders(ResourceSet& out, const BodyContext& context);
void addBodyShapeModels(ResourceSet& out, const BodyContext& context);
void addHaircuts(ResourceSet& out, const BodyContext& context);
void addOutfits(ResourceSet& out, const BodyContext& context);
void addBlendshapeSet(ResourceSet& out, const BodyContext& context);
void addShapeModification(ResourceSet& out, const BodyContext& context);
void addWatermark(ResourceSet& out);

}  // namespace velkora::demo
