/*
 * Checks the weight file format from both ends: records are written to a byte string, read back as
 * layers, and compared with the packed layout the convolution kernels use. Weights carry values
 * derived from their index, so a misplaced element shows up as a wrong number. Broken inputs are
 * made by overwriting single header fields or cutting a well-formed record short, and each must be
 * refused with a message that names the problem. Streams that cannot seek are covered too, since
 * the reader cannot ask them for their length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "engine_fixtures.h"
#include "velkora/core/check.h"
#include "velkora/inference/engine_weights.h"

namespace velkora {
namespace {

using testing::readNetwork;

EngineWeightRecord convRecord(int k, int inC, int outC, int groups = 0, int format = kWeightsFloat32) {
    EngineWeightRecord r;
    r.kernelHeight = r.kernelWidth = k;
    r.strideX = r.strideY = 1;
    r.groups = groups;
    r.inWidth = r.inHeight = 4;
    r.inChannels = inC;
    r.outChannels = outC;
    r.outWidth = r.outHeight = 4 - k + 1;
    // One row per output channel, each with k * k * inC columns.
    const size_t n = size_t(outC) * k * k * inC;
    if (format == kWeightsFloat32) {
        std::vector<float> w(n);
        // Starting at 1 keeps real float weights apart from the zeros used as padding.
        for (size_t i = 0; i < n; ++i) w[i] = float(i + 1);
        r.setFloatWeights(w);
    } else if (format == kWeightsUint8) {
        std::vector<uint8_t> w(n);
        // The codes wrap at 256, but as 7 is odd, 256 neighbouring elements still have different
        // codes.
        for (size_t i = 0; i < n; ++i) w[i] = uint8_t(i * 7 + 1);
        r.setCodes8(w);
    } else {
        std::vector<uint16_t> w(n);
        // 977 is odd, so the codes stay distinct over 65536 elements even though they wrap.
        for (size_t i = 0; i < n; ++i) w[i] = uint16_t(i * 977 + 1);
        r.setCodes16(w);
    }
    r.quantMin = -1.f, r.quantMax = 1.f;
    r.biases.assign(size_t(outC), 0.5f);
    return r;
}

std::string bytesOf(const std::vector<EngineWeightRecord>& records) {
    std::ostringstream out;
    writeEngineWeights(out, records);
    return out.str();
}

TEST(EngineWeights, ChunkWidths) {
    struct Case {
        int k, inC, groups;
        // The first four widths are the smallest multiple of 8 * k * k that reaches 256: kernel 3
        // gives 4 * 72 = 288, kernel 5 gives 2 * 200 = 400. The last case is 3 * 3 * 64 / 4 = 144
        // and needs no halving.
        int64_t width;
    } cases[] = {
        {3, 16, 1, 288}, {1, 16, 0, 256}, {4, 16, 1, 256}, {5, 16, 1, 400},
        {3, 512, 2, 288},  // 2304, 1152, 576, then 288 < 512
        {3, 64, 4, 144},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engineChunkWidth(c.k, c.k, c.inC, c.groups), c.width) << c.k << " " << c.inC << " " << c.groups;
}

TEST(EngineWeights, EmptyStreamGivesAnEmptyNetwork) {
    EXPECT_TRUE(readNetwork("").empty());
}

// Element (r, k) of the chunked layout, read back from the packed bytes.
template <typename T>
T packedAt(const EngineLayer& l, size_t r, size_t k) {
    // K is the number of columns in a row and L the chunk width. K counts all input channels, so
    // this works for ungrouped convolutions only, and L must not be 0.
    const size_t K = size_t(l.kernelHeight * l.kernelWidth * l.inChannels), L = size_t(l.chunkWidth);
    // Rows are padded to M8, a multiple of 8. The chunk holding column k starts at column s and is
    // Ls wide, which is less than L in a last, partial chunk.
    const size_t M8 = (size_t(l.outChannels) + 7) / 8 * 8, s = k / L * L, Ls = std::min(L, K - s);
    T v;
    // Skips the full chunks before this one, then the 8-row blocks above row r within the chunk,
    // then the columns before k, each stored as 8 consecutive rows. The weights are plain bytes,
    // so the value is copied out rather than read through a cast pointer; T must match the layer's
    // format.
    std::memcpy(&v, l.weights.data() + sizeof(T) * (s * M8 + (r - r % 8) * Ls + (k - s) * 8 + r % 8), sizeof v);
    return v;
}

TEST(EngineWeights, ConvolutionRowsArePackedIntoChunksInEveryFormat) {
    // K = 600 with chunks of 288: 288, 288 and 24 columns; 3 rows pad to 8.
    for (int format : {kWeightsFloat32, kWeightsUint8, kWeightsUint16}) {
        const EngineWeightRecord record = convRecord(5, 24, 3, 0, format);
        const EngineNetwork net = readNetwork(bytesOf({record}));
        ASSERT_EQ(net.size(), 1u);
        const EngineLayer& l = net[0];
        const size_t K = 600, elem = format == 0 ? 4 : format == 1 ? 1 : 2;
        // 5 * 5 * 24 = 600 columns are split at 400, which leaves a second chunk of 200.
        EXPECT_EQ(l.chunkWidth, 400);
        EXPECT_EQ(l.weights.size(), elem * 8 * K);
        // Rows 3 to 7 exist only as padding and must be 0 in each format.
        for (size_t r = 0; r < 8; ++r)
            for (size_t k = 0; k < K; ++k) {
                const size_t i = r * K + k;
                if (format == kWeightsFloat32) {
                    ASSERT_EQ(packedAt<float>(l, r, k), r < 3 ? float(i + 1) : 0.f) << r << " " << k;
                } else if (format == kWeightsUint8) {
                    ASSERT_EQ(packedAt<uint8_t>(l, r, k), r < 3 ? uint8_t(i * 7 + 1) : 0) << r << " " << k;
                } else {
                    ASSERT_EQ(packedAt<uint16_t>(l, r, k), r < 3 ? uint16_t(i * 977 + 1) : 0) << r << " " << k;
                }
            }
        EXPECT_EQ(l.biases, std::vector<float>(3, 0.5f));
    }
}

TEST(EngineWeights, ThreeChunksOf288Columns) {
    // K = 9 x 67 = 603 in chunks of 288: 288, 288 and 27 columns.
    const EngineNetwork net = readNetwork(bytesOf({convRecord(3, 67, 9)}));
    const EngineLayer& l = net[0];
    EXPECT_EQ(l.chunkWidth, 288);
    // Row 8 (second 8-row block) at column 590 lies in the third chunk of width 27.
    const size_t K = 603;
    float v;
    // 9 rows pad to 16, so the two full chunks take 576 * 16 elements, the first 8-row block of
    // the third chunk takes 8 * 27, and column 590 is the 14th after that chunk's start: element
    // 9544 in all. The value there must be 8 * 603 + 590 + 1 = 5415.
    std::memcpy(&v, l.weights.data() + 4 * (576 * 16 + 8 * 27 + (590 - 576) * 8), 4);
    EXPECT_EQ(v, float(8 * K + 590 + 1));
}

TEST(EngineWeights, InnerProductRowsStayAsStored) {
    EngineWeightRecord r;
    r.kernelHeight = -1;
    r.kernelWidth = 1;
    r.inWidth = r.inHeight = 1;
    r.inChannels = 13;
    r.outChannels = 3;
    std::vector<uint8_t> codes(39);
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = uint8_t(i);
    r.setCodes8(codes);
    r.biases = {1, 2, 3};
    // Two copies are written and the second is examined, so the reader must also have consumed
    // exactly the first record's bytes. The 39 weight bytes of the first put the next one at an
    // odd offset.
    const EngineNetwork net = readNetwork(bytesOf({r, r}));
    ASSERT_EQ(net.size(), 2u);
    // A chunk width of 0 goes with rows that are not packed.
    EXPECT_EQ(net[1].chunkWidth, 0);
    ASSERT_EQ(net[1].weights.size(), 39u);
    EXPECT_EQ(std::memcmp(net[1].weights.data(), codes.data(), 39), 0);
}

// An inner product of 4 inputs and 2 outputs, all weights 1.
EngineWeightRecord innerProductRecord() {
    EngineWeightRecord ip;
    ip.kernelHeight = -1;
    ip.inWidth = ip.inHeight = 1;
    ip.inChannels = 4;
    ip.outChannels = 2;
    ip.setFloatWeights(std::vector<float>(8, 1.f));
    ip.biases = {0, 0};
    return ip;
}

// A single record's bytes with one field overwritten.
template <typename T>
std::string withField(std::string bytes, size_t offset, T value) {
    // The value's type sets the width of the overwritten field, so callers name T explicitly. The
    // length of the bytes stays the same.
    EXPECT_LE(offset + sizeof value, bytes.size()) << "the field lies beyond the record";
    bytes.replace(offset, sizeof value, reinterpret_cast<const char*>(&value), sizeof value);
    return bytes;
}

TEST(EngineWeights, BadRecordsFailAClearCheck) {
    // 120 header bytes, 72 float weights and 2 biases make 416 bytes. The cuts below at 50 and 100
    // therefore fall in the header, 130 falls in the weights, and dropping 2 bytes damages the
    // last bias.
    const std::string good = bytesOf({convRecord(3, 4, 2)});
    const std::string goodIp = bytesOf({innerProductRecord()});
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"unknown format", withField<int32_t>(good, 108, 3), "unknown weight format 3"},
        {"zero kernel", withField<int64_t>(good, 8, 0), "kernel 3 x 0"},
        {"negative channels", withField<int32_t>(good, 92, -4), "negative dimension"},
        {"zero stride", withField<int64_t>(good, 16, 0), "stride below 1"},
        {"negative padding", withField<int64_t>(good, 56, -1), "negative padding"},
        {"groups not dividing", withField<int32_t>(good, 72, 3), "3 groups do not divide"},
        {"grouped inner product", withField<int32_t>(goodIp, 72, 2), "an inner product has no groups"},
        {"partial header", good.substr(0, 50), "truncated record header"},
        {"header without shape", good.substr(0, 100), "truncated record header"},
        {"truncated weights", good.substr(0, 130), "truncated record"},
        {"truncated biases", good.substr(0, good.size() - 2), "truncated record"},
        {"record past the end", good + good.substr(0, 200), "layer 1: truncated record"},
        {"huge sizes", withField<int64_t>(withField<int32_t>(good, 92, 0x7fffffff), 0, int64_t(1) << 40),
         "size overflows"},
        {"more than the stream", withField<int32_t>(good, 96, 1 << 30), "truncated record"},
    };
    for (const Case& c : cases) {
        try {
            readNetwork(c.bytes);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const CheckFailure& e) {
            EXPECT_NE(e.message().find(c.message), std::string::npos) << c.what << ": " << e.message();
        }
    }
}

// A stream that can only be read forward, like a pipe.
class ForwardOnlyBuffer : public std::streambuf {
public:
    // Only the read area is set up. The seek functions of std::streambuf are left alone and report
    // failure by default, and reading past the end gives end of file. The area points into bytes_,
    // so the string has to be moved in first and must not change afterwards.
    explicit ForwardOnlyBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

private:
    std::string bytes_;
};

TEST(EngineWeights, StreamThatCannotSeekIsCheckedBeforeSizingALayer) {
    const std::string good = bytesOf({innerProductRecord()});
    {
        // Shows that a stream without seeking is still read normally, over more than one record,
        // before the oversized one is tried.
        ForwardOnlyBuffer buffer(good + good);
        std::istream in(&buffer);
        EngineNetwork network;
        readEngineWeights(in, network);
        EXPECT_EQ(network.size(), 2u);
    }
    // Claims 2^60 bytes of weights in a stream of a few hundred.
    ForwardOnlyBuffer buffer(withField<int32_t>(withField<int32_t>(good, 92, 1 << 30), 96, 1 << 28));
    std::istream in(&buffer);
    EngineNetwork network;
    try {
        // The refusal has to come before memory is requested for the claimed weights; otherwise a
        // failed allocation would escape instead of the CheckFailure caught here.
        readEngineWeights(in, network);
        ADD_FAILURE() << "accepted";
    } catch (const CheckFailure& e) {
        EXPECT_NE(e.message().find("truncated record"), std::string::npos) << e.message();
    }
}

TEST(EngineWeights, WriterRefusesWeightsThatDoNotMatchTheHeader) {
    EngineWeightRecord r = convRecord(3, 4, 2);
    // The weights are now one element short of what the kernel and channel counts call for.
    r.weights.pop_back();
    std::ostringstream out;
    EXPECT_THROW(writeEngineWeights(out, {r}), CheckFailure);
}

}  // namespace
}  // namespace velkora
