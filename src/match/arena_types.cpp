/*
 * One call hands the scene loader the listed component types as template arguments, so each type
 * added to the list needs its full definition from an include above.
 */
#include "match/arena_types.h"

#include "frontend/hud_text.h"
#include "frontend/jiggler.h"
#include "input/finger_show.h"
#include "input/touch_input.h"
#include "match/arena_triggers.h"
#include "match/health_father.h"

namespace bv {

void registerArenaTypes() {
    registerTypes<SpriteSlider, HealthFather, Health, OverTrigger, Catapult, ArcadeKartPowerup, SimpleTrigger, DieDeal,
                  SpeedUp, CenterTrigger, kart::PlayerTouchInput, kart::LeftRightTouchInput, kart::RunTouchInput,
                  FingerShow, HudText, SmallLevelText, Jiggler>();
}

}  // namespace bv
