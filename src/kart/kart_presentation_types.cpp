/*
 * Makes the component types behind the kart's looks known by calling the render and audio
 * registrations, then adding four types of the game itself.
 */
#include "kart/kart_presentation_types.h"

#include "kart/arcade_engine_audio.h"
#include "kart/kart_animation.h"
#include "kart/kart_player_animator.h"
#include "match/arena_triggers.h"
#include "platform/audio/audio_components.h"
#include "platform/render/visual.h"

namespace bv {

void registerKartPresentationTypes() {
    registerRenderTypes();
    registerAudioTypes();
    registerTypes<kart::KartAnimation, kart::KartPlayerAnimator, kart::ArcadeEngineAudio, DieDeal>();
}

}  // namespace bv
