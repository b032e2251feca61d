#pragma once
// Fast guided filter: linear coefficients estimated on a subsampled guide and input,
// smoothed there, upsampled and applied to the full-resolution guide.

#include <opencv2/core.hpp>
#include <vector>

namespace velkora::ximgproc {

class GuidedFilter : public cv::Algorithm {
public:
    virtual void filter(cv::InputArray src, cv::OutputArray dst, int dDepth = -1) = 0;
};

class GuidedFilterImpl : public GuidedFilter {
public:
    // Everything that depends on the guide only. Guide: 8-bit, 16-bit unsigned or float,
    // at most three channels.
    void init(cv::InputArray guide, int radius, double eps, float scale);
    // Filters src (8-bit or float, the guide's size) with the stored guide.
    void filter(cv::InputArray src, cv::OutputArray dst, int dDepth = -1) override;

    class GFTransform_ParBody;
    class MulChannelsGuide_ParBody;
    class ComputeCovGuideFromChannelsMul_ParBody;
    class ComputeCovGuideInv_ParBody;
    class MulChannelsGuideAndSrc_ParBody;
    class ComputeCovFromSrcChannelsMul_ParBody;
    class ComputeAlpha_ParBody;
    class ComputeBeta_ParBody;
    class ApplyTransform_ParBody;

private:
    using MatList = std::vector<cv::Mat>;
    void meanFilter(MatList& mats) const;
    // Index of the symmetric pair (i, j) in the lower-triangle lists.
    static int triIndex(int i, int j) { return i <= j ? i + j * (j + 1) / 2 : j + i * (i + 1) / 2; }

    int radius_ = 0;
    double eps_ = 0;
    float scale_ = 1.f;
    int h_ = 0, w_ = 0;
    int fullWidth_ = 0;
    cv::Size fullSize_;
    MatList guideCn_, guideFullCn_, guideCnMean_, covarsInv_;
    int inverseChannels_ = 0;
    int gCnNum_ = 0;
};

// One-call form: the filter object lives only for this call.
void guidedFilter(cv::InputArray guide, cv::InputArray src, cv::OutputArray dst, int radius,
                  double eps, int dDepth = -1, float scale = 1.f);

// Splits a plain matrix into its first n channels.
void splitFirstNChannels(cv::InputArray src, std::vector<cv::Mat>& dst, int n);

}  // namespace velkora::ximgproc
