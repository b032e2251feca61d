/*
 * Reads and writes networks as back-to-back records, each a fixed 120-byte header followed by the
 * weights and the biases. On reading, a header is parsed and validated, its sizes are computed
 * with overflow checks and held against the bytes left, and only then is storage allocated.
 * Convolution weights are repacked on the way in, from plain rows to chunks of columns with 8 rows
 * interleaved, while inner products keep the stored order. Writing applies the same validation and
 * stores plain rows, so the packed layout exists only in memory.
 */
#include "velkora/inference/engine_weights.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include "engine_kernels.h"
#include "velkora/core/check.h"

namespace velkora {
namespace {

constexpr size_t kHeaderBytes = 80;
constexpr size_t kRecordBytes = 120;

// The sizes come from file headers. A wrapped product could look small enough to pass the check
// against the stream and then lead to a buffer that is too short.
uint64_t checkedMul(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    VK_CHECK(!__builtin_mul_overflow(a, b, &r)) << "layer size overflows";
    return r;
}

uint64_t checkedAdd(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    VK_CHECK(!__builtin_add_overflow(a, b, &r)) << "layer size overflows";
    return r;
}

template <typename T>
T field(const char* record, size_t offset) {
    T v;
    // Copying the bytes avoids a misaligned or wrongly typed read through the char buffer. The
    // bytes are taken in the machine's own order.
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

template <typename T>
void putField(char* record, size_t offset, T v) {
    // The argument's type decides how many bytes are written, so changing the type of a header
    // member changes the file layout, and parseHeader must read the same width.
    std::memcpy(record + offset, &v, sizeof v);
}

EngineLayerHeader parseHeader(const char* r) {
    EngineLayerHeader h;
    h.kernelHeight = field<int64_t>(r, 0);
    h.kernelWidth = field<int64_t>(r, 8);
    h.strideX = field<int64_t>(r, 16);
    h.strideY = field<int64_t>(r, 24);
    h.padX = field<int64_t>(r, 48);
    h.padY = field<int64_t>(r, 56);
    h.extraChannels = field<uint32_t>(r, 64);
    h.groups = field<int32_t>(r, 72);
    h.inWidth = field<int32_t>(r, 84);
    h.inHeight = field<int32_t>(r, 88);
    h.inChannels = field<int32_t>(r, 92);
    h.outChannels = field<int32_t>(r, 96);
    h.outWidth = field<int32_t>(r, 100);
    h.outHeight = field<int32_t>(r, 104);
    h.weightFormat = field<int32_t>(r, 108);
    h.quantMin = field<float>(r, 112);
    h.quantMax = field<float>(r, 116);
    return h;
}

// Any format other than the first two counts as 2 bytes, so the format has to pass validate before
// this result means anything.
uint64_t elementBytes(int32_t format) { return format == kWeightsFloat32 ? 4 : format == kWeightsUint8 ? 1 : 2; }

// Checks what the record says before anything is sized from it.
void validate(const EngineLayerHeader& h, size_t index) {
    VK_CHECK(h.weightFormat >= kWeightsFloat32 && h.weightFormat <= kWeightsUint16)
        << "layer " << index << ": unknown weight format " << h.weightFormat;
    VK_CHECK(h.inWidth >= 0 && h.inHeight >= 0 && h.inChannels >= 0 && h.outChannels >= 0 &&
             h.outWidth >= 0 && h.outHeight >= 0)
        << "layer " << index << ": negative dimension";
    // Zero channels make every size product 0, which would hide an absurd kernel.
    VK_CHECK(h.inChannels > 0 && h.outChannels > 0)
        << "layer " << index << ": " << h.inChannels << " input and " << h.outChannels << " output channels";
    // An inner product leaves here because its kernel height need not be positive: NetworkBuilder
    // writes -1. Its strides and padding go unchecked.
    if (h.isInnerProduct()) {
        VK_CHECK_LE(h.groups, 1) << "layer " << index << ": an inner product has no groups";
        return;
    }
    VK_CHECK(h.kernelHeight >= 1 && h.kernelWidth >= 1)
        << "layer " << index << ": kernel " << h.kernelHeight << " x " << h.kernelWidth;
    VK_CHECK(h.strideX >= 1 && h.strideY >= 1) << "layer " << index << ": stride below 1";
    VK_CHECK(h.padX >= 0 && h.padY >= 0) << "layer " << index << ": negative padding";
    // A group count of 1 or less means ungrouped, here as in engineChunkWidth. With 4 groups, 64
    // input channels pass and 30 do not.
    if (h.groups > 1)
        VK_CHECK_EQ(h.inChannels % h.groups, 0)
            << "layer " << index << ": " << h.groups << " groups do not divide the input channels";
}

// Counts the full input depth even for a grouped kernel, so a stored row is as long as in an
// ungrouped one. The casts to unsigned rely on validate having refused negative values.
uint64_t kernelDepth(const EngineLayerHeader& h) {
    return checkedMul(checkedMul(uint64_t(h.kernelHeight), uint64_t(h.kernelWidth)), uint64_t(h.inChannels));
}

uint64_t rowLength(const EngineLayerHeader& h) {
    // Each output of an inner product has a weight for every input value: 512 channels of 7 x 7
    // make rows of 25088.
    if (h.isInnerProduct())
        return checkedMul(checkedMul(uint64_t(h.inChannels), uint64_t(h.inHeight)), uint64_t(h.inWidth));
    return kernelDepth(h);
}

// Bytes left in the stream, or the largest value when it cannot seek.
uint64_t bytesLeft(std::istream& in) {
    const auto here = in.tellg();
    if (here < 0) return std::numeric_limits<uint64_t>::max();
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    in.seekg(here);
    return end >= here ? uint64_t(end - here) : 0;
}

void readExactly(std::istream& in, void* destination, uint64_t bytes, size_t index, const char* what) {
    // A short read is noticed by its byte count, not by the stream state, so the message can name
    // the layer and the part that was cut off. A request for 0 bytes passes.
    in.read(static_cast<char*>(destination), static_cast<std::streamsize>(bytes));
    VK_CHECK_EQ(uint64_t(in.gcount()), bytes) << "layer " << index << ": truncated " << what;
}

// Reads outChannels rows of K codes 8 rows at a time into the chunked layout.
template <typename T>
void readChunkedCodes(std::istream& in, EngineLayer& l, uint64_t K, uint64_t O8, uint64_t L, size_t index) {
    // Only 8 rows are held unpacked at a time, so the extra memory depends on the row length and
    // not on the number of outputs.
    std::vector<T> rows(checkedMul(8, K));
    T* packed = reinterpret_cast<T*>(l.weights.data());
    const uint64_t Cout = uint64_t(l.outChannels);
    for (uint64_t first = 0; first < Cout; first += 8) {
        const uint64_t n = std::min<uint64_t>(8, Cout - first);
        // The last group may have fewer than 8 rows. With 12 outputs the second group reads 4, and
        // without the fill its other 4 lanes would repeat codes from the first group.
        std::fill(rows.begin(), rows.end(), T(0));
        readExactly(in, rows.data(), n * K * sizeof(T), index, "weights");
        for (uint64_t s = 0; s < K; s += L) {
            const uint64_t Ls = std::min(L, K - s);
            // Whole chunks before this one take s * O8 elements, and earlier row groups within it
            // take first * Ls. With O8 = 16, K = 10 and L = 4, row 9 and column 9 lie in the last
            // chunk (s = 8, Ls = 2) at 8 * 16 + 8 * 2 + 1 * 8 + 1 = 153 of 160.
            T* chunk = packed + s * O8 + first * Ls;
            for (uint64_t k = 0; k < Ls; ++k)
                for (uint64_t j = 0; j < 8; ++j) chunk[k * 8 + j] = rows[j * K + s + k];
        }
    }
}

// Reads the same zero-filled groups of 8 rows as readChunkedCodes, but leaves the placing to the
// shared kernel, which gets the group's first row and the full layout sizes.
void readFloatRows(std::istream& in, EngineLayer& l, uint64_t K, uint64_t O8, uint64_t L, size_t index) {
    std::vector<float> rows(checkedMul(8, K));
    float* packed = reinterpret_cast<float*>(l.weights.data());
    const uint64_t Cout = uint64_t(l.outChannels);
    for (uint64_t first = 0; first < Cout; first += 8) {
        const uint64_t n = std::min<uint64_t>(8, Cout - first);
        std::fill(rows.begin(), rows.end(), 0.f);
        readExactly(in, rows.data(), n * K * sizeof(float), index, "weights");
        kernels::packWeightRows8(rows.data(), packed, first, O8, K, L, 8);
    }
}

}  // namespace

int64_t engineChunkWidth(int64_t kernelHeight, int64_t kernelWidth, int64_t inChannels, int32_t groups) {
    VK_CHECK(kernelHeight >= 1 && kernelWidth >= 1) << "kernel " << kernelHeight << " x " << kernelWidth;
    const uint64_t area = checkedMul(uint64_t(kernelHeight), uint64_t(kernelWidth));
    uint64_t c = 0;
    if (groups <= 1) {
        const uint64_t t = checkedMul(8, area);
        // This is the smallest multiple of 8 * area above 255. A 3 x 3 kernel has t = 72 and 255 %
        // 72 = 39, so c = 72 - 39 + 255 = 288; a 1 x 1 kernel gives 256.
        c = checkedAdd(t - 255 % t, 255);
    } else {
        VK_CHECK_GT(inChannels, 0) << "grouped kernel without input channels";
        // One group's depth, halved while it is 512 or more. Halving only multiples of 16 keeps
        // the result a multiple of 8: a 3 x 3 kernel with 128 channels per group goes from 1152 to
        // 576 to 288.
        c = checkedMul(area, uint64_t(inChannels / groups));
        while (c >= 512 && c % 16 == 0) c /= 2;
    }
    VK_CHECK_LE(c, uint64_t(std::numeric_limits<int64_t>::max())) << "layer size overflows";
    return int64_t(c);
}

uint64_t engineRecordWeightBytes(const EngineLayerHeader& h) {
    // The record's place is not known here, so a failure names layer 0. The result is the size in
    // the file, without the padding to 8 rows: 64 float outputs of 3 x 3 x 32 take 4 * 64 * 288 =
    // 73728 bytes.
    validate(h, 0);
    return checkedMul(checkedMul(elementBytes(h.weightFormat), uint64_t(h.outChannels)), rowLength(h));
}

namespace {

void readRecords(std::istream& in, EngineNetwork& network, uint64_t left) {
    char record[kRecordBytes];
    for (;;) {
        const size_t index = network.size();
        in.read(record, kHeaderBytes);
        // The stream may end only between records; a partial header fails the next check.
        if (in.gcount() == 0) break;
        VK_CHECK_EQ(uint64_t(in.gcount()), kHeaderBytes) << "layer " << index << ": truncated record header";
        readExactly(in, record + kHeaderBytes, kRecordBytes - kHeaderBytes, index, "record header");
        const EngineLayerHeader header = parseHeader(record);
        validate(header, index);

        const uint64_t s = elementBytes(header.weightFormat), Cout = uint64_t(header.outChannels);
        const uint64_t n = rowLength(header);
        const uint64_t stored = checkedMul(checkedMul(s, Cout), n);
        const uint64_t recordBytes = checkedAdd(checkedAdd(kRecordBytes, stored), checkedMul(4, Cout));
        // Nothing is allocated for a record the stream cannot hold.
        VK_CHECK_LE(recordBytes, left) << "layer " << index << ": truncated record";
        if (left != std::numeric_limits<uint64_t>::max()) left -= recordBytes;

        EngineLayer layer;
        static_cast<EngineLayerHeader&>(layer) = header;
        if (header.isInnerProduct()) {
            layer.chunkWidth = 0;
            layer.weights.allocate(stored);
            readExactly(in, layer.weights.data(), stored, index, "weights");
        } else {
            layer.chunkWidth = engineChunkWidth(header.kernelHeight, header.kernelWidth,
                                                header.inChannels, header.groups);
            // Rows are padded to a multiple of 8, so 12 outputs take the space of 16. L is the
            // loop step in readChunkedCodes and must not be 0, or that loop would never advance.
            const uint64_t O8 = (Cout + 7) / 8 * 8, L = uint64_t(std::max<int64_t>(layer.chunkWidth, 1));
            layer.weights.allocate(checkedMul(checkedMul(s, O8), n));
            if (header.weightFormat == kWeightsFloat32)
                readFloatRows(in, layer, n, O8, L, index);
            else if (header.weightFormat == kWeightsUint8)
                readChunkedCodes<uint8_t>(in, layer, n, O8, L, index);
            else
                readChunkedCodes<uint16_t>(in, layer, n, O8, L, index);
        }
        // Biases are not padded: there is one for each real output.
        layer.biases.resize(Cout);
        readExactly(in, layer.biases.data(), 4 * Cout, index, "biases");
        // Layers are added as they are read, so when a later record fails, the earlier ones stay
        // in the caller's network.
        network.push_back(std::move(layer));
    }
}

}  // namespace

void readEngineWeights(std::istream& in, EngineNetwork& network) {
    const uint64_t left = bytesLeft(in);
    if (left != std::numeric_limits<uint64_t>::max()) return readRecords(in, network, left);
    // Without a known end no record size can be checked, so read the rest first.
    std::stringstream copy;
    copy << in.rdbuf();
    // Inserting from an empty buffer sets the fail bit on copy, and tellg would then return -1 as
    // if the position were unknown.
    copy.clear();
    readRecords(copy, network, bytesLeft(copy));
}

// Values are expected row by row, one row per output. Format and bytes are set together because
// the writer checks the byte count against the format.
void EngineWeightRecord::setFloatWeights(const std::vector<float>& values) {
    weightFormat = kWeightsFloat32;
    weights.resize(values.size() * sizeof(float));
    std::memcpy(weights.data(), values.data(), weights.size());
}

void EngineWeightRecord::setCodes8(const std::vector<uint8_t>& codes) {
    weightFormat = kWeightsUint8;
    weights = codes;
}

void EngineWeightRecord::setCodes16(const std::vector<uint16_t>& codes) {
    weightFormat = kWeightsUint16;
    weights.resize(codes.size() * sizeof(uint16_t));
    std::memcpy(weights.data(), codes.data(), weights.size());
}

void writeEngineWeights(std::ostream& out, const std::vector<EngineWeightRecord>& records) {
    for (size_t i = 0; i < records.size(); ++i) {
        const EngineWeightRecord& r = records[i];
        validate(r, i);
        VK_CHECK_EQ(uint64_t(r.weights.size()), engineRecordWeightBytes(r)) << "weights of record " << i;
        VK_CHECK_EQ(uint64_t(r.biases.size()), uint64_t(r.outChannels)) << "biases of record " << i;
        // Zeroed because the fields leave gaps, such as bytes 32 to 47, which would otherwise
        // carry stack contents into the file.
        char record[kRecordBytes] = {};
        putField(record, 0, r.kernelHeight);
        putField(record, 8, r.kernelWidth);
        putField(record, 16, r.strideX);
        putField(record, 24, r.strideY);
        putField(record, 48, r.padX);
        putField(record, 56, r.padY);
        putField(record, 64, r.extraChannels);
        putField(record, 72, r.groups);
        putField(record, 84, r.inWidth);
        putField(record, 88, r.inHeight);
        putField(record, 92, r.inChannels);
        putField(record, 96, r.outChannels);
        putField(record, 100, r.outWidth);
        putField(record, 104, r.outHeight);
        putField(record, 108, r.weightFormat);
        putField(record, 112, r.quantMin);
        putField(record, 116, r.quantMax);
        out.write(record, kRecordBytes);
        out.write(reinterpret_cast<const char*>(r.weights.data()), std::streamsize(r.weights.size()));
        out.write(reinterpret_cast<const char*>(r.biases.data()), std::streamsize(4 * r.biases.size()));
    }
    // A failed write leaves its error bit set, so one check after the loop covers all the records.
    VK_CHECK(out.good()) << "writing the weight file failed";
}

}  // namespace velkora
