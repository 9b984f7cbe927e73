#pragma once
// Counts heap allocations of the whole process (our operator new and every malloc, libraries
// included) while counting is switched on.

#include <cstdint>

namespace pavonar::bench {

struct AllocationCounts {
  uint64_t news = 0;     // operator new calls
  uint64_t mallocs = 0;  // malloc-family calls (operator new's included)
};

void start_counting_allocations();
AllocationCounts stop_counting_allocations();
bool allocation_counting_available();

}  // namespace pavonar::bench
