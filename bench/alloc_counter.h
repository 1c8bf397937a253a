#pragma once
// Counts heap allocations in the bench binary (global operator new is replaced there).
#include <cstdint>

namespace bv::bench {
std::uint64_t allocationCount();
}
