/*
 * Replaces the global operator new and delete so that tests can count allocations: an
 * AllocationCounter resets and starts a per-thread tally, and its destructor stops it.
 */
#include <cstdlib>
#include <new>

#include "physics/physics_support.h"

namespace {
thread_local bool tCounting = false;
thread_local long tCount = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (tCounting) ++tCount;
    // malloc(0) may return null, which would look like running out of memory, so a zero size asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace bv::physics_test {

AllocationCounter::AllocationCounter() {
    tCount = 0;
    tCounting = true;
}
AllocationCounter::~AllocationCounter() { tCounting = false; }
long AllocationCounter::count() const { return tCount; }

}  // namespace bv::physics_test
