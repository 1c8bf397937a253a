#pragma once
// The match state every subsystem follows.
#include <cstdint>

namespace bv {

enum class KartGameState : std::int32_t { WaitPlay = 0, Play = 1, Won = 2, Lost = 3 };

}  // namespace bv
