#pragma once
// Heap allocation counting for tests that check hot paths allocate nothing. Every test binary
// links alloc_count.cpp, which replaces the global operator new.
#include <cstdint>

namespace bvtest {

// Every operator new in the process so far, on any thread.
std::uint64_t heapAllocations();

// Counts operator new calls made on this thread while it lives.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    long count() const;
};

}  // namespace bvtest
