// Reads the processor's feature bits (CPUID leaves 1 and 7, XGETBV) and
// chooses the decoders' paths from them. XGETBV is run only where OSXSAVE says
// the OS enabled it; elsewhere it would fault.
#include "decode/cpu_features.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

CpuPaths ChooseCpuPaths(const CpuFeatureBits &bits)
{
    const bool osSavesYmm = (bits.leaf1Ecx & kCpuLeaf1OsXsave) != 0 &&
                            (bits.xcr0 & (kXcr0Xmm | kXcr0Ymm)) == (kXcr0Xmm | kXcr0Ymm);
    CpuPaths paths;
    paths.ssse3Exchange = (bits.leaf1Ecx & kCpuLeaf1Ssse3) != 0;
    paths.avx2CodeCutter =
        osSavesYmm && (bits.leaf1Ecx & kCpuLeaf1Avx) != 0 && (bits.leaf7Ebx & kCpuLeaf7Avx2) != 0;
    return paths;
}

CpuFeatureBits ReadCpuFeatureBits()
{
    CpuFeatureBits bits = {0, 0, 0};
#if defined(__x86_64__)
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d))
        bits.leaf1Ecx = c;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) // false when the highest leaf is below 7
        bits.leaf7Ebx = b;
    if (bits.leaf1Ecx & kCpuLeaf1OsXsave) {
        uint32_t low, high;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        bits.xcr0 = ((uint64_t)high << 32) | low;
    }
#endif
    return bits;
}
