#include "velkora/utils/gzip.h"

#include <glog/logging.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace velkora {
namespace {

// gzip wrapper only: raw deflate and zlib-wrapped data are refused.
constexpr int kGzipWindowBits = 31;

// zlib counts in uInt; feed and drain it in pieces so size_t lengths never wrap.
uInt chunk(std::size_t remaining) {
    return static_cast<uInt>(std::min<std::size_t>(remaining, UINT_MAX));
}

// First guess at the output size: the trailer's size field (the size modulo 2^32)
// when the member ends the input. Only a guess, as bytes may follow the member;
// it is kept within deflate's 1032:1 limit so a forged field costs no more memory
// than a real member could.
std::size_t initialCapacity(const std::string& input) {
    constexpr std::size_t kMaxRatio = 1032, kMinMember = 18;
    if (input.size() < kMinMember) return input.size();
    const auto* tail = reinterpret_cast<const unsigned char*>(input.data() + input.size() - 4);
    const std::size_t size = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (std::size_t(tail[3]) << 24);
    return size > 0 && size / kMaxRatio <= input.size() ? size : input.size();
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
