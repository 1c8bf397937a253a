// Counts every operator new in the test_agents binary (the replacement is agent_alloc_hook.cpp),
// so tests can check that agent steps and inference allocate nothing.
#pragma once
#include <cstdint>

namespace bvtest {
std::uint64_t heapAllocations();
}
