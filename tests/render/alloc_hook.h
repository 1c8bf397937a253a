#pragma once
// Counts every operator new in the test binary, so a test can check that frames allocate nothing.
#include <cstdint>

namespace render_test {
uint64_t allocations();
}
