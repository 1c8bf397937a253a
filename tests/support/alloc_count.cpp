/*
 * Replaces global operator new and delete with malloc and free to count heap use. The forms of new
 * here all reach allocate, which raises a process-wide atomic total and, while an
 * AllocationCounter is active on the thread, that thread's own count.
 */
#include "support/alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> gAllocations{0};
thread_local bool tCounting = false;
thread_local long tCount = 0;

void* allocate(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (tCounting) ++tCount;
    // malloc(0) may return null, which operator new would take for failure.
    return std::malloc(size ? size : 1);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace bvtest {

std::uint64_t heapAllocations() { return gAllocations.load(std::memory_order_relaxed); }

// The count belongs to the thread, not the object, so use one counter at a time per thread.
AllocationCounter::AllocationCounter() {
    tCount = 0;
    tCounting = true;
}
AllocationCounter::~AllocationCounter() { tCounting = false; }
long AllocationCounter::count() const { return tCount; }

}  // namespace bvtest
