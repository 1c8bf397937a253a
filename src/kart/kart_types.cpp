/*
 * Registers the vehicle and its wall bounce together with three presentation components that
 * registerKartPresentationTypes lists as well.
 */
#include "kart/kart_types.h"

#include "kart/arcade_engine_audio.h"
#include "kart/arcade_kart.h"
#include "kart/kart_animation.h"
#include "kart/kart_bounce.h"
#include "kart/kart_player_animator.h"

namespace bv {

void registerKartTypes() {
    registerTypes<kart::ArcadeKart, kart::KartBounce, kart::KartAnimation, kart::KartPlayerAnimator,
                  kart::ArcadeEngineAudio>();
}

}  // namespace bv
