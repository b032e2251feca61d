/*
 * Packs the image operand of a convolution: each column is one output pixel, each depth one kernel
 * tap of one input channel, and taps that fall on padding give zeros. ConvImage::pack describes up
 * to 16 panels of 8 pixels at a time and sends each to the cheapest routine that fits its layout,
 * stride and position. Blocked input goes to packBlockedSegment or packBlockedPanel; plain input
 * goes to packRowPanel or to the general loop inside pack. Panels that straddle output rows can
 * take their input positions from a table that buildOffsetTable fills and convNeedsOffsetTable
 * asks for. The vector routines need a processor with AVX.
 */
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "conv_operands.h"
#include "transpose8x8.h"
#include "velkora/fastops/parallel_ranges.h"

namespace velkora {
namespace {

// A pass covers 16 * 8 = 128 output pixels; kSegmentFloats depends on this value as well.
constexpr size_t kPanelsPerPass = 16;

// Output coordinates of the (up to) 8 pixels of one panel.
struct PanelPixels {
    size_t first;   // first pixel
    size_t n;       // real pixels, the rest are zero
    bool oneRow;    // all n pixels lie in one output row
    // Input-independent output row and column; entries from n on repeat the last real pixel, so
    // readers must test j < n.
    int64_t oy[8], ox[8];
};

// Needs p < end, or n - 1 has no meaning. For p = 40 and end = 45, n is 5 and lanes 5 to 7 repeat
// pixel 44.
PanelPixels panelPixels(size_t p, size_t end, size_t outW) {
    PanelPixels px;
    px.first = p;
    px.n = std::min<size_t>(8, end - p);
    for (size_t j = 0; j < 8; ++j) {
        const size_t q = p + std::min(j, px.n - 1);
        px.oy[j] = int64_t(q / outW);
        px.ox[j] = int64_t(q % outW);
    }
    // Pixels are numbered row by row, so comparing the first and last real one is enough.
    px.oneRow = px.oy[0] == px.oy[px.n - 1];
    return px;
}

// Depth index k0 + k as channel and kernel tap, advanced one step at a time.
struct Tap {
    size_t ch, t, ky, kx;
    // For a 3 x 3 kernel, k = 23 gives channel 2, t = 5, ky = 1, kx = 2; next() then moves to t =
    // 6, ky = 2, kx = 0.
    Tap(size_t k, size_t kh, size_t kw) : ch(k / (kh * kw)), t(k % (kh * kw)), ky(t / kw), kx(t % kw) {}
    void next(size_t kh, size_t kw) {
        ++t;
        if (++kx == kw) {
            kx = 0;
            if (++ky == kh) {
                ky = 0;
                t = 0;
                ++ch;
            }
        }
    }
};

// One panel from blocked input: the 8 channels of a block at one pixel are one load,
// so each block and tap is 8 loads and a transpose into 8 depth slots.
__attribute__((target("avx"))) void packBlockedPanel(const ConvGeometry& g, const int32_t* table,
                                                     const PanelPixels& px, float* o, size_t k0,
                                                     size_t kb) {
    const size_t taps = g.kh * g.kw, HW = g.H * g.W;
    const int64_t H = int64_t(g.H), W = int64_t(g.W);
    // A depth block may begin and end inside a channel, so the end is rounded up. With 9 taps, k0
    // = 20 and kb = 16, depths 20 to 35 touch channels 2 and 3, and chEnd is (36 + 8) / 9 = 4.
    const size_t chFirst = k0 / taps, chEnd = std::min(g.C, (k0 + kb + taps - 1) / taps);
    for (size_t t = 0; t < taps; ++t) {
        const int64_t ky = int64_t(t / g.kw), kx = int64_t(t % g.kw);
        int64_t at[8];  // pixel positions, -1 outside
        for (size_t j = 0; j < 8; ++j) {
            if (j >= px.n) {
                at[j] = -1;
            } else if (table) {
                // The table is laid out as [output pixel][tap] and already holds -1 for padding.
                at[j] = table[(px.first + j) * taps + t];
            } else {
                const int64_t iy = px.oy[j] * int64_t(g.sy) - int64_t(g.pady) + ky;
                const int64_t ix = px.ox[j] * int64_t(g.sx) - int64_t(g.padx) + kx;
                at[j] = iy >= 0 && iy < H && ix >= 0 && ix < W ? iy * W + ix : -1;
            }
        }
        // Commonly the 8 pixels are consecutive and inside: one run of 64 floats per block.
        bool run = true;
        // at[0] must be tested too: -1, 0, 1, ... 6 counts up by one but starts outside the image.
        // A run may continue from one input row into the next, since those pixels are adjacent in
        // memory.
        for (size_t j = 0; j < 8; ++j) run = run && at[j] == at[0] + int64_t(j) && at[0] >= 0;
        // Starts at the block that contains chFirst, because blocked input can only be loaded 8
        // channels at a time.
        for (size_t cb = chFirst / 8 * 8; cb < chEnd; cb += 8) {
            const float* block = g.input + cb * HW;
            __m256 r[8];
            if (run) {
                const float* p = block + 8 * at[0];
#pragma GCC unroll 8
                for (size_t j = 0; j < 8; ++j) r[j] = _mm256_loadu_ps(p + 8 * j);
            } else {
#pragma GCC unroll 8
                for (size_t j = 0; j < 8; ++j)
                    r[j] = at[j] < 0 ? _mm256_setzero_ps() : _mm256_loadu_ps(block + 8 * at[j]);
            }
            // Before this r[j] holds the 8 channels of pixel j; after it r[i] holds channel cb + i
            // at the 8 pixels, which is one depth group of the panel.
            transposeRegisters(r);
            // Channel cb + i goes to depth slot (cb + i) * taps + t, if it lies in this block.
            const size_t k = cb * taps + t;
            // True when the slots of all 8 channels lie in the depth block, so the stores need no
            // test. Neighbouring channels are taps slots apart.
            if (k >= k0 && k + 7 * taps < k0 + kb) {
                float* d = o + 8 * (k - k0);
#pragma GCC unroll 8
                for (size_t i = 0; i < 8; ++i) _mm256_storeu_ps(d + 8 * taps * i, r[i]);
            } else {
#pragma GCC unroll 8
                for (size_t i = 0; i < 8; ++i) {
                    const size_t ki = k + i * taps;
                    // Drops channels that belong to another depth block, and the filler channels
                    // of a last block when C is not a multiple of 8, whose slots lie past the
                    // total depth.
                    if (ki >= k0 && ki < k0 + kb) _mm256_storeu_ps(o + 8 * (ki - k0), r[i]);
                }
            }
        }
    }
}

constexpr size_t kMaxSegmentTaps = 17;  // kernel widths the row segments take
// The widest case, 16 panels and 17 taps, needs (128 + 16 + 7) / 8 * 8 = 144 floats per channel,
// which fits the 152 here. Check this again before raising either limit.
constexpr size_t kSegmentFloats = 8 * kPanelsPerPass + 24;  // 8 k + kw - 1, rounded up to 8

// Consecutive whole panels of one output row from blocked input, stride 1: each
// input row under them is transposed once into 8 channel rows, from which every
// tap of every panel is one copy of 8 values.
__attribute__((target("avx"))) void packBlockedSegment(const ConvGeometry& g, int64_t oy, int64_t ox0,
                                                       size_t panels, float* o, size_t k0, size_t kb) {
    const size_t taps = g.kh * g.kw, HW = g.H * g.W;
    const int64_t H = int64_t(g.H), W = int64_t(g.W);
    // Pixels needed under the segment, rounded up to whole transposes: 2 panels and 3 taps need 18
    // pixels and take 24. Being a multiple of 8, it also keeps every channel row aligned for the
    // aligned stores below.
    const size_t width = (8 * panels + g.kw - 1 + 7) / 8 * 8;
    // Negative when the segment begins in the left padding.
    const int64_t ixStart = ox0 - int64_t(g.padx);
    // Channel rows are packed width floats apart, not kSegmentFloats.
    alignas(32) float rows[8 * kSegmentFloats];  // [channel][pixel]
    const size_t chFirst = k0 / taps, chEnd = std::min(g.C, (k0 + kb + taps - 1) / taps);
    for (size_t cb = chFirst / 8 * 8; cb < chEnd; cb += 8) {
        const float* block = g.input + cb * HW;
        for (size_t ky = 0; ky < g.kh; ++ky) {
            const size_t kLow = cb * taps + ky * g.kw, kHigh = kLow + 7 * taps + g.kw - 1;
            // kLow is the first slot of channel cb in this kernel row and kHigh the last slot of
            // channel cb + 7; a kernel row whose span misses the depth block is skipped before any
            // transpose.
            if (kHigh < k0 || kLow >= k0 + kb) continue;
            const int64_t iy = oy * int64_t(g.sy) - int64_t(g.pady) + int64_t(ky);
            const bool rowInside = iy >= 0 && iy < H;
            if (rowInside) {
                const float* in = block + 8 * iy * W;
                for (size_t x = 0; x < width; x += 8) {
                    const int64_t ix = ixStart + int64_t(x);
                    __m256 r[8];
                    // Groups that touch the left or right padding are loaded pixel by pixel. The
                    // test also covers the extra pixels that rounding up the width added, so
                    // nothing is read past the row.
                    if (ix >= 0 && ix + 8 <= W) {
#pragma GCC unroll 8
                        for (size_t j = 0; j < 8; ++j) r[j] = _mm256_loadu_ps(in + 8 * (ix + int64_t(j)));
                    } else {
                        for (size_t j = 0; j < 8; ++j) {
                            const int64_t at = ix + int64_t(j);
                            r[j] = at >= 0 && at < W ? _mm256_loadu_ps(in + 8 * at) : _mm256_setzero_ps();
                        }
                    }
                    transposeRegisters(r);
#pragma GCC unroll 8
                    for (size_t i = 0; i < 8; ++i) _mm256_store_ps(rows + i * width + x, r[i]);
                }
            }
            // Lets the copy loop skip the per-slot range test when the whole span lies in the
            // depth block.
            const bool whole = kLow >= k0 && kHigh < k0 + kb;
            for (size_t p = 0; p < panels; ++p) {
                float* d = o + p * kb * 8;
                for (size_t kx = 0; kx < g.kw; ++kx) {
                    const size_t k = kLow + kx;
                    for (size_t i = 0; i < 8; ++i) {
                        const size_t ki = k + i * taps;
                        if (!whole && (ki < k0 || ki >= k0 + kb)) continue;
                        // Lane j of panel p at tap kx is pixel 8 * p + kx + j of the transposed
                        // row, so moving one tap shifts the load by one float. For an input row in
                        // the padding, rows was not filled for this ky and must not be read.
                        const __m256 v = rowInside ? _mm256_loadu_ps(rows + i * width + 8 * p + kx) : _mm256_setzero_ps();
                        _mm256_storeu_ps(d + 8 * (ki - k0), v);
                    }
                }
            }
        }
    }
}

// o[j] = p[2 j] for j < 8: stride-2 pixels of one row.
__attribute__((target("avx"))) void evenOf16(const float* p, float* o) {
    const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    // [p0..p3 p8..p11] and [p4..p7 p12..p15]: the even lanes of both, in order.
    const __m256 lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
    // Mask 0x88 takes elements 0 and 2 of each 128-bit half: for p = 0 to 15, lo is 0-3, 8-11 and
    // hi is 4-7, 12-15, giving 0, 2, 4, ... 14. All 16 floats are read, although p[15] is not
    // used.
    _mm256_storeu_ps(o, _mm256_shuffle_ps(lo, hi, 0x88));
}

// One panel of 8 pixels in one output row, horizontal stride 1 or 2, plain input:
// every depth step is a copy of 8 (every other of 16) values of one input row, with
// zeros outside it.
__attribute__((target("avx"))) void packRowPanel(const ConvGeometry& g, const float* input, float* o,
                                                 int64_t iyBase, int64_t ixBase, size_t k0, size_t kb) {
    const int64_t H = int64_t(g.H), W = int64_t(g.W), sx = int64_t(g.sx);
    // The last tap loads 8 * sx floats from ixBase + kw - 1, so that whole load must end within
    // the row. With W = 16, stride 1 and 3 taps, ixBase = 6 passes (6 + 2 + 8 = 16) and 7 does
    // not.
    const bool xInside = ixBase >= 0 && ixBase + int64_t(g.kw) - 1 + 8 * sx <= W;
    const size_t HW = g.H * g.W;
    Tap tap(k0, g.kh, g.kw);
    for (size_t k = 0; k < kb;) {
        // The rest of one kernel row: taps kx .. kw-1 read one input row.
        const size_t n = std::min(g.kw - tap.kx, kb - k);
        const int64_t iy = iyBase + int64_t(tap.ky);
        if (iy < 0 || iy >= H) {
            for (size_t i = 0; i < n; ++i) _mm256_storeu_ps(o + 8 * i, _mm256_setzero_ps());
        } else {
            // The column is already part of this pointer, so near the edges it may only be read at
            // offsets whose column was checked.
            const float* row = input + tap.ch * HW + iy * W + ixBase + int64_t(tap.kx);
            if (xInside) {
                // The next panels read further along the same rows.
                _mm_prefetch(reinterpret_cast<const char*>(row + 32), _MM_HINT_T0);
                if (sx == 1)
                    for (size_t i = 0; i < n; ++i) _mm256_storeu_ps(o + 8 * i, _mm256_loadu_ps(row + i));
                else
                    for (size_t i = 0; i < n; ++i) evenOf16(row + i, o + 8 * i);
            } else if (sx == 2) {
                for (size_t i = 0; i < n; ++i)
                    for (int64_t j = 0; j < 8; ++j) {
                        const int64_t ix = ixBase + int64_t(tap.kx + i) + 2 * j;
                        o[8 * i + size_t(j)] = ix >= 0 && ix < W ? row[int64_t(i) + 2 * j] : 0.f;
                    }
            } else {
                // Lanes lo .. hi-1 lie inside the row; the others read nothing and are zero.
                const __m256 lane = _mm256_setr_ps(0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f);
                for (size_t i = 0; i < n; ++i) {
                    const int64_t ix0 = ixBase + int64_t(tap.kx + i);
                    // With ix0 = -2 and W = 5, lo is 2 and hi is 7, so lanes 2 to 6 are loaded. A
                    // tap wholly outside the row gives an empty range and eight zeros.
                    const int64_t lo = std::min<int64_t>(8, std::max<int64_t>(0, -ix0));
                    const int64_t hi = std::max<int64_t>(0, std::min<int64_t>(8, W - ix0));
                    // The lane numbers are floats because plain AVX has no 256-bit integer
                    // comparison; the all-ones results serve as the load mask.
                    const __m256 inside =
                        _mm256_and_ps(_mm256_cmp_ps(lane, _mm256_set1_ps(float(lo)), _CMP_GE_OQ),
                                      _mm256_cmp_ps(lane, _mm256_set1_ps(float(hi)), _CMP_LT_OQ));
                    _mm256_storeu_ps(o + 8 * i, _mm256_maskload_ps(row + i, _mm256_castps_si256(inside)));
                }
            }
        }
        k += n;
        o += 8 * n;
        tap.kx = 0;
        tap.t = 0;  // only the channel and row matter from here on
        // If the depth block ended inside a kernel row the loop is over, so this step to the next
        // row matters only after a complete one.
        if (++tap.ky == g.kh) {
            tap.ky = 0;
            ++tap.ch;
        }
    }
}

}  // namespace

// Columns number outW * outH and the depth is C * kh * kw, in the order channel, ky, kx that Tap
// walks. A null table is allowed: pack then computes the positions itself.
ConvImage::ConvImage(const ConvGeometry& g, const int32_t* table)
    : MatrixBase(g.outW * g.outH, g.C * g.kh * g.kw), g_(g), table_(table) {}

// First value of a channel. In blocked input channel 10 is lane 2 of block 1 and its pixels are 8
// floats apart, so pack multiplies pixel positions by step().
const float* ConvImage::plane(size_t channel) const {
    const size_t HW = g_.H * g_.W;
    return g_.blockedInput ? g_.input + (channel / 8) * HW * 8 + channel % 8 : g_.input + channel * HW;
}

// Writes panels into the caller's buffer and leaves the pointer itself alone. It changes no
// member, so disjoint ranges can be packed at the same time into separate buffers.
void ConvImage::pack(float** destination, size_t first, size_t end, size_t k0, size_t kb) const {
    const size_t s = step();
    const int64_t H = int64_t(g_.H), W = int64_t(g_.W);
    const int64_t sy = int64_t(g_.sy), sx = int64_t(g_.sx), pady = int64_t(g_.pady), padx = int64_t(g_.padx);
    const size_t taps = g_.kh * g_.kw;
    PanelPixels panels[kPanelsPerPass];
    for (size_t pass = first; pass < end; pass += 8 * kPanelsPerPass) {
        // Rounded up so that a short last panel counts: 20 remaining pixels make 3 panels.
        const size_t np = std::min(kPanelsPerPass, (end - pass + 7) / 8);
        for (size_t q = 0; q < np; ++q) panels[q] = panelPixels(pass + 8 * q, end, g_.outW);
        // Each earlier pixel accounts for kb floats, so panel q of this pass starts q * kb * 8
        // floats further on.
        float* base = *destination + (pass - first) * kb;
        if (s == 8) {
            for (size_t q = 0; q < np;) {
                const PanelPixels& px = panels[q];
                const bool whole = px.oneRow && px.n == 8;
                size_t e = q + 1;
                // Joins neighbouring whole panels of one output row so that their shared input is
                // transposed once. With outW = 20 and first = 0, pixels 0-15 form one segment,
                // 16-23 straddle two rows and go to packBlockedPanel, and 24-39 form the next
                // segment.
                if (whole && sx == 1 && g_.kw <= kMaxSegmentTaps) {
                    while (e < np && panels[e].oneRow && panels[e].n == 8 && panels[e].oy[0] == px.oy[0]) ++e;
                    packBlockedSegment(g_, px.oy[0], px.ox[0], e - q, base + q * kb * 8, k0, kb);
                } else {
                    packBlockedPanel(g_, table_, px, base + q * kb * 8, k0, kb);
                }
                q = e;
            }
            continue;
        }
        const bool rowPanels = s == 1 && (sx == 1 || sx == 2);
        if (rowPanels) {
            // Whole row panels go one by one, each written front to back.
            bool all = true;
            for (size_t q = 0; q < np; ++q) {
                const PanelPixels& px = panels[q];
                if (!(px.oneRow && px.n == 8)) {
                    // Short or straddling panels are left to the general loop below, which in turn
                    // skips the ones packed here.
                    all = false;
                    continue;
                }
                packRowPanel(g_, g_.input, base + q * kb * 8, px.oy[0] * sy - pady, px.ox[0] * sx - padx, k0, kb);
            }
            if (all) continue;
        }
        Tap tap(k0, g_.kh, g_.kw);
        // Depth is the outer loop, so all panels of the pass read the same input plane before the
        // next one is touched.
        for (size_t k = 0; k < kb; ++k, tap.next(g_.kh, g_.kw)) {
            const float* in = plane(tap.ch);
            for (size_t q = 0; q < np; ++q) {
                const PanelPixels& px = panels[q];
                if (rowPanels && px.oneRow && px.n == 8) continue;  // packed above
                float* o = base + q * kb * 8 + 8 * k;
                if (px.oneRow) {
                    const int64_t iy = px.oy[0] * sy - pady + int64_t(tap.ky);
                    if (iy < 0 || iy >= H) {
                        std::memset(o, 0, 8 * sizeof(float));
                        continue;
                    }
                    const float* row = in + iy * W * int64_t(s);
                    const int64_t ix0 = px.ox[0] * sx - padx + int64_t(tap.kx);
                    if (s == 1 && sx == 1) {
                        // Contiguous run: copy the part inside the row, zero the rest.
                        const int64_t lo = std::max<int64_t>(0, -ix0);
                        // Capped at n as well as at the row end, so lanes past the last real pixel
                        // stay zero.
                        const int64_t hi = std::min<int64_t>(int64_t(px.n), W - ix0);
                        if (lo == 0 && hi == 8) {
                            std::memcpy(o, row + ix0, 8 * sizeof(float));
                            continue;
                        }
                        std::memset(o, 0, 8 * sizeof(float));
                        // The range can be empty: ix0 = -3 with n = 2 gives lo = 3 and hi = 2, and
                        // the unsigned difference would otherwise be a huge length.
                        if (hi > lo) std::memcpy(o + lo, row + ix0 + lo, size_t(hi - lo) * sizeof(float));
                        continue;
                    }
                    for (size_t j = 0; j < 8; ++j) {
                        const int64_t ix = ix0 + int64_t(j) * sx;
                        o[j] = (j < px.n && ix >= 0 && ix < W) ? row[ix * int64_t(s)] : 0.f;
                    }
                } else if (table_) {
                    // Entry of the panel's first pixel at this tap; the same tap of the next pixel
                    // lies taps entries on.
                    const int32_t* pos = table_ + px.first * taps + tap.t;
                    for (size_t j = 0; j < 8; ++j) {
                        const int32_t at = j < px.n ? pos[j * taps] : -1;
                        o[j] = at < 0 ? 0.f : in[size_t(at) * s];
                    }
                } else {
                    // Without a table each lane works out its own row and column, since the
                    // panel's pixels come from two or more output rows.
                    for (size_t j = 0; j < 8; ++j) {
                        const int64_t iy = px.oy[j] * sy - pady + int64_t(tap.ky);
                        const int64_t ix = px.ox[j] * sx - padx + int64_t(tap.kx);
                        o[j] = (j < px.n && iy >= 0 && iy < H && ix >= 0 && ix < W)
                                   ? in[(iy * W + ix) * int64_t(s)]
                                   : 0.f;
                    }
                }
            }
        }
    }
}

// The answer affects only how pack finds positions, not the values it packs. For example, a
// same-mode 3 x 3 kernel at stride 1 with outW = 20 does without a table, while a 5 x 5 one with
// padding 2 asks for it.
bool convNeedsOffsetTable(const ConvGeometry& g, bool valid) {
    // Panels that start at a multiple of 8 then never straddle two output rows.
    if (g.outW % 8 == 0) return false;
    if (g.H * g.W >= (size_t(1) << 31)) return false;  // positions would not fit int32
    const bool k3 = g.kh == 3 && g.kw == 3, k4 = g.kh == 4 && g.kw == 4;
    const bool s1 = g.sy == 1 && g.sx == 1, s2 = g.sy == 2 && g.sx == 2;
    const bool noPad = g.pady == 0 && g.padx == 0, pad1 = g.pady == 1 && g.padx == 1;
    if (!valid && k3 && (s1 || s2)) return false;
    if (!valid && k4 && s2 && g.outW % 4 == 0) return false;
    if (valid && k3 && s1 && noPad && g.outW >= 6) return false;
    if (valid && s1 && noPad && g.outW >= 6 && g.blockedInput) return false;
    if (!valid && s1 && pad1 && g.outW >= 6 && g.blockedInput) return false;
    return true;
}

// The table must have room for outH * outW * taps entries, ordered [oy][ox][ky][kx]; pack uses the
// same order.
void buildOffsetTable(const ConvGeometry& g, int32_t* table) {
    // Row by row on the pool: the networks build many large tables per image. Each kernel
    // row is a run of -1, consecutive positions, -1.
    const size_t taps = g.kh * g.kw;
    const int64_t H = int64_t(g.H), W = int64_t(g.W), kw = int64_t(g.kw);
    auto rows = [&](size_t begin, size_t end) {
        for (size_t oy = begin; oy < end; ++oy) {
            // Each output row has its own slice, so ranges of rows can be filled concurrently.
            int32_t* out = table + oy * g.outW * taps;
            for (size_t ox = 0; ox < g.outW; ++ox) {
                const int64_t ix0 = int64_t(ox * g.sx) - int64_t(g.padx);
                // Taps first to last - 1 lie inside the input row. With padx = 1 and 3 taps,
                // output column 0 has ix0 = -1 and first = 1, so tap 0 is padding. The clamps keep
                // 0 <= first <= last <= kw even when the kernel row misses the image.
                const int64_t first = std::min(std::max(-ix0, int64_t(0)), kw);
                const int64_t last = std::max(std::min(W - ix0, kw), first);
                for (size_t ky = 0; ky < g.kh; ++ky, out += g.kw) {
                    const int64_t iy = int64_t(oy * g.sy) - int64_t(g.pady) + int64_t(ky);
                    if (iy < 0 || iy >= H) {
                        std::fill(out, out + g.kw, -1);
                        continue;
                    }
                    // Position of tap 0, which may itself lie outside the row: for iy = 0 and ix0
                    // = -1 it is -1, and tap 1 then gets position 0.
                    const int32_t start = int32_t(iy * W + ix0);
                    std::fill(out, out + first, -1);
                    for (int64_t kx = first; kx < last; ++kx) out[kx] = start + int32_t(kx);
                    std::fill(out + last, out + g.kw, -1);
                }
            }
        }
    };
    // The byte count lets small tables be filled on the calling thread. The lambda captures locals
    // by reference, which holds because forRanges returns only after all ranges are done.
    forRanges(g.outH, g.outH * g.outW * taps * sizeof(int32_t), rows);
}

}  // namespace velkora
