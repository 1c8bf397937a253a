/*
 * Hands the match's component types to the registry in a single call; a new type has to join the
 * template list, with its header included here, before it can be found by name.
 */
#include "match/match_types.h"

#include "match/arena_triggers.h"
#include "match/emit_particles_on_kart_bounce.h"
#include "match/game_manager.h"
#include "match/game_status_manager.h"
#include "match/health_father.h"
#include "match/kart_collision_weapon.h"
#include "match/lollipop_trigger.h"

namespace bv {

void registerMatchTypes() {
    registerTypes<GameStatusManager, GameManager, KartStartPos, KartCollisionWeapon, LollipopTrigger,
                  ParticlesOnKartBounceWeapon, EmitParticlesOnKartBounce, SpriteSlider, HealthFather, Health, UpgradedHealth,
                  OverTrigger, Catapult, ArcadeKartPowerup, SimpleTrigger, WeaponPickup, DieDeal, SpeedUp, CenterTrigger>();
}

}  // namespace bv
