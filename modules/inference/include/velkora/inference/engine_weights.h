#pragma once
// Engine weight files: little-endian 120-byte layer records, each followed by its
// weights and outChannels float32 biases, up to the end of the stream.

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

#include "velkora/inference/engine_layer.h"

namespace velkora {

// Appends one layer per record of the stream, packing convolution weights into
// chunks. Every count and size is checked in 64-bit arithmetic; an unknown format,
// a kernel smaller than 1 x 1, negative dimensions, zero input or output channels,
// groups that do not divide the input channels, a size that overflows or a
// truncated record fail a check. Leaves the stream at its end.
void readEngineWeights(std::istream& in, EngineNetwork& network);

// Chunk width of packed convolution weights; fails a check for a kernel smaller
// than 1 x 1 or a width that overflows.
int64_t engineChunkWidth(int64_t kernelHeight, int64_t kernelWidth, int64_t inChannels,
                         int32_t groups);

// One record as it is stored: weights row-major, outChannels rows of
// inChannels x inHeight x inWidth values (inner product) or of
// kernelHeight x kernelWidth x inChannels values (convolution), in the element
// type of the format.
struct EngineWeightRecord : EngineLayerHeader {
    std::vector<uint8_t> weights;
    std::vector<float> biases;

    void setFloatWeights(const std::vector<float>& values);
    void setCodes8(const std::vector<uint8_t>& codes);
    void setCodes16(const std::vector<uint16_t>& codes);
};

// Bytes of the weights a record stores; fails a check on overflow or a bad format.
uint64_t engineRecordWeightBytes(const EngineLayerHeader& header);

// Writes the records in the layout readEngineWeights reads; fails a check when a
// record's weights or biases do not match its header.
void writeEngineWeights(std::ostream& out, const std::vector<EngineWeightRecord>& records);

}  // namespace velkora
