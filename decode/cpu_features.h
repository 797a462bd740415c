// Which processor paths the decoders take: the feature bits as CPUID and
// XGETBV report them, and the one choice made from them. The choice is a pure
// function of the bits, so a test can make it for any processor.
#pragma once

#include <stdint.h>

// The bits a choice reads; all 0 when there are none to read (not x86-64).
struct CpuFeatureBits {
    uint32_t leaf1Ecx; // CPUID leaf 1, ECX: SSSE3 (bit 9), OSXSAVE (bit 27), AVX (bit 28)
    uint32_t leaf7Ebx; // CPUID leaf 7, subleaf 0, EBX: AVX2 (bit 5); 0 without leaf 7
    uint64_t xcr0;     // XGETBV(0): the OS saves XMM (bit 1), YMM (bit 2); 0 without OSXSAVE
};

enum : uint32_t {
    kCpuLeaf1Ssse3 = 1u << 9,
    kCpuLeaf1OsXsave = 1u << 27,
    kCpuLeaf1Avx = 1u << 28,
    kCpuLeaf7Avx2 = 1u << 5,
};
enum : uint64_t { kXcr0Xmm = 1u << 1, kXcr0Ymm = 1u << 2 };

// The paths chosen: the SSSE3 red-blue exchange of 24-bit rows, the AVX2
// LZW code cutter. False means the portable path.
struct CpuPaths {
    bool ssse3Exchange;
    bool avx2CodeCutter;
};

// SSSE3 needs its CPUID bit (x86-64 systems all save the XMM state, with
// or without XSAVE). AVX2 needs its bit, the AVX bit and the OS saving both
// the XMM and the YMM state (OSXSAVE, XCR0 bits 1 and 2): without that, its
// instructions fault even where the processor has them.
CpuPaths ChooseCpuPaths(const CpuFeatureBits &bits);

// This processor's bits (x86-64 only; all 0 elsewhere).
CpuFeatureBits ReadCpuFeatureBits();

// This processor's paths, chosen once; the portable paths everywhere in a
// build with QUILL_NO_CPU_DISPATCH.
inline const CpuPaths &ProcessorPaths()
{
#if defined(__x86_64__) && !defined(QUILL_NO_CPU_DISPATCH)
    static const CpuPaths paths = ChooseCpuPaths(ReadCpuFeatureBits());
#else
    static const CpuPaths paths = {false, false};
#endif
    return paths;
}
