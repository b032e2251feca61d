#pragma once
// UV seams of a textured mesh, and blending of a generated texture into a template texture
// of the same UV layout through a smooth difference field.

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"

namespace velkora {

// One mesh edge as drawn in one face: end A at the smaller vertex index, end B at the larger.
struct UvSegment {
    float xA, yA, xB, yB;
    bool operator==(const UvSegment& o) const { return xA == o.xA && yA == o.yA && xB == o.xB && yB == o.yB; }
};
using UvSeam = std::vector<UvSegment>;  // the distinct segments of one edge (two or more)
using UvSeams = std::vector<UvSeam>;

// Edges drawn under two or more UV segments, in ascending edge order. vertexMap (nullable)
// maps vertex indices to the indices edges are compared by.
void findUvSeams(const Mesh& mesh, UvSeams& seams, const std::vector<size_t>* vertexMap = nullptr);

// Carries texture colours into the template: a membrane of (texture - template) solved at
// workingSize over the texels whose weight is below 1, added to the template and mixed with
// the texture by the weights. Empty weights: every texel takes template + field.
void blendTextureWithTemplate(cv::Mat& texture, const cv::Mat& templateTexture, const cv::Mat& blendingWeights,
                              cv::Size workingSize, float fidelityWeight, float dampingWeight, bool wrapX, bool wrapY,
                              const UvSeams* seams = nullptr);

// A texture blended in place into its template counterpart.
struct TextureAndTemplate {
    cv::Mat& texture;
    const cv::Mat& templateTexture;
};

// The same blending for several textures of one size under the same weights, working size,
// solve weights and seams: the system is built and factorised once. The textures are
// blended in order, as by one call each.
void blendTextureWithTemplate(const std::vector<TextureAndTemplate>& textures, const cv::Mat& blendingWeights,
                              cv::Size workingSize, float fidelityWeight, float dampingWeight, bool wrapX, bool wrapY,
                              const UvSeams* seams = nullptr);

// The factorised membrane of one blending setup (weights, working size, solve weights,
// wrapping, seams) for textures of `fullSize`: built once, then blended into each texture
// as blendTextureWithTemplate does. The weights' pixels are borrowed and must not change.
class TextureBlendingSystem {
public:
    TextureBlendingSystem(cv::Size fullSize, const cv::Mat& blendingWeights, cv::Size workingSize,
                          float fidelityWeight, float dampingWeight, bool wrapX, bool wrapY,
                          const UvSeams* seams = nullptr);
    ~TextureBlendingSystem();
    TextureBlendingSystem(TextureBlendingSystem&&) noexcept;
    TextureBlendingSystem& operator=(TextureBlendingSystem&&) noexcept;

    cv::Size fullSize() const;
    // texture (CV_8UC3, fullSize) blended in place with templateTexture of its size and type.
    void blend(cv::Mat& texture, const cv::Mat& templateTexture) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Couples free working texels texel by texel along every pair of segments of each seam.
void linkTexelsAcrossSeams(std::vector<std::vector<size_t>>& neighborLists, const std::vector<uint64_t>& reindexation,
                           const cv::Mat& freeTexelMask, cv::Size fullSize, const UvSeams& seams);

}  // namespace velkora
