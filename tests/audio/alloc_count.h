#pragma once
// Counts operator new calls made on this thread while an AllocationCounter
// lives (the replacement operator new is in alloc_count.cpp).

namespace bv::audio::testing {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    long count() const;
};

}  // namespace bv::audio::testing
