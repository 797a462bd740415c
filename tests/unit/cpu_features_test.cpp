// The choice of processor paths from the feature bits, for processors other
// than this one: every combination that decides a path, so that no machine's
// features leave a dispatch decision untested. And this machine's reading of
// its bits against the compiler's own.
#include <gtest/gtest.h>

#include "decode/cpu_features.h"

namespace {

// Checks ChooseCpuPaths as a function of its argument with made-up feature words, then on the
// words ReadCpuFeatureBits takes from the running processor. The second test compares that result
// with the compiler's builtins and with what ProcessorPaths reports, whose answer also depends on
// the build.
const uint32_t kSsse3 = kCpuLeaf1Ssse3, kOsXsave = kCpuLeaf1OsXsave, kAvx = kCpuLeaf1Avx;
const uint32_t kAvx2 = kCpuLeaf7Avx2;
const uint64_t kXmmYmm = kXcr0Xmm | kXcr0Ymm;

TEST(CpuFeatures, PathsChosenFromTheBits)
{
    // Each bits entry holds leaf 1, leaf 7 and XCR0, in that order. The AVX2 path needs OSXSAVE,
    // AVX, AVX2 and both state bits, and each is cleared alone in some row. Extra bits must not
    // matter: 0xE7 has more set than kXmmYmm and still selects AVX2.
    const struct {
        const char *name;
        CpuFeatureBits bits;
        bool ssse3, avx2;
    } cases[] = {
        {"no features", {0, 0, 0}, false, false},
        {"SSSE3 only", {kSsse3, 0, 0}, true, false},
        {"SSSE3 and XSAVE, no AVX", {kSsse3 | kOsXsave, 0, kXcr0Xmm}, true, false},
        {"AVX, no AVX2", {kSsse3 | kOsXsave | kAvx, 0, kXmmYmm}, true, false},
        {"AVX2", {kSsse3 | kOsXsave | kAvx, kAvx2, kXmmYmm}, true, true},
        {"AVX2, the OS saves AVX-512 state too", {kSsse3 | kOsXsave | kAvx, kAvx2 | (1u << 16), 0xE7}, true, true},
        {"AVX2 without SSSE3's bit: chosen apart", {kOsXsave | kAvx, kAvx2, kXmmYmm}, false, true},
        {"AVX2, the OS saves no YMM state", {kSsse3 | kOsXsave | kAvx, kAvx2, kXcr0Xmm}, true, false},
        {"AVX2, the OS saves no XMM state", {kSsse3 | kOsXsave | kAvx, kAvx2, kXcr0Ymm}, true, false},
        {"AVX2, the OS has XSAVE off", {kSsse3 | kAvx, kAvx2, kXmmYmm}, true, false},
        {"AVX2's bit, AVX's clear (masked by a hypervisor)", {kSsse3 | kOsXsave, kAvx2, kXmmYmm}, true, false},
        {"AVX2's bit alone", {0, kAvx2, 0}, false, false},
        {"every other bit set", {~(kSsse3 | kAvx), ~kAvx2, ~kXmmYmm}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CpuPaths paths = ChooseCpuPaths(c.bits);
        EXPECT_EQ(paths.ssse3Exchange, c.ssse3);
        EXPECT_EQ(paths.avx2CodeCutter, c.avx2);
    }
}

TEST(CpuFeatures, ThisProcessorAsTheCompilerReadsIt)
{
    const CpuPaths read = ChooseCpuPaths(ReadCpuFeatureBits());
#if defined(__x86_64__)
    __builtin_cpu_init();
    // The builtin returns an int that may be nonzero without being 1, so it is reduced to a bool
    // before the comparison.
    EXPECT_EQ(read.ssse3Exchange, __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(read.avx2CodeCutter, __builtin_cpu_supports("avx2") != 0);
#else
    EXPECT_FALSE(read.ssse3Exchange || read.avx2CodeCutter);
#endif
#if defined(__x86_64__) && !defined(QUILL_NO_CPU_DISPATCH)
    // With QUILL_NO_CPU_DISPATCH defined, ProcessorPaths must report neither path, even where read
    // has found both.
    EXPECT_EQ(ProcessorPaths().ssse3Exchange, read.ssse3Exchange);
    EXPECT_EQ(ProcessorPaths().avx2CodeCutter, read.avx2CodeCutter);
#else
    EXPECT_FALSE(ProcessorPaths().ssse3Exchange || ProcessorPaths().avx2CodeCutter);
#endif
}

} // namespace
