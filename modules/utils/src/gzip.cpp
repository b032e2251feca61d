#include "velkora/utils/gzip.h"

#include <glog/logging.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <vector>

#include "velkora/core/parallel.h"

namespace velkora {
namespace {

// gzip wrapper only: raw deflate and zlib-wrapped data are refused.
constexpr int kGzipWindowBits = 31;

// zlib counts in uInt; feed and drain it in pieces so size_t lengths never wrap.
uInt chunk(std::size_t remaining) {
    return static_cast<uInt>(std::min<std::size_t>(remaining, UINT_MAX));
}

// Deflate's largest ratio of output to input bytes.
constexpr std::size_t kMaxRatio = 1032;

std::uint64_t littleEndian(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// First guess at the output size: the trailer's size field (the size modulo 2^32)
// when the member ends the input. Only a guess, as bytes may follow the member;
// it is kept within deflate's 1032:1 limit so a forged field costs no more memory
// than a real member could.
std::size_t initialCapacity(const std::string& input) {
    constexpr std::size_t kMinMember = 18;
    if (input.size() < kMinMember) return input.size();
    const std::size_t size = littleEndian(reinterpret_cast<const unsigned char*>(input.data() + input.size() - 4), 4);
    return size > 0 && size / kMaxRatio <= input.size() ? size : input.size();
}

// Large inputs are deflated in pieces side by side, each from an empty dictionary and
// ending on a byte boundary, so that the pieces inflate side by side too. The member
// stays one ordinary gzip member; its header's extra field lists every piece's deflated
// and inflated size, which is how a reader finds where they begin.
constexpr std::size_t kPieceBytes = std::size_t(4) << 20;
constexpr unsigned char kPiecesId[2] = {'V', 'K'};
constexpr std::size_t kHeaderBytes = 10, kTrailerBytes = 8;

struct Piece {
    std::size_t deflated = 0, inflated = 0, at = 0;  // `at`: offset of its deflated bytes
};

void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Raw deflate of one piece: the last ends the stream, the others end with a full flush.
bool deflatePiece(const char* data, std::size_t size, bool last, std::string& out) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&zs, static_cast<uLong>(size)) + 16);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, last ? Z_FINISH : Z_FULL_FLUSH);
    const bool ok = (last ? rc == Z_STREAM_END : rc == Z_OK) && zs.avail_in == 0 && zs.avail_out > 0;
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return ok;
}

// The checksum of the pieces' bytes in turn, from each piece's own.
uLong combinedCrc(const std::vector<uLong>& crcs, const std::vector<std::size_t>& sizes) {
    uLong crc = crcs[0];
    for (std::size_t i = 1; i < crcs.size(); ++i) crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(sizes[i]));
    return crc;
}

bool compressInPieces(const std::string& input, std::string& output) {
    const std::size_t count = (input.size() + kPieceBytes - 1) / kPieceBytes;
    std::vector<std::size_t> sizes(count, kPieceBytes);
    sizes.back() = input.size() - (count - 1) * kPieceBytes;
    std::vector<std::string> deflated(count);
    std::vector<uLong> crcs(count);
    std::atomic<bool> ok{true};
    parallelFor(cv::Range(0, static_cast<int>(count)), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            const char* piece = input.data() + std::size_t(i) * kPieceBytes;
            if (!deflatePiece(piece, sizes[i], std::size_t(i) + 1 == count, deflated[i])) ok = false;
            crcs[i] = crc32_z(0, reinterpret_cast<const Bytef*>(piece), sizes[i]);
        }
    });
    if (!ok) return false;
    const uLong crc = combinedCrc(crcs, sizes);

    std::string out("\x1f\x8b\x08\x04\0\0\0\0\0\x03", kHeaderBytes);  // FEXTRA, Unix
    const std::size_t field = 8 * count;
    putLittleEndian(out, 4 + field, 2);
    out.append(reinterpret_cast<const char*>(kPiecesId), 2);
    putLittleEndian(out, field, 2);
    for (std::size_t i = 0; i < count; ++i) {
        putLittleEndian(out, deflated[i].size(), 4);
        putLittleEndian(out, sizes[i], 4);
    }
    for (std::string& d : deflated) {
        out += d;
        std::string().swap(d);
    }
    putLittleEndian(out, crc, 4);
    putLittleEndian(out, input.size() & 0xffffffffu, 4);
    output = std::move(out);
    return true;
}

// The pieces a member's header lists, when it lists them and they fill the member exactly;
// otherwise none, and the member is read in one pass.
std::vector<Piece> listedPieces(const std::string& input, std::size_t maxBytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t n = input.size();
    if (n < kHeaderBytes + 2 + kTrailerBytes || b[0] != 0x1f || b[1] != 0x8b || b[2] != 8 || b[3] != 0x04) return {};
    const std::size_t extra = littleEndian(b + kHeaderBytes, 2), start = kHeaderBytes + 2 + extra;
    if (start + kTrailerBytes > n || extra < 4 || b[12] != kPiecesId[0] || b[13] != kPiecesId[1]) return {};
    const std::size_t field = littleEndian(b + 14, 2);
    if (field + 4 != extra || field % 8 != 0 || field == 0) return {};
    std::vector<Piece> pieces(field / 8);
    std::size_t at = start, total = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece& p = pieces[i];
        p.deflated = littleEndian(b + 16 + 8 * i, 4);
        p.inflated = littleEndian(b + 20 + 8 * i, 4);
        p.at = at;
        // Within deflate's ratio, so that a forged list costs no more memory than real data.
        if (p.deflated == 0 || p.deflated > n - kTrailerBytes - at || p.inflated / kMaxRatio > p.deflated) return {};
        at += p.deflated;
        total += p.inflated;
        if (total > maxBytes) return {};
    }
    if (at + kTrailerBytes != n || (total & 0xffffffffu) != littleEndian(b + n - 4, 4)) return {};
    return pieces;
}

// One piece into its `p.inflated` bytes at `out`: all its deflated bytes read, no byte
// more written, and the stream's end found in the last piece only.
bool inflatePiece(const unsigned char* in, const Piece& p, bool last, char* out) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(in + p.at);
    zs.avail_in = static_cast<uInt>(p.deflated);
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = static_cast<uInt>(p.inflated);
    int rc = inflate(&zs, Z_SYNC_FLUSH);
    bool ok = zs.avail_out == 0 && rc != Z_DATA_ERROR && rc != Z_NEED_DICT && rc != Z_MEM_ERROR;
    if (ok && rc != Z_STREAM_END) {
        // What follows the listed bytes: the flush's empty block, or the stream's end.
        char spare = 0;
        zs.next_out = reinterpret_cast<Bytef*>(&spare);
        zs.avail_out = 1;
        rc = inflate(&zs, Z_SYNC_FLUSH);
        ok = zs.avail_out == 1 && rc != Z_DATA_ERROR && rc != Z_NEED_DICT && rc != Z_MEM_ERROR;
    }
    ok = ok && zs.avail_in == 0 && (rc == Z_STREAM_END) == last;
    inflateEnd(&zs);
    return ok;
}

// The listed pieces inflated side by side and the member's checksum verified; false
// when anything disagrees, and the caller reads the member in one pass instead.
bool decompressPieces(const std::string& input, const std::vector<Piece>& pieces, std::string& output) {
    std::size_t total = 0;
    std::vector<std::size_t> offsets, sizes;
    for (const Piece& p : pieces) {
        offsets.push_back(total);
        sizes.push_back(p.inflated);
        total += p.inflated;
    }
    std::string out(total, '\0');
    std::vector<uLong> crcs(pieces.size());
    std::atomic<bool> ok{true};
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    parallelFor(cv::Range(0, static_cast<int>(pieces.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end && ok; ++i) {
            char* slice = &out[0] + offsets[i];
            if (!inflatePiece(in, pieces[i], std::size_t(i) + 1 == pieces.size(), slice)) ok = false;
            crcs[i] = crc32_z(0, reinterpret_cast<const Bytef*>(slice), pieces[i].inflated);
        }
    });
    if (!ok || combinedCrc(crcs, sizes) != littleEndian(in + input.size() - 8, 4)) return false;
    output = std::move(out);
    return true;
}

}  // namespace

namespace detail {

bool gzipWorkBufferSize(std::size_t inputSize, std::size_t& bufferSize) {
    if (inputSize > SIZE_MAX / 2) {
        LOG(ERROR) << "gzip: compression buffer for " << inputSize << " bytes overflows";
        return false;
    }
    bufferSize = std::max<std::size_t>(2 * inputSize, 128);
    return true;
}

bool compressString(const std::string& input, std::string& output, std::size_t maxBytes) {
    if (input.size() > maxBytes) {
        LOG(ERROR) << "gzip: input of " << input.size() << " bytes exceeds the limit of "
                   << maxBytes << " bytes";
        return false;
    }
    if (input.size() > 2 * kPieceBytes) {
        if (compressInPieces(input, output)) return true;
        LOG(ERROR) << "ZLIB deflate error in a piece of " << input.size() << " bytes of input";
        return false;
    }
    std::size_t capacity = 0;
    if (!gzipWorkBufferSize(input.size(), capacity)) return false;
    std::string buffer(capacity, '\0');

    z_stream zs{};
    int rc = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                          Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        LOG(ERROR) << "ZLIB deflateInit error: " << rc;
        deflateEnd(&zs);
        return false;
    }
    std::size_t consumed = 0, produced = 0;
    do {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + consumed));
        zs.avail_in = chunk(input.size() - consumed);
        zs.next_out = reinterpret_cast<Bytef*>(&buffer[produced]);
        zs.avail_out = chunk(capacity - produced);
        const uInt inBefore = zs.avail_in, outBefore = zs.avail_out;
        const bool last = zs.avail_in == input.size() - consumed;
        rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        consumed += inBefore - zs.avail_in;
        produced += outBefore - zs.avail_out;
        // The buffer exceeds deflate's worst case, so running out of room is an error.
        if (rc == Z_OK && produced == capacity) rc = Z_BUF_ERROR;
    } while (rc == Z_OK);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        LOG(ERROR) << "ZLIB deflate error: " << rc;
        return false;
    }
    // Copy out the compressed bytes: moving the buffer would keep twice the input's size.
    output.assign(buffer.data(), produced);
    return true;
}

bool decompressString(const std::string& input, std::string& output, std::size_t maxBytes) {
    output.clear();
    if (input.empty()) return true;
    if (input.size() > maxBytes) {
        LOG(ERROR) << "gzip: input of " << input.size() << " bytes exceeds the limit of "
                   << maxBytes << " bytes";
        return false;
    }
    const std::vector<Piece> pieces = listedPieces(input, maxBytes);
    if (pieces.size() > 1 && decompressPieces(input, pieces, output)) return true;
    z_stream zs{};
    if (inflateInit2(&zs, kGzipWindowBits) != Z_OK) return false;

    // Geometric growth: a highly compressed member costs a few enlargements, not
    // one per half input size.
    // One byte of room beyond the limit tells "exactly the limit" from "more".
    const std::size_t room = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
    std::string buffer(std::min(std::max<std::size_t>(initialCapacity(input), 64), room), '\0');
    std::size_t consumed = 0, produced = 0;
    int rc = Z_OK;
    while (rc == Z_OK && produced <= maxBytes) {
        if (produced == buffer.size())
            buffer.resize(buffer.size() > room / 2 ? room : buffer.size() * 2);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + consumed));
        zs.avail_in = chunk(input.size() - consumed);
        zs.next_out = reinterpret_cast<Bytef*>(&buffer[produced]);
        zs.avail_out = chunk(buffer.size() - produced);
        const uInt inBefore = zs.avail_in, outBefore = zs.avail_out;
        rc = inflate(&zs, Z_SYNC_FLUSH);
        consumed += inBefore - zs.avail_in;
        produced += outBefore - zs.avail_out;
    }
    const bool ended = inflateEnd(&zs) == Z_OK;
    if (produced > maxBytes) {
        LOG(ERROR) << "gzip: decompressed data exceeds the limit of " << maxBytes << " bytes";
        return false;
    }
    if (rc != Z_STREAM_END || !ended) return false;
    buffer.resize(produced);
    output = std::move(buffer);
    return true;
}

}  // namespace detail

bool compressString(const std::string& input, std::string& output) {
    return detail::compressString(input, output, kGzipMaxBytes);
}

bool decompressString(const std::string& input, std::string& output) {
    return detail::decompressString(input, output, kGzipMaxBytes);
}

}  // namespace velkora
