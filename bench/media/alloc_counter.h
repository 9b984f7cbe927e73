#pragma once
// Counts heap allocations of the whole process while counting is switched on: operator new
// (our code and the standard library on its behalf) apart from the malloc calls that the C
// libraries (libjpeg-turbo, libyuv) make themselves.

#include <cstdint>

namespace pavonar::bench {

struct AllocationCounts {
  uint64_t news = 0;         // operator new calls
  uint64_t lib_mallocs = 0;  // malloc-family calls not made by operator new
};

void start_counting_allocations();
AllocationCounts stop_counting_allocations();
bool allocation_counting_available();

}  // namespace pavonar::bench
