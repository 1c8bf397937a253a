/*
 * Reads the match state through a replaceable function pointer, and reports Play while none is
 * set.
 */
#include "match/match_state.h"

namespace bv {
namespace {
KartGameState (*gSource)() = nullptr;
}

KartGameState currentMatchState() { return gSource ? gSource() : KartGameState::Play; }
void setMatchStateSource(KartGameState (*source)()) { gSource = source; }

}  // namespace bv
