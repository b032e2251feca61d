/*
 * Smooths a source image along the structure of a guide image by fitting, around each pixel, a
 * linear model from the guide channels to each source channel. init prepares what depends on the
 * guide alone, its window means and inverse covariances at reduced scale, and must run before
 * filter. filter then derives slopes alpha and offsets beta for the source at that scale, averages
 * them, enlarges them and applies them to the full-size guide. Symmetric matrices are stored as
 * lists of images, one for each channel pair. The loop bodies keep references, so their lists must
 * outlive the loop.
 */
#include "velkora/faces/guided_filter.h"

#include <emmintrin.h>
#include <functional>
#include <opencv2/imgproc.hpp>

#include "velkora/core/cv_error.h"
#include "velkora/core/parallel.h"

namespace velkora::ximgproc {

using MatList = std::vector<cv::Mat>;

// Applies one function to each (source, destination) pair of two matrix lists.
class GuidedFilterImpl::GFTransform_ParBody : public cv::ParallelLoopBody {
public:
    using Fn = std::function<void(const cv::Mat&, cv::Mat&)>;
    GFTransform_ParBody(const MatList& src, MatList& dst, Fn fn) : src_(src), dst_(dst), fn_(std::move(fn)) {}
    void operator()(const cv::Range& r) const override {
        // The range counts matrices, not rows as in the other bodies. src and dst may be one list,
        // provided the function finishes reading its source before it replaces the destination.
        for (int i = r.start; i < r.end; ++i) fn_(src_[i], dst_[i]);
    }

private:
    const MatList& src_;
    MatList& dst_;
    Fn fn_;
};

// prod(i, j) = guide_i * guide_j for every pair i <= j.
class GuidedFilterImpl::MulChannelsGuide_ParBody : public cv::ParallelLoopBody {
public:
    MulChannelsGuide_ParBody(const MatList& guide, MatList& prods) : guide_(guide), prods_(prods) {}
    void operator()(const cv::Range& r) const override {
        const int cn = static_cast<int>(guide_.size());
        for (int y = r.start; y < r.end; ++y)
            for (int j = 0; j < cn; ++j)
                for (int i = 0; i <= j; ++i) {
                    const float* a = guide_[i].ptr<float>(y);
                    const float* b = guide_[j].ptr<float>(y);
                    float* d = prods_[triIndex(i, j)].ptr<float>(y);
                    for (int x = 0; x < guide_[0].cols; ++x) d[x] = a[x] * b[x];
                }
    }

private:
    const MatList& guide_;
    MatList& prods_;
};

// cov(i, j) = mean(I_i I_j) - mean(I_i) mean(I_j) (+ eps on the diagonal), in place.
class GuidedFilterImpl::ComputeCovGuideFromChannelsMul_ParBody : public cv::ParallelLoopBody {
public:
    ComputeCovGuideFromChannelsMul_ParBody(const MatList& means, MatList& covs, float eps)
        : means_(means), covs_(covs), eps_(eps) {}
    void operator()(const cv::Range& r) const override {
        const int cn = static_cast<int>(means_.size());
        for (int y = r.start; y < r.end; ++y)
            for (int j = 0; j < cn; ++j)
                for (int i = 0; i <= j; ++i) {
                    const float* mi = means_[i].ptr<float>(y);
                    const float* mj = means_[j].ptr<float>(y);
                    // On entry covs_ must hold window means of the products, not the raw products.
                    float* c = covs_[triIndex(i, j)].ptr<float>(y);
                    // A positive eps on the diagonal keeps the matrix invertible where the guide
                    // is flat. With one channel, a mean square of 0.30, a mean of 0.5 and eps 0.01
                    // give 0.30 - 0.25 + 0.01 = 0.06.
                    const float add = i == j ? eps_ : 0.f;
                    for (int x = 0; x < means_[0].cols; ++x) c[x] = c[x] - mi[x] * mj[x] + add;
                }
    }

private:
    const MatList& means_;
    MatList& covs_;
    float eps_;
};

// Per-pixel inverse of the regularised covariance, lower triangle.
class GuidedFilterImpl::ComputeCovGuideInv_ParBody : public cv::ParallelLoopBody {
public:
    ComputeCovGuideInv_ParBody(const MatList& covs, MatList& inv, double eps)
        : covs_(covs), inv_(inv), eps_(eps) {}
    void operator()(const cv::Range& r) const override {
        // This counts channel pairs, not channels: 1, 3 and 6 stand for guides of one, two and
        // three channels.
        const int n = static_cast<int>(covs_.size());
        const int cols = covs_[0].cols;
        for (int y = r.start; y < r.end; ++y) {
            if (n == 1) {
                const float* c = covs_[0].ptr<float>(y);
                float* d = inv_[0].ptr<float>(y);
                int x = 0;
                // The processor's reciprocal estimate, four at a time (about 12 bits).
                for (; x + 4 <= cols; x += 4) _mm_storeu_ps(d + x, _mm_rcp_ps(_mm_loadu_ps(c + x)));
                // The last one to three columns take exact division, so they can differ slightly
                // from the estimated ones. At 10 columns, 8 are estimated and 2 divided.
                for (; x < cols; ++x) d[x] = 1.f / c[x];
            } else if (n == 3) {
                const float *c00 = covs_[0].ptr<float>(y), *c01 = covs_[1].ptr<float>(y),
                            *c11 = covs_[2].ptr<float>(y);
                float *d00 = inv_[0].ptr<float>(y), *d01 = inv_[1].ptr<float>(y),
                      *d11 = inv_[2].ptr<float>(y);
                for (int x = 0; x < cols; ++x) {
                    // Closed form for a symmetric 2x2 matrix: swap the diagonal, negate the
                    // off-diagonal entry and divide by the determinant.
                    const float det = c00[x] * c11[x] - c01[x] * c01[x];
                    d00[x] = c11[x] / det;
                    d01[x] = -c01[x] / det;
                    d11[x] = c00[x] / det;
                }
            } else {
                // The slots follow triIndex order, so the letters are out of sequence: d is (1,1)
                // in slot 2 and c is (0,2) in slot 3. A change to triIndex has to be carried over
                // here.
                const float *a = covs_[0].ptr<float>(y), *b = covs_[1].ptr<float>(y),
                            *d = covs_[2].ptr<float>(y), *c = covs_[3].ptr<float>(y),
                            *e = covs_[4].ptr<float>(y), *f = covs_[5].ptr<float>(y);
                float* o[6];
                for (int k = 0; k < 6; ++k) o[k] = inv_[k].ptr<float>(y);
                for (int x = 0; x < cols; ++x) {
                    // Cofactors of the symmetric 3x3 matrix; six are enough since its inverse is
                    // symmetric too.
                    const float A00 = d[x] * f[x] - e[x] * e[x];
                    const float A01 = c[x] * e[x] - b[x] * f[x];
                    const float A02 = b[x] * e[x] - c[x] * d[x];
                    const float A11 = a[x] * f[x] - c[x] * c[x];
                    const float A12 = b[x] * c[x] - a[x] * e[x];
                    const float A22 = a[x] * d[x] - b[x] * b[x];
                    float det = a[x] * A00 + b[x] * A01 + c[x] * A02;
                    // With little regularisation a nearly singular matrix can occur. Dividing by 1
                    // then leaves the bare cofactors instead of letting the quotients blow up.
                    if (eps_ < 0.01 && std::abs(det) < 1e-6f) det = 1.f;
                    o[0][x] = A00 / det;  // (0,0)
                    o[1][x] = A01 / det;  // (0,1)
                    o[2][x] = A11 / det;  // (1,1)
                    o[3][x] = A02 / det;  // (0,2)
                    o[4][x] = A12 / det;  // (1,2)
                    o[5][x] = A22 / det;  // (2,2)
                }
            }
        }
    }

private:
    const MatList& covs_;
    MatList& inv_;
    double eps_;
};

// prod(n, k) = guide_k * src_n.
class GuidedFilterImpl::MulChannelsGuideAndSrc_ParBody : public cv::ParallelLoopBody {
public:
    MulChannelsGuideAndSrc_ParBody(const MatList& guide, const MatList& src, std::vector<MatList>& prods)
        : guide_(guide), src_(src), prods_(prods) {}
    void operator()(const cv::Range& r) const override {
        for (int y = r.start; y < r.end; ++y)
            for (size_t n = 0; n < src_.size(); ++n)
                for (size_t k = 0; k < guide_.size(); ++k) {
                    const float* g = guide_[k].ptr<float>(y);
                    const float* s = src_[n].ptr<float>(y);
                    // Source and guide must have equal sizes here, as the guide's width bounds the
                    // loop; filter gets this by resizing both with the same scale.
                    float* d = prods_[n][k].ptr<float>(y);
                    for (int x = 0; x < guide_[0].cols; ++x) d[x] = g[x] * s[x];
                }
    }

private:
    const MatList& guide_;
    const MatList& src_;
    std::vector<MatList>& prods_;
};

// cov(n, k) = mean(I_k p_n) - mean(I_k) mean(p_n), in place.
class GuidedFilterImpl::ComputeCovFromSrcChannelsMul_ParBody : public cv::ParallelLoopBody {
public:
    ComputeCovFromSrcChannelsMul_ParBody(const MatList& guideMean, const MatList& srcMean,
                                         std::vector<MatList>& covs)
        : guideMean_(guideMean), srcMean_(srcMean), covs_(covs) {}
    void operator()(const cv::Range& r) const override {
        for (int y = r.start; y < r.end; ++y)
            for (size_t n = 0; n < srcMean_.size(); ++n)
                for (size_t k = 0; k < guideMean_.size(); ++k) {
                    const float* gm = guideMean_[k].ptr<float>(y);
                    const float* sm = srcMean_[n].ptr<float>(y);
                    // Needs averaged products in covs_ and averaged channels in srcMean_, so
                    // filter runs both mean filters before this body.
                    float* c = covs_[n][k].ptr<float>(y);
                    for (int x = 0; x < guideMean_[0].cols; ++x) c[x] -= gm[x] * sm[x];
                }
    }

private:
    const MatList& guideMean_;
    const MatList& srcMean_;
    std::vector<MatList>& covs_;
};

// alpha(n, k) = sum_m covInv(k, m) cov(n, m).
class GuidedFilterImpl::ComputeAlpha_ParBody : public cv::ParallelLoopBody {
public:
    ComputeAlpha_ParBody(const MatList& covInv, const std::vector<MatList>& covs, std::vector<MatList>& alpha)
        : covInv_(covInv), covs_(covs), alpha_(alpha) {}
    void operator()(const cv::Range& r) const override {
        const int cn = static_cast<int>(covs_.empty() ? 0 : covs_[0].size());
        for (int y = r.start; y < r.end; ++y)
            for (size_t n = 0; n < covs_.size(); ++n)
                for (int k = 0; k < cn; ++k) {
                    float* a = alpha_[n][k].ptr<float>(y);
                    const int cols = alpha_[n][k].cols;
                    // The buffers from newLike are uninitialised and the products below are added
                    // up, so they must start from zero.
                    for (int x = 0; x < cols; ++x) a[x] = 0.f;
                    for (int m = 0; m < cn; ++m) {
                        // k can be larger than m here, so triIndex must accept its arguments in
                        // either order. One stored triangle thus serves both halves of the matrix.
                        const float* inv = covInv_[triIndex(k, m)].ptr<float>(y);
                        const float* c = covs_[n][m].ptr<float>(y);
                        // With one channel, a covariance of 0.03 and a regularised variance of
                        // 0.06 give a slope of about 0.5.
                        for (int x = 0; x < cols; ++x) a[x] += inv[x] * c[x];
                    }
                }
    }

private:
    const MatList& covInv_;
    const std::vector<MatList>& covs_;
    std::vector<MatList>& alpha_;
};

// beta(n) = mean(p_n) - sum_k alpha(n, k) mean(I_k), written over the source means.
class GuidedFilterImpl::ComputeBeta_ParBody : public cv::ParallelLoopBody {
public:
    ComputeBeta_ParBody(const std::vector<MatList>& alpha, const MatList& guideMean, MatList& beta)
        : alpha_(alpha), guideMean_(guideMean), beta_(beta) {}
    void operator()(const cv::Range& r) const override {
        for (int y = r.start; y < r.end; ++y)
            for (size_t n = 0; n < beta_.size(); ++n) {
                // beta_ comes in holding the source means. A source mean of 0.4, alpha 0.5 and a
                // guide mean of 0.5 leave 0.4 - 0.25 = 0.15.
                float* b = beta_[n].ptr<float>(y);
                for (size_t k = 0; k < guideMean_.size(); ++k) {
                    const float* a = alpha_[n][k].ptr<float>(y);
                    const float* g = guideMean_[k].ptr<float>(y);
                    for (int x = 0; x < beta_[n].cols; ++x) b[x] -= a[x] * g[x];
                }
            }
    }

private:
    const std::vector<MatList>& alpha_;
    const MatList& guideMean_;
    MatList& beta_;
};

// q(n) = beta(n) + sum_k alpha(n, k) I_k at full resolution, into beta.
class GuidedFilterImpl::ApplyTransform_ParBody : public cv::ParallelLoopBody {
public:
    ApplyTransform_ParBody(const MatList& guideFull, const std::vector<MatList>& alpha, MatList& beta)
        : guideFull_(guideFull), alpha_(alpha), beta_(beta) {}
    void operator()(const cv::Range& r) const override {
        for (int y = r.start; y < r.end; ++y)
            for (size_t n = 0; n < beta_.size(); ++n) {
                // Alpha and beta must already be enlarged to the guide's full size. Beta 0.15 and
                // alpha 0.5 turn a guide value of 0.8 into 0.15 + 0.4 = 0.55.
                float* b = beta_[n].ptr<float>(y);
                for (size_t k = 0; k < guideFull_.size(); ++k) {
                    const float* a = alpha_[n][k].ptr<float>(y);
                    const float* g = guideFull_[k].ptr<float>(y);
                    for (int x = 0; x < beta_[n].cols; ++x) b[x] += a[x] * g[x];
                }
            }
    }

private:
    const MatList& guideFull_;
    const std::vector<MatList>& alpha_;
    MatList& beta_;
};

void splitFirstNChannels(cv::InputArray src, std::vector<cv::Mat>& dst, int n) {
    VK_CV_ASSERT_TEXT(src.kind() == cv::_InputArray::MAT, "src.kind() == _InputArray::MAT",
                      "cv::ximgproc::splitFirstNChannels");
    cv::Mat m = src.getMat();
    // A single-channel matrix is passed on without copying, so the result shares pixels with the
    // input; the split below makes copies.
    if (m.channels() == n && n == 1) {
        dst.assign(1, m);
        return;
    }
    std::vector<cv::Mat> all;
    cv::split(m, all);
    all.resize(std::min<size_t>(all.size(), static_cast<size_t>(n)));
    dst = std::move(all);
}

namespace {

void toFloat(MatList& mats) {
    MatList out(mats.size());
    GuidedFilterImpl::GFTransform_ParBody body(mats, out, [](const cv::Mat& s, cv::Mat& d) {
        // Values are not rescaled, so 255 becomes 255.0 and eps has to be chosen in squared units
        // of the guide's own range.
        s.convertTo(d, CV_32F);
    });
    parallelFor(cv::Range(0, static_cast<int>(mats.size())), body);
    mats.swap(out);
}

MatList newLike(size_t count, const cv::Mat& like) {
    MatList out(count);
    // Each entry gets its own buffer; filling the vector with copies of one matrix would make them
    // share pixels. Contents are undefined until written.
    for (auto& m : out) m.create(like.size(), CV_32F);
    return out;
}

}  // namespace

void GuidedFilterImpl::meanFilter(MatList& mats) const {
    // Radius 4 gives a 9x9 window; radius 0 gives 1x1, which leaves the values unchanged.
    const int side = 2 * radius_ + 1;
    GFTransform_ParBody body(mats, mats, [side](const cv::Mat& s, cv::Mat& d) {
        cv::Mat out;
        cv::boxFilter(s, out, CV_32F, cv::Size(side, side), cv::Point(-1, -1), true, cv::BORDER_REFLECT);
        // Puts in a new buffer rather than writing to the old pixels. init depends on this:
        // guideCnMean_ starts as a list of headers sharing pixels with guideCn_, which must stay
        // unfiltered.
        d = out;
    });
    parallelFor(cv::Range(0, static_cast<int>(mats.size())), body);
}

void GuidedFilterImpl::init(cv::InputArray guide_, int radius_in, double eps_in, float scale) {
    const cv::Mat guide = guide_.getMat();
    const int radius_arg = radius_in;
    const double eps_arg = eps_in;
    VK_CV_ASSERT_TEXT(!guide.empty() && radius_arg >= 0 && eps_arg >= 0,
                      "!guide_.empty() && radius_ >= 0 && eps_ >= 0", "cv::ximgproc::GuidedFilterImpl::init");
    VK_CV_ASSERT_TEXT((guide.depth() == CV_32F || guide.depth() == CV_8U || guide.depth() == CV_16U) &&
                          guide.channels() <= 3,
                      "(guide_.depth() == 5 || guide_.depth() == 0 || guide_.depth() == 2) && "
                      "(guide_.channels() <= 3)",
                      "cv::ximgproc::GuidedFilterImpl::init");
    // The radius shrinks with the image and is cut to an integer: 10 at scale 0.25 becomes 2, and
    // 3 becomes 0.
    radius_ = static_cast<int>(static_cast<float>(radius_arg) * scale);
    eps_ = eps_arg;
    scale_ = scale;

    cv::Mat small;
    cv::resize(guide, small, cv::Size(), scale, scale, cv::INTER_LINEAR);
    splitFirstNChannels(small, guideCn_, 3);
    // The full-size channels are kept for the last step of filter, where the coefficients meet the
    // guide's fine detail.
    splitFirstNChannels(guide, guideFullCn_, 3);
    toFloat(guideCn_);
    toFloat(guideFullCn_);
    gCnNum_ = static_cast<int>(guideCn_.size());
    h_ = guideCn_[0].rows;
    w_ = guideCn_[0].cols;
    fullWidth_ = guideFullCn_[0].cols;
    fullSize_ = guideFullCn_[0].size();

    guideCnMean_ = guideCn_;
    meanFilter(guideCnMean_);

    const int pairs = gCnNum_ * (gCnNum_ + 1) / 2;
    MatList covs = newLike(pairs, guideCn_[0]);
    parallelFor(cv::Range(0, h_), MulChannelsGuide_ParBody(guideCn_, covs));
    // The order matters: products, then their window means, then the subtraction of the multiplied
    // means.
    meanFilter(covs);
    parallelFor(cv::Range(0, h_),
                ComputeCovGuideFromChannelsMul_ParBody(guideCnMean_, covs, static_cast<float>(eps_)));

    covarsInv_ = newLike(pairs, guideCn_[0]);
    parallelFor(cv::Range(0, h_), ComputeCovGuideInv_ParBody(covs, covarsInv_, eps_));
    inverseChannels_ = gCnNum_;
}

void GuidedFilterImpl::filter(cv::InputArray src_, cv::OutputArray dst, int dDepth) {
    const cv::Mat srcFull = src_.getMat();
    // A source of another size than the guide would leave the output unwritten.
    VK_CV_ASSERT_TEXT(srcFull.size() == fullSize_, "src.size() == guide.size()",
                      "cv::ximgproc::GuidedFilterImpl::filter");
    cv::Mat src;
    // The same factor as for the guide, so both small images agree in size and can share row
    // ranges up to h_.
    cv::resize(srcFull, src, cv::Size(), scale_, scale_, cv::INTER_LINEAR);
    VK_CV_ASSERT_TEXT(!src.empty() && (src.depth() == CV_32F || src.depth() == CV_8U),
                      "!src.empty() && (src.depth() == 5 || src.depth() == 0)",
                      "cv::ximgproc::GuidedFilterImpl::filter");

    MatList srcCn;
    cv::split(src, srcCn);
    if (src.depth() != CV_32F) toFloat(srcCn);
    const int N = static_cast<int>(srcCn.size());

    std::vector<MatList> covs(N);
    for (auto& c : covs) c = newLike(gCnNum_, guideCn_[0]);
    parallelFor(cv::Range(0, h_), MulChannelsGuideAndSrc_ParBody(guideCn_, srcCn, covs));
    for (auto& c : covs) meanFilter(c);
    meanFilter(srcCn);  // the channel list now holds the source means
    parallelFor(cv::Range(0, h_), ComputeCovFromSrcChannelsMul_ParBody(guideCnMean_, srcCn, covs));

    std::vector<MatList> alpha(N);
    for (auto& a : alpha) a = newLike(gCnNum_, guideCn_[0]);
    parallelFor(cv::Range(0, h_), ComputeAlpha_ParBody(covarsInv_, covs, alpha));
    // No new buffers are needed: the source means turn into the offsets in place.
    MatList& beta = srcCn;
    parallelFor(cv::Range(0, h_), ComputeBeta_ParBody(alpha, guideCnMean_, beta));

    // A pixel can lie in many windows, each with its own fit, so the coefficients are averaged
    // over them before use.
    for (auto& a : alpha) meanFilter(a);
    meanFilter(beta);

    auto upsample = [this](const cv::Mat& s, cv::Mat& d) {
        cv::Mat out;
        cv::resize(s, out, fullSize_, 0, 0, cv::INTER_LINEAR);
        d = out;
    };
    for (auto& a : alpha) {
        GFTransform_ParBody body(a, a, upsample);
        parallelFor(cv::Range(0, static_cast<int>(a.size())), body);
    }
    {
        GFTransform_ParBody body(beta, beta, upsample);
        parallelFor(cv::Range(0, N), body);
    }
    parallelFor(cv::Range(0, fullSize_.height), ApplyTransform_ParBody(guideFullCn_, alpha, beta));

    // -1 keeps the source's depth, which the check above limits to float or 8-bit.
    const int depth = dDepth == -1 ? srcFull.depth() : dDepth;
    if (depth != CV_32F) {
        // The conversion rounds and saturates, so 260.2 becomes 255 and -3.0 becomes 0.
        for (auto& b : beta) b.convertTo(b, CV_8U);
    }
    cv::merge(beta, dst);
}

void guidedFilter(cv::InputArray guide, cv::InputArray src, cv::OutputArray dst, int radius, double eps,
                  int dDepth, float scale) {
    // The filter object lives for one call, so the guide's statistics are computed again each
    // time. To filter several sources with one guide, call init once and filter repeatedly, since
    // filter leaves the guide's state unchanged.
    cv::Ptr<GuidedFilterImpl> gf = cv::makePtr<GuidedFilterImpl>();
    gf->init(guide, radius, eps, scale);
    gf->filter(src, dst, dDepth);
}

}  // namespace velkora::ximgproc
