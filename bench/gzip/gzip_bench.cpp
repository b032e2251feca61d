// gzip round trips: ours against zlib's own one-call compress2/uncompress.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "bench_timer.h"
#include "velkora/utils/gzip.h"

namespace {

using velkora::bench::bestMs;

// Mesh-text-like data with some noise: compresses about 3:1.
std::string resourceLike(std::size_t n) {
    static const char* words[] = {"v 0.1234 ", "vt 0.5 ", "f 1/2/3 ", "weight ", "joint_", "\n"};
    std::mt19937 rng(1);
    std::string s;
    // The loop can overshoot n by at most 9 characters: from n - 1 it adds a word of up to 9 and
    // one digit. The spare 16 therefore avoids a reallocation.
    s.reserve(n + 16);
    while (s.size() < n) {
        s += words[rng() % 6];
        s += char('0' + rng() % 10);
    }
    // Cuts the overshoot, so the text has exactly n bytes, even if that splits the last word.
    s.resize(n);
    return s;
}

// Fresh buffers each call, as the callers of both get.
void zlibRoundTrip(const std::string& in, std::string& packed, std::string& out) {
    // The worst-case compressed size, so the output always has room. compress2 reads this variable
    // as the capacity and overwrites it with the length it wrote. Its output is in zlib format,
    // not gzip, so the packed strings of the two sides are not interchangeable.
    uLongf size = compressBound(uLong(in.size()));
    packed = std::string(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(in.data()),
              uLong(in.size()), Z_DEFAULT_COMPRESSION);
    packed.resize(size);
    uLongf outSize = uLongf(in.size());  // zlib's one call needs the size known
    out = std::string(outSize, '\0');
    uncompress(reinterpret_cast<Bytef*>(&out[0]), &outSize, reinterpret_cast<const Bytef*>(packed.data()),
               uLong(packed.size()));
}

}  // namespace

int main() {
    const std::string data = resourceLike(50u << 20);
    std::string packed, out, zpacked, zout;
    const double ours = bestMs(3, [&] {
        velkora::compressString(data, packed);
        velkora::decompressString(packed, out);
    });
    const double ref = bestMs(3, [&] { zlibRoundTrip(data, zpacked, zout); });
    // Compared outside the timed runs, on the output of the last repetition. A mismatch is only
    // printed; the timings still follow.
    if (out != data || zout != data) std::printf("round trip mismatch\n");
    std::printf("gzip round trip 50 MB: ours %.0f ms, zlib compress2+uncompress %.0f ms, ratio %.3f\n", ours,
                ref, ref / ours);

    // A 1000:1 member: the growing output buffer must stay linear.
    const std::string zeros(200u << 20, '\0');
    // Both packed buffers are reused from here on, and compression is left out of the timing: the
    // lines below measure unpacking alone.
    velkora::compressString(zeros, packed);
    uLongf zsize = compressBound(uLong(zeros.size()));
    zpacked.resize(zsize);
    compress2(reinterpret_cast<Bytef*>(&zpacked[0]), &zsize, reinterpret_cast<const Bytef*>(zeros.data()),
              uLong(zeros.size()), Z_DEFAULT_COMPRESSION);
    zpacked.resize(zsize);
    const double oursUnpack = bestMs(3, [&] { velkora::decompressString(packed, out); });
    const double refUnpack = bestMs(3, [&] {
        uLongf n = uLongf(zeros.size());
        // The reference also pays for a fresh zero-filled 200 MB buffer on each run, as in the
        // round trip.
        zout = std::string(n, '\0');
        uncompress(reinterpret_cast<Bytef*>(&zout[0]), &n, reinterpret_cast<const Bytef*>(zpacked.data()),
                   uLong(zpacked.size()));
    });
    std::printf("gunzip 200 MB from %zu bytes: ours %.0f ms, zlib uncompress (size known) %.0f ms, ratio %.3f\n",
                packed.size(), oursUnpack, refUnpack, refUnpack / oursUnpack);
    // Bytes after the member hide its size: the buffer grows from the input's size.
    const std::string followed = packed + "trailing";
    // No new reference is run: the result is set against the zlib time measured above for the same
    // 200 MB of zeros.
    const double oursGrow = bestMs(3, [&] { velkora::decompressString(followed, out); });
    std::printf("gunzip 200 MB, member followed by bytes: ours %.0f ms, zlib uncompress (size known) %.0f ms, "
                "ratio %.3f\n", oursGrow, refUnpack, refUnpack / oursGrow);
    return 0;
}
