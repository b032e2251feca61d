#pragma once
// Fits library haircuts (and outfits) to the avatar's body: through the haircut's own
// reference body by local frames, or through the haircut template by nearest-vertex matches
// and the template-to-avatar affine field.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"
#include "velkora/morph/closest_point_finder.h"
#include "velkora/morph/deformation_transfer.h"
#include "velkora/resources/resource.h"

namespace velkora {

using HaircutsMap = std::map<std::string, ModelData>;

class TransformHairBody : public cv::ParallelLoopBody {
public:
    TransformHairBody(const std::vector<cv::Point3f>& templateVertices, const std::vector<cv::Point3f>& headVertices,
                      const Faces& headFaces, const std::vector<std::string>& haircutNames, HaircutsMap& haircuts);
    void operator()(const cv::Range& range) const override;

private:
    void fitOne(size_t index) const;

    const std::vector<cv::Point3f>& headVertices_;
    const Faces& headFaces_;
    const Faces noFaces_;
    ClosestPointFinder templateFinder_;
    float scale_ = 1.f;
    PoseRT pose_;
    cv::Mat transforms_;  // 12 floats per avatar vertex
    size_t headVerticesCount_ = 0;
    const std::vector<std::string>& names_;
    HaircutsMap& haircuts_;
    std::vector<std::unique_ptr<Resource>> meshPly_, meshGltf_, bufferBin_, verticesPly_;
    mutable std::mutex mapMutex_;
};

// Fits every named haircut into the map under its whole name, components joined with
// "/" (slashedName); a name whose last component is "generated" is skipped.
void transformHaircuts(const std::vector<cv::Point3f>& templateVertices, const std::vector<cv::Point3f>& headVertices,
                       const Faces& headFaces, const std::vector<std::string>& haircutNames, HaircutsMap& haircuts);

}  // namespace velkora
