// Counts of the C++ heap allocations made while a piece of code runs (the
// benchmark replaces the global operator new and delete to keep them).
#pragma once

#include <cstddef>

namespace bench {

struct AllocationCount {
    long allocations = 0;   // calls of operator new
    std::size_t peak = 0;   // most bytes live at once, above those live at the start
};

// Starts counting afresh; allocation_count() tells what happened since.
void start_counting_allocations();
AllocationCount allocation_count();

}  // namespace bench
