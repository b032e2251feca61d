/*
 * Reads CPU features and cache sizes through CPUID. The feature word is ECX of leaf 1 with the AVX
 * bit withdrawn when the operating system does not save the wide registers, and it is 0 for
 * vendors other than the two named. The cached variant computes it once, on first use, while
 * probeCpu queries afresh and adds AVX2 and the caches.
 */
#include "velkora/fastops/cpu_features.h"

#include <cpuid.h>

#include <cstring>

namespace velkora {
namespace {

struct Regs {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Regs cpuid(unsigned leaf, unsigned subleaf = 0) {
    Regs r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

// XGETBV is only valid once OSXSAVE says so; the caller checks that bit first.
__attribute__((target("xsave"))) uint64_t xgetbv0() { return __builtin_ia32_xgetbv(0); }

std::string vendorOf(const Regs& leaf0) {
    char v[13] = {};
    std::memcpy(v, &leaf0.ebx, 4);
    std::memcpy(v + 4, &leaf0.edx, 4);
    std::memcpy(v + 8, &leaf0.ecx, 4);
    return v;
}

// Deterministic cache parameters: leaf 4 on Intel, 0x8000001D on AMD (same format).
void readCaches(unsigned leaf, CpuInfo& info) {
    for (unsigned i = 0; i < 16; ++i) {
        const Regs r = cpuid(leaf, i);
        const unsigned type = r.eax & 0x1f;
        if (type == 0) break;
        if (type == 2) continue;  // instruction cache
        const unsigned level = (r.eax >> 5) & 7;
        // Each field is stored minus one: 8 ways, 1 partition, 64-byte lines and 64 sets give 8 *
        // 1 * 64 * 64 = 32768 bytes.
        const uint64_t size = uint64_t((r.ebx >> 22) + 1) * (((r.ebx >> 12) & 0x3ff) + 1) *
                              ((r.ebx & 0xfff) + 1) * (uint64_t(r.ecx) + 1);
        if (level == 1) info.l1Data = size;
        if (level == 2) info.l2 = size;
        if (level == 3) info.l3 = size;
    }
}

}  // namespace

uint32_t cpuFeatureWord() {
    const Regs leaf0 = cpuid(0);
    if (leaf0.eax < 1) return 0;
    const std::string vendor = vendorOf(leaf0);
    if (vendor != "GenuineIntel" && vendor != "AuthenticAMD") return 0;
    uint32_t word = cpuid(1).ecx;
    const bool osxsave = (word >> 27) & 1;
    // Bits 0 to 2 are the x87, SSE and AVX state. Only the AVX bit is cleared, so the FMA bit can
    // survive in the word and has to be tested together with AVX.
    if (!osxsave || (xgetbv0() & 7) != 7) word &= ~kCpuFeatureAvx;
    return word;
}

uint32_t cachedCpuFeatureWord() {
    static const uint32_t word = cpuFeatureWord();
    return word;
}

CpuInfo probeCpu() {
    CpuInfo info;
    const Regs leaf0 = cpuid(0);
    info.vendor = vendorOf(leaf0);
    const uint32_t word = cpuFeatureWord();
    info.avx = (word & kCpuFeatureAvx) != 0;
    info.fma = info.avx && (word & kCpuFeatureFma) != 0;
    if (info.avx && leaf0.eax >= 7) info.avx2 = (cpuid(7).ebx >> 5) & 1;
    // The highest supported leaf is checked before a cache leaf is read; on AMD the topology
    // extension bit must be set too. Otherwise the cache fields keep their initial values.
    if (info.vendor == "GenuineIntel" && leaf0.eax >= 4) {
        readCaches(4, info);
    } else if (info.vendor == "AuthenticAMD" && cpuid(0x80000000).eax >= 0x8000001D &&
               ((cpuid(0x80000001).ecx >> 22) & 1)) {
        readCaches(0x8000001D, info);
    }
    return info;
}

}  // namespace velkora
