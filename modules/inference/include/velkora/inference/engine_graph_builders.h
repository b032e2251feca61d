#pragma once
// Weight files in the layer shapes of the engine's graphs, at the spatial sizes the
// graphs fix. Channel counts are parameters: small ones keep tests fast, the
// full-size ones match production networks for benchmarks.

#include "velkora/inference/engine_network_builder.h"

namespace velkora {

enum class TwoResolutionShape { Removal, Smile, Head };

struct TwoResolutionChannels {
    int branch = 8;  // blocks and encoder-decoder levels
    int coarse = 3;  // planes of the coarse output R
    int refine = 8;  // refinement block
};

// Production channel counts.
inline constexpr TwoResolutionChannels kFullSizeTwoResolutionChannels{64, 12, 32};
inline constexpr int kFullSizeSevenLevelChannels = 64;

// 60 layers (removal) or 59 (smile, head) for a 512 x 512 face.
void buildTwoResolution(NetworkBuilder& b, TwoResolutionShape shape, const TwoResolutionChannels& ch = {});

enum class SevenLevelShape { Relighting, Cloth, Hair };

// 44 layers for a 256 x 256 image; the last layer (43) writes the output planes.
void buildSevenLevel(NetworkBuilder& b, SevenLevelShape shape, int C = 8);

// 10 layers: eight stride-2 convolutions from inC x 256 x 256 to 1 x 1, two inner
// products; layer 9's bias is the score of zero weights.
void buildClassifier(NetworkBuilder& b, int inC, int C = 4);

// 18 layers: seven stride-2 convolutions of a side x side image to F, then the three
// dense stacks (A: layers 7-10, B: 11-13, C: 14-17) of `values`, 4 and `values` outputs.
void buildBodyShapeNetwork(NetworkBuilder& b, int C = 4, int values = 10, int side = 256);

}  // namespace velkora
