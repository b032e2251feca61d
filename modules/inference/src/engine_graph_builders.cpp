/*
 * Lays out the weight records of the engine's graphs by calling a NetworkBuilder once per layer or
 * block and passing each returned shape on to the next call. The builder appends records in call
 * order, so the order of calls is the layer numbering and must match the order in which a graph
 * runs its layers. Input sizes of the form 2 * w + 2 stand for a doubled image with a one-pixel
 * border, which the bordered block takes off again.
 */
#include "velkora/inference/engine_graph_builders.h"

#include <algorithm>

namespace velkora {

void buildTwoResolution(NetworkBuilder& b, TwoResolutionShape shape, const TwoResolutionChannels& ch) {
    const int C = ch.branch;
    const EngineShape P{3, 512, 512}, Q{3, 256, 256};
    // Channels of the full-size branch, which the last refinement block reads again beside the
    // doubled coarse planes.
    const int E = shape == TwoResolutionShape::Head ? 12 : 16;
    EngineShape skip0, G, F1, F0;
    if (shape == TwoResolutionShape::Removal) {
        skip0 = b.block(Q, C);
        G = b.block(skip0, C, 2);
        F0 = b.block(P, E);
        F1 = b.block(b.block(F0, C, 2), C, 2);
    } else {
        // Both orders fill layers 0 to 14, so the merging convolution is layer 15 for every shape.
        F0 = b.block(P, E);
        F1 = b.block(b.block(F0, C, 2), C, 2);
        skip0 = b.block(Q, C);
        G = b.block(skip0, C, 2);
    }
    EngineShape M = b.conv({G.c + F1.c, G.w, G.h}, C, 3, 1, false);  // layer 15
    EngineShape skips[6] = {skip0, M};
    EngineShape x = M;
    for (int i = 0; i < 5; ++i) {
        x = b.block(x, C, 2);
        // The fifth result, 4 x 4, is the bottleneck and no skip. The skips kept run 256, 128, 64,
        // 32, 16 and 8 pixels wide, and the decoder takes them in reverse.
        if (i < 4) skips[i + 2] = x;
    }
    x = b.block({x.c, x.w + 2, x.h + 2}, C, 1, true);  // layer 31
    for (int k = 0; k < 6; ++k) {
        const EngineShape& s = skips[5 - k];
        x = b.block({x.c + s.c, 2 * x.w + 2, 2 * x.h + 2}, C, 1, true);
    }
    const int planes = shape == TwoResolutionShape::Head ? 7 : 3;
    const EngineShape R = b.outputPair(x, ch.coarse, uint32_t(ch.coarse));  // layers 52, 53
    if (shape == TwoResolutionShape::Removal) {
        const EngineShape half = b.conv({x.c + R.c, x.w, x.h}, C, 3, 1, false);  // layer 54
        const EngineShape full = b.block({half.c + E, 2 * half.w + 2, 2 * half.h + 2}, ch.refine, 1, true);
        b.outputPair(full, planes);
    } else {
        const EngineShape full = b.block({x.c + R.c + E, 2 * x.w + 2, 2 * x.h + 2}, ch.refine, 1, true);
        b.outputPair(full, planes);
    }
}

void buildSevenLevel(NetworkBuilder& b, SevenLevelShape shape, int C) {
    const bool padded = shape != SevenLevelShape::Cloth;
    auto border = [](EngineShape s) { return EngineShape{s.c, s.w + 2, s.h + 2}; };
    EngineShape x{3, 256, 256};
    x = padded ? b.block(border(x), C, 1, true) : b.block(x, C);
    // Skip 0 carries zeros up to layer 3's input with channels rounded up to 8;
    // the decoder reads them as whole planes.
    const int in3 = padded ? (x.w + 2) * (x.h + 2) : x.w * x.h;
    // With C = 64 and a border, 64 * 258 * 258 values fill 65 whole planes of 256 x 256, so the
    // decoder's last block must declare 65 skip channels, not 64. With C = 8 the division still
    // gives 8.
    EngineShape skips[6] = {{std::max(x.c, (x.c + 7) / 8 * 8 * in3 / (x.w * x.h)), x.w, x.h}};
    for (int level = 0; level < 6; ++level) {
        x = padded ? b.block(border(x), C, 2, true) : b.block(x, C, 2);
        if (level < 5) skips[level + 1] = x;
    }
    x = b.block(border(x), C, 1, true);
    for (int k = 0; k < 6; ++k) {
        const EngineShape& s = skips[5 - k];
        x = b.block({x.c + s.c, 2 * x.w + 2, 2 * x.h + 2}, C, 1, true);
    }
    b.outputPair(x, shape == SevenLevelShape::Relighting ? 3 : 1);
}

void buildClassifier(NetworkBuilder& b, int inC, int C) {
    EngineShape x{inC, 256, 256};
    for (int i = 0; i < 8; ++i) x = b.conv(x, C, 3, 2, false);
    // Eight halvings bring 256 down to 1, so this layer reads just C values.
    b.innerProduct(x.c * x.w * x.h, 4);
    b.innerProduct(4, 1);
}

void buildBodyShapeNetwork(NetworkBuilder& b, int C, int values, int side) {
    EngineShape x{3, side, side};
    for (int i = 0; i < 7; ++i) x = b.conv(x, C, 3, 2, false);
    const int F = x.c * x.w * x.h;
    b.innerProduct(F + 1, 8);
    b.innerProduct(8, 8);
    b.innerProduct(8, 8);
    b.innerProduct(8, values);  // A
    b.innerProduct(3, 8);
    b.innerProduct(8, 8);
    b.innerProduct(8, 4);  // B
    // The width is the image features plus the outputs of A and B: with the defaults F = 4 * 2 * 2
    // = 16, so 16 + 10 + 4 = 30.
    b.innerProduct(F + values + 4, 8);
    b.innerProduct(8, 8);
    b.innerProduct(8, 8);
    b.innerProduct(8, values);  // C
}

}  // namespace velkora
