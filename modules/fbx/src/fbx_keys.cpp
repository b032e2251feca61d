/*
 * Splits a series of 3D vectors into one key list per axis: the property's curve node is found or
 * made on the layer, then each axis gets its own curve, keyed at the shared times.
 */
#include "fbx_keys.h"

#include "velkora/core/check.h"

namespace velkora::fbx {

void addVectorKeys(Scene& scene, AnimLayer* layer, Node* node, const std::string& property,
                   const std::vector<double>& seconds, const std::vector<cv::Vec3d>& values) {
    VK_CHECK_EQ(seconds.size(), values.size());
    // The node's present value becomes the defaults; a name other than the first two selects the
    // scaling.
    const cv::Vec3d current = property == "Lcl Translation" ? node->translation
                              : property == "Lcl Rotation"  ? node->rotation
                                                            : node->scaling;
    AnimCurveNode* curveNode = scene.curveNode(layer, node, property, {current[0], current[1], current[2]});
    for (std::size_t c = 0; c < 3; ++c) {
        AnimCurve* curve = scene.curve(curveNode, c);
        for (std::size_t f = 0; f < values.size(); ++f) curve->addKey(seconds[f], float(values[f][int(c)]));
    }
}

}  // namespace velkora::fbx
