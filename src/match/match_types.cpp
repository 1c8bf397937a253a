#include "match/match_types.h"

#include "ai/chaser_input.h"
#include "match/emit_particles_on_kart_bounce.h"
#include "match/game_manager.h"
#include "match/game_status_manager.h"
#include "match/kart_collision_weapon.h"
#include "match/lollipop_trigger.h"

namespace bv {

void registerMatchTypes() {
    registerTypes<GameStatusManager, GameManager, KartStartPos, KartCollisionWeapon, LollipopTrigger,
                  ParticlesOnKartBounceWeapon, EmitParticlesOnKartBounce, ai::ChaserInput>();
}

}  // namespace bv
