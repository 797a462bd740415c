// Process-wide relaxed counters: one add per call, readable from any thread.
#include "core/work_tally.h"

#include <atomic>

static std::atomic<int64_t> gTallies[kWorkTallies];

void AddToTally(WorkTally which, uint64_t n) { gTallies[which].fetch_add((int64_t)n, std::memory_order_relaxed); }

int64_t TallyCount(WorkTally which) { return gTallies[which].load(std::memory_order_relaxed); }
