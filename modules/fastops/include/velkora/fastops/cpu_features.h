#pragma once
// Processor probe through CPUID and XGETBV. The fast kernels need AVX; the rest of
// the program is built for plain x86-64 and asks here before using them.

#include <cstdint>
#include <string>

namespace velkora {

// Bit 28 of cpuFeatureWord: AVX is present and the OS saves its registers.
constexpr uint32_t kCpuFeatureAvx = 1u << 28;
// Bit 12 of cpuFeatureWord: fused multiply-add.
constexpr uint32_t kCpuFeatureFma = 1u << 12;

// Leaf-1 ECX of an Intel or AMD processor, with the AVX bit cleared unless the OS
// has enabled the x87, SSE and AVX state (OSXSAVE and XGETBV(0) bits 0-2); 0 on
// any other vendor. Asked afresh on every call.
uint32_t cpuFeatureWord();

// cpuFeatureWord as taken once at start-up.
uint32_t cachedCpuFeatureWord();

struct CpuInfo {
    std::string vendor;  // e.g. "GenuineIntel", "AuthenticAMD"
    bool avx = false;    // usable: OS support checked
    bool avx2 = false;
    bool fma = false;
    // Data cache sizes in bytes, 0 when the processor does not report them.
    uint64_t l1Data = 0, l2 = 0, l3 = 0;
};

CpuInfo probeCpu();

}  // namespace velkora
