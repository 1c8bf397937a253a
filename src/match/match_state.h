#pragma once
// The match state every subsystem follows.
#include <cstdint>

namespace bv {

enum class KartGameState : std::int32_t { WaitPlay = 0, Play = 1, Won = 2, Lost = 3 };

// The match state of the current scene, for components outside the match rules (reward
// label, result screens, touch hint). The scene's GameStatusManager installs the source in
// its load pass; with none (training scenes) the state reads as Play.
KartGameState currentMatchState();
void setMatchStateSource(KartGameState (*source)());

}  // namespace bv
