// Every test runs with heap blocks that are not asked to be zeroed filled with
// a pattern, so that a byte the filter hands on without writing it (band
// padding, rows a strip does not fill, a short read's tail) shows up in the
// pixels and records the tests compare, instead of happening to be zero.
#include <gtest/gtest.h>

#include "platform/portable/testing.h"

namespace {

class HeapFillEnvironment : public ::testing::Environment {
public:
    void SetUp() override { SetHeapFillByte(0xA5); }
    void TearDown() override { SetHeapFillByte(-1); }
};

::testing::Environment *const kHeapFill = ::testing::AddGlobalTestEnvironment(new HeapFillEnvironment);

} // namespace
