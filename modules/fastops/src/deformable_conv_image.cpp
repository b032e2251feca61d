#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "conv_operands.h"
#include "transpose8x8.h"

namespace velkora {
namespace {

// Panels whose corners are computed together, so each channel is read for all of them.
constexpr size_t kPanelsPerPass = 8;

// Depth index k0 + k as channel and kernel tap, advanced one step at a time.
struct Tap {
    size_t ch, t;
    Tap(size_t k, size_t taps) : ch(k / taps), t(k % taps) {}
    void next(size_t taps) {
        if (++t == taps) {
            t = 0;
            ++ch;
        }
    }
};

// Tap origins of the (up to) 8 pixels of one panel before the offsets: oy*sy - pady,
// ox*sx - padx; pixels past the end repeat the last one.
struct PanelOrigin {
    size_t n;  // real pixels, the rest are zero
    alignas(32) int32_t y[8];
    alignas(32) int32_t x[8];
};

PanelOrigin panelOrigin(const ConvGeometry& g, size_t p, size_t end) {
    PanelOrigin o;
    o.n = std::min<size_t>(8, end - p);
    size_t oy = p / g.outW, ox = p % g.outW;
    for (size_t j = 0; j < 8; ++j) {
        o.y[j] = int32_t(int64_t(oy * g.sy) - int64_t(g.pady));
        o.x[j] = int32_t(int64_t(ox * g.sx) - int64_t(g.padx));
        if (j + 1 < o.n && ++ox == g.outW) ox = 0, ++oy;
    }
    return o;
}

// Where the offsets of N pixels lie: planar per group and tap, or in blocks of 8 pixels.
struct OffsetLayout {
    const float* offsets;
    bool pixelBlocks;
    size_t N, taps;
};

// Vertical and horizontal offsets of one panel's 8 pixels for one group and tap: 8
// consecutive floats each, where they lie or copied into `spare`.
struct PanelOffsets {
    const float* dy;
    const float* dx;
    float spare[16];
};

void panelOffsets(const OffsetLayout& l, size_t p, size_t n, size_t grp, size_t t, PanelOffsets& off) {
    const size_t taps = l.taps, N = l.N;
    if (l.pixelBlocks && p % 8 == 0) {
        // One block holds the panel: 8 dy then 8 dx, padded to whole blocks.
        off.dy = l.offsets + grp * ((N + 7) / 8) * 16 * taps + p * 2 * taps + 16 * t;
        off.dx = off.dy + 8;
        return;
    }
    if (!l.pixelBlocks && n == 8) {
        off.dy = l.offsets + (grp * taps + t) * 2 * N + p;
        off.dx = off.dy + N;
        return;
    }
    for (size_t j = 0; j < 8; ++j) {
        const size_t pix = p + std::min(j, n - 1);
        if (l.pixelBlocks) {
            const float* at = l.offsets + grp * ((N + 7) / 8) * 16 * taps + pix / 8 * 16 * taps + 16 * t + pix % 8;
            off.spare[j] = at[0];
            off.spare[8 + j] = at[8];
        } else {
            const float* at = l.offsets + (grp * taps + t) * 2 * N + pix;
            off.spare[j] = at[0];
            off.spare[8 + j] = at[N];
        }
    }
    off.dy = off.spare;
    off.dx = off.spare + 8;
}

// Edge rule of one axis, as the first sample's index and the second one's weight: below
// 0 (or NaN) the first two samples with weight 0 on the second, at or past size - 1
// the last two with weight 1, so samples outside take the edge value.
void sampleAxis(float x, size_t size, int32_t& i0, float& f) {
    if (size < 2 || !(x >= 0.f)) {
        i0 = 0;
        f = 0.f;
    } else if (x >= float(size - 1)) {
        i0 = int32_t(size) - 2;
        f = 1.f;
    } else {
        i0 = int32_t(std::floor(x));
        f = x - float(i0);
    }
}

// Four bilinear corners of 8 pixels for one tap: the first corner's position and the
// four weights. The other corners lie CornerSteps x, y and x + y further.
struct Corners {
    alignas(32) int32_t at[8];
    alignas(32) float w[4][8];
};

// Where the corners of one convolution lie relative to each other.
struct CornerSteps {
    int32_t x, y;  // from the first corner to the second in x and in y
    int32_t W, s;  // row length in pixels, floats per pixel
};

// The plane (or block) at the four corners' offsets from the first one.
struct CornerPlanes {
    const float* p[4];
    CornerPlanes(const float* in, const CornerSteps& st) : p{in, in + st.x, in + st.y, in + st.x + st.y} {}
};

CornerSteps cornerSteps(const ConvGeometry& g, size_t s) {
    return {g.W < 2 ? 0 : int32_t(s), g.H < 2 ? 0 : int32_t(g.W * s), int32_t(g.W), int32_t(s)};
}

// Deformable groups: channel ch belongs to group of(ch). A pass computes corners only
// for the groups [first, end) of one depth block's channels.
struct GroupRange {
    size_t perGroup, groups, first, end;
    size_t of(size_t ch) const { return std::min(ch / perGroup, groups - 1); }
    // Where group grp's corners of panel q start, in Corners.
    size_t at(size_t q, size_t grp, size_t taps) const { return (q * (end - first) + grp - first) * taps; }
};

// Corners of one panel for the groups of gr and every tap, group by group.
void cornersScalar(const ConvGeometry& g, const CornerSteps& st, const OffsetLayout& l, const GroupRange& gr,
                   const PanelOrigin& o, size_t p, Corners* c) {
    PanelOffsets off;
    for (size_t grp = gr.first; grp < gr.end; ++grp)
        for (size_t t = 0; t < l.taps; ++t, ++c) {
            panelOffsets(l, p, o.n, grp, t, off);
            const int32_t ky = int32_t(t / g.kw), kx = int32_t(t % g.kw);
            for (size_t j = 0; j < 8; ++j) {
                int32_t y0, x0;
                float fy, fx;
                sampleAxis(float(o.y[j] + ky) + off.dy[j], g.H, y0, fy);
                sampleAxis(float(o.x[j] + kx) + off.dx[j], g.W, x0, fx);
                const bool real = j < o.n;
                c->at[j] = real ? (y0 * st.W + x0) * st.s : 0;
                c->w[0][j] = real ? (1 - fy) * (1 - fx) : 0.f;
                c->w[1][j] = real ? (1 - fy) * fx : 0.f;
                c->w[2][j] = real ? fy * (1 - fx) : 0.f;
                c->w[3][j] = real ? fy * fx : 0.f;
            }
        }
}

// The edge rule of sampleAxis on 8 lanes: first sample index and weight of the second.
__attribute__((target("avx2"))) inline void sampleAxisAvx2(__m256 x, size_t size, __m256i& i0, __m256& f) {
    if (size < 2) {
        i0 = _mm256_setzero_si256();
        f = _mm256_setzero_ps();
        return;
    }
    const __m256 inside = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GE_OQ);  // false for NaN
    const __m256 past = _mm256_cmp_ps(x, _mm256_set1_ps(float(size - 1)), _CMP_GE_OQ);
    const __m256 fl = _mm256_floor_ps(x);
    // Lanes that are not floored read converted garbage, replaced by the blends.
    const __m256i floored = _mm256_cvttps_epi32(_mm256_andnot_ps(past, _mm256_and_ps(inside, fl)));
    i0 = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(floored),
                                              _mm256_castsi256_ps(_mm256_set1_epi32(int32_t(size) - 2)), past));
    f = _mm256_and_ps(inside, _mm256_blendv_ps(_mm256_sub_ps(x, fl), _mm256_set1_ps(1.f), past));
}

// cornersScalar on 8 lanes.
__attribute__((target("avx2"))) void cornersAvx2(const ConvGeometry& g, const CornerSteps& st, const OffsetLayout& l,
                                                const GroupRange& gr, const PanelOrigin& o, size_t p, Corners* c) {
    const __m256i oy = _mm256_load_si256((const __m256i*)o.y), ox = _mm256_load_si256((const __m256i*)o.x);
    // Lanes past the panel's pixels read at the image's start with weight 0.
    const __m256i real = _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(o.n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 mask = _mm256_castsi256_ps(real), one = _mm256_set1_ps(1.f);
    PanelOffsets off;
    for (size_t grp = gr.first; grp < gr.end; ++grp)
        for (size_t t = 0; t < l.taps; ++t, ++c) {
            panelOffsets(l, p, o.n, grp, t, off);
            const __m256i ky = _mm256_set1_epi32(int32_t(t / g.kw)), kx = _mm256_set1_epi32(int32_t(t % g.kw));
            const __m256 y = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(oy, ky)), _mm256_loadu_ps(off.dy));
            const __m256 x = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(ox, kx)), _mm256_loadu_ps(off.dx));
            __m256i y0, x0;
            __m256 fy, fx;
            sampleAxisAvx2(y, g.H, y0, fy);
            sampleAxisAvx2(x, g.W, x0, fx);
            const __m256i at = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y0, _mm256_set1_epi32(st.W)), x0),
                                                  _mm256_set1_epi32(st.s));
            _mm256_store_si256((__m256i*)c->at, _mm256_and_si256(real, at));
            const __m256 gy = _mm256_sub_ps(one, fy), gx = _mm256_sub_ps(one, fx);
            _mm256_store_ps(c->w[0], _mm256_and_ps(mask, _mm256_mul_ps(gy, gx)));
            _mm256_store_ps(c->w[1], _mm256_and_ps(mask, _mm256_mul_ps(gy, fx)));
            _mm256_store_ps(c->w[2], _mm256_and_ps(mask, _mm256_mul_ps(fy, gx)));
            _mm256_store_ps(c->w[3], _mm256_and_ps(mask, _mm256_mul_ps(fy, fx)));
        }
}

void sampleCorners(const CornerPlanes& in, const Corners& c, float* o) {
    for (size_t j = 0; j < 8; ++j)
        o[j] = c.w[0][j] * in.p[0][c.at[j]] + c.w[1][j] * in.p[1][c.at[j]] + c.w[2][j] * in.p[2][c.at[j]] +
               c.w[3][j] * in.p[3][c.at[j]];
}

// Blocked input: the 8 channels of block cb at each corner are one load. Samples the
// 8 pixels for tap t and writes each channel's group to its depth slot within [k0, k0 + kb).
__attribute__((target("avx"))) void sampleBlockedChannels(const CornerPlanes& block, const Corners& c, float* d,
                                                          size_t cb, size_t t, size_t taps, size_t k0,
                                                          size_t kb) {
    alignas(32) float pixels[64];  // [pixel][channel]
    for (size_t j = 0; j < 8; ++j) {
        __m256 v = _mm256_mul_ps(_mm256_set1_ps(c.w[0][j]), _mm256_loadu_ps(block.p[0] + c.at[j]));
        for (int i = 1; i < 4; ++i)
            v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_set1_ps(c.w[i][j]), _mm256_loadu_ps(block.p[i] + c.at[j])));
        _mm256_store_ps(pixels + 8 * j, v);
    }
    alignas(32) float channels[64];  // [channel][pixel]
    transposeTile(pixels, 8, channels);
    for (size_t i = 0; i < 8; ++i) {
        const size_t k = (cb + i) * taps + t;
        if (k >= k0 && k < k0 + kb) std::memcpy(d + 8 * (k - k0), channels + 8 * i, 8 * sizeof(float));
    }
}

// The value at a row corner and its right neighbour for the 8 pixels whose row corners
// sit at `at`: one 64-bit load per pixel.
__attribute__((target("avx2"))) inline void rowPairs(const float* in, const int32_t* at, __m256& left,
                                                     __m256& right) {
    auto two = [&](int i, int j) {
        double first;  // two floats that are only float-aligned: copied, not dereferenced as a double
        std::memcpy(&first, in + at[i], sizeof first);
        return _mm_loadh_pi(_mm_castpd_ps(_mm_set_sd(first)), reinterpret_cast<const __m64*>(in + at[j]));
    };
    // Pixels 0, 1, 4, 5 and 2, 3, 6, 7, so that the in-lane shuffles give pixel order.
    const __m256 lo = _mm256_insertf128_ps(_mm256_castps128_ps256(two(0, 1)), two(4, 5), 1);
    const __m256 hi = _mm256_insertf128_ps(_mm256_castps128_ps256(two(2, 3)), two(6, 7), 1);
    left = _mm256_shuffle_ps(lo, hi, 0x88);
    right = _mm256_shuffle_ps(lo, hi, 0xDD);
}

__attribute__((target("avx2,fma"))) inline __m256 bilinear(const Corners& c, __m256 v00, __m256 v01, __m256 v10,
                                                           __m256 v11) {
    const __m256 v = _mm256_fmadd_ps(_mm256_load_ps(c.w[1]), v01, _mm256_mul_ps(_mm256_load_ps(c.w[0]), v00));
    return _mm256_fmadd_ps(_mm256_load_ps(c.w[3]), v11, _mm256_fmadd_ps(_mm256_load_ps(c.w[2]), v10, v));
}

// One plane's value at the corners c for 8 pixels: pairs when the second corner of each
// row is the first one's right neighbour, else four gathers.
template <bool pairs>
__attribute__((target("avx2,fma"))) inline __m256 sampleAvx2(const CornerPlanes& in, const Corners& c) {
    __m256 v00, v01, v10, v11;
    if (pairs) {
        rowPairs(in.p[0], c.at, v00, v01);
        rowPairs(in.p[2], c.at, v10, v11);
    } else {
        const __m256i at = _mm256_load_si256((const __m256i*)c.at);
        v00 = _mm256_i32gather_ps(in.p[0], at, 4);
        v01 = _mm256_i32gather_ps(in.p[1], at, 4);
        v10 = _mm256_i32gather_ps(in.p[2], at, 4);
        v11 = _mm256_i32gather_ps(in.p[3], at, 4);
    }
    return bilinear(c, v00, v01, v10, v11);
}

// sampleAvx2<true> of two planes, reading the positions once.
__attribute__((target("avx2,fma"))) inline void samplePairsTwoAvx2(const CornerPlanes& in, const CornerPlanes& in2,
                                                                   const Corners& c, __m256& a, __m256& b) {
    __m256 a00, a01, a10, a11, b00, b01, b10, b11;
    rowPairs(in.p[0], c.at, a00, a01);
    rowPairs(in2.p[0], c.at, b00, b01);
    rowPairs(in.p[2], c.at, a10, a11);
    rowPairs(in2.p[2], c.at, b10, b11);
    a = bilinear(c, a00, a01, a10, a11);
    b = bilinear(c, b00, b01, b10, b11);
}

// sampleBlockedChannels for every tap of one panel (c: its taps' corners), with FMA, the
// transposition in registers and no range checks when block cb lies inside the depths.
__attribute__((target("avx2,fma"))) void sampleBlockAvx2(const CornerPlanes& block, const Corners* c, float* d,
                                                         size_t cb, size_t taps, size_t k0, size_t kb) {
    const bool whole = cb * taps >= k0 && (cb + 8) * taps <= k0 + kb;
    const float* p0 = block.p[0];
    const float* p1 = block.p[1];
    const float* p2 = block.p[2];
    const float* p3 = block.p[3];
    for (size_t t = 0; t < taps; ++t) {
        __m256 r[8];
#pragma GCC unroll 8
        for (size_t j = 0; j < 8; ++j) {
            const int32_t at = c[t].at[j];
            __m256 v = _mm256_mul_ps(_mm256_broadcast_ss(&c[t].w[0][j]), _mm256_loadu_ps(p0 + at));
            v = _mm256_fmadd_ps(_mm256_broadcast_ss(&c[t].w[1][j]), _mm256_loadu_ps(p1 + at), v);
            v = _mm256_fmadd_ps(_mm256_broadcast_ss(&c[t].w[2][j]), _mm256_loadu_ps(p2 + at), v);
            r[j] = _mm256_fmadd_ps(_mm256_broadcast_ss(&c[t].w[3][j]), _mm256_loadu_ps(p3 + at), v);
        }
        transposeRegisters(r);
        if (whole) {
            float* o = d + 8 * (cb * taps + t - k0);
#pragma GCC unroll 8
            for (size_t i = 0; i < 8; ++i) _mm256_storeu_ps(o + 8 * taps * i, r[i]);
            continue;
        }
        for (size_t i = 0; i < 8; ++i) {
            const size_t k = (cb + i) * taps + t;
            if (k >= k0 && k < k0 + kb) _mm256_storeu_ps(d + 8 * (k - k0), r[i]);
        }
    }
}

// Depths [k0, k0 + kb) of np panels, channel by channel, each panel's taps from its
// group's corners (from corners + gr.at(q, group, taps) for panel q, whose panel starts
// at d + q * kb * 8). One channel is read for all panels before the next: planes
// a power of two apart share cache sets, so a panel's lines would not survive a pass
// over all channels. Plain input at least 2 wide reads each row's two corners as one
// pair; otherwise the four are gathered.
template <bool pairs>
__attribute__((target("avx2,fma"))) void sampleDepthsAvx2(const ConvGeometry& g, const CornerSteps& st,
                                                          const Corners* corners, size_t np, const GroupRange& gr,
                                                          size_t k0, size_t kb, float* d) {
    const size_t taps = g.kh * g.kw, HW = g.H * g.W;
    for (size_t ch = k0 / taps, kc = 0; kc < kb;) {
        const size_t t0 = kc == 0 ? k0 % taps : 0, t1 = std::min(taps, t0 + kb - kc);
        const size_t grp = gr.of(ch);
        // Whole channels of one group, four or two at once, share the corner reads.
        auto whole = [&](size_t n) {
            return pairs && t0 == 0 && kc + n * taps <= kb && gr.of(ch + n - 1) == grp;
        };
        const size_t run = whole(4) ? 4 : whole(2) ? 2 : 1;
        const float* plane = pairs || !g.blockedInput ? g.input + ch * HW : g.input + (ch / 8) * HW * 8 + ch % 8;
        // Planes of the run; the ones past it repeat the first.
        const CornerPlanes in(plane, st), in2(run > 1 ? plane + HW : plane, st),
            in3(run > 2 ? plane + 2 * HW : plane, st), in4(run > 2 ? plane + 3 * HW : plane, st);
        for (size_t q = 0; q < np; ++q) {
            const Corners* c = corners + gr.at(q, grp, taps);
            float* o = d + q * kb * 8 + 8 * kc;
            if (run == 4) {
                for (size_t t = 0; t < taps; ++t, o += 8) {
                    __m256 a, b, e, f;
                    samplePairsTwoAvx2(in, in2, c[t], a, b);
                    samplePairsTwoAvx2(in3, in4, c[t], e, f);
                    _mm256_storeu_ps(o, a);
                    _mm256_storeu_ps(o + 8 * taps, b);
                    _mm256_storeu_ps(o + 16 * taps, e);
                    _mm256_storeu_ps(o + 24 * taps, f);
                }
                continue;
            }
            if (run == 2) {
                for (size_t t = 0; t < taps; ++t, o += 8) {
                    __m256 a, b;
                    samplePairsTwoAvx2(in, in2, c[t], a, b);
                    _mm256_storeu_ps(o, a);
                    _mm256_storeu_ps(o + 8 * taps, b);
                }
                continue;
            }
            for (size_t t = t0; t < t1; ++t, o += 8) _mm256_storeu_ps(o, sampleAvx2<pairs>(in, c[t]));
        }
        ch += run;
        kc += run > 1 ? run * taps : t1 - t0;
    }
}

}  // namespace

DeformableConvImage::DeformableConvImage(const ConvGeometry& g, const float* offsets,
                                         bool offsetPixelBlocks, size_t groups)
    : ConvImage(g, nullptr), offsets_(offsets), pixelBlocks_(offsetPixelBlocks), groups_(groups ? groups : 1) {}

void DeformableConvImage::pack(float** destination, size_t first, size_t end, size_t k0,
                               size_t kb) const {
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const size_t s = step();
    const size_t taps = g_.kh * g_.kw;
    const size_t perGroup = std::max<size_t>(1, g_.C / groups_);
    const CornerSteps steps = cornerSteps(g_, s);
    const OffsetLayout layout{offsets_, pixelBlocks_, count, taps};
    // Only the groups of this depth block's channels.
    GroupRange gr{perGroup, groups_, 0, 0};
    gr.first = gr.of(k0 / taps);
    gr.end = gr.of((k0 + kb - 1) / taps) + 1;
    // Per panel of the pass, group and tap: four corner positions and weights of its pixels.
    thread_local std::vector<Corners> corners;
    corners.resize(kPanelsPerPass * (gr.end - gr.first) * taps);
    for (size_t pass = first; pass < end; pass += 8 * kPanelsPerPass) {
        const size_t np = std::min(kPanelsPerPass, (end - pass + 7) / 8);
        float* d = *destination + (pass - first) * kb;
        for (size_t q = 0; q < np; ++q) {
            const size_t p = pass + 8 * q;
            const PanelOrigin origin = panelOrigin(g_, p, end);
            Corners* c = corners.data() + gr.at(q, gr.first, taps);
            if (avx2) cornersAvx2(g_, steps, layout, gr, origin, p, c);
            else cornersScalar(g_, steps, layout, gr, origin, p, c);
        }
        // Blocked input whose 8-channel blocks each lie in one group: 8 channels per load.
        if (g_.blockedInput && (groups_ == 1 || perGroup % 8 == 0)) {
            const size_t chFirst = k0 / taps, chEnd = std::min(g_.C, (k0 + kb + taps - 1) / taps);
            for (size_t cb = chFirst / 8 * 8; cb < chEnd; cb += 8) {
                const size_t grp = gr.of(cb);
                const CornerPlanes block(g_.input + cb * g_.H * g_.W, steps);
                for (size_t q = 0; q < np; ++q) {
                    const Corners* c = corners.data() + gr.at(q, grp, taps);
                    if (avx2) {
                        sampleBlockAvx2(block, c, d + q * kb * 8, cb, taps, k0, kb);
                        continue;
                    }
                    for (size_t t = 0; t < taps; ++t)
                        sampleBlockedChannels(block, c[t], d + q * kb * 8, cb, t, taps, k0, kb);
                }
            }
            continue;
        }
        if (avx2) {
            const Corners* c = corners.data();
            if (!g_.blockedInput && g_.W >= 2) sampleDepthsAvx2<true>(g_, steps, c, np, gr, k0, kb, d);
            else sampleDepthsAvx2<false>(g_, steps, c, np, gr, k0, kb, d);
            continue;
        }
        for (size_t q = 0; q < np; ++q) {
            Tap tap(k0, taps);
            for (size_t k = 0; k < kb; ++k, tap.next(taps)) {
                sampleCorners(CornerPlanes(plane(tap.ch), steps), corners[gr.at(q, gr.of(tap.ch), taps) + tap.t],
                              d + q * kb * 8 + 8 * k);
            }
        }
    }
}

}  // namespace velkora
