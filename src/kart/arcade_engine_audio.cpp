/*
 * Sets the volume and pitch of a kart's engine loops from its signed speed fraction. The start
 * hook looks up the kart once; each update then handles a change of the pause state first and
 * returns early while paused, so no volume is written until the game runs again. The stopped list
 * links both ends of a pause: only what was playing when it began is played again.
 */
#include "kart/arcade_engine_audio.h"

#include <algorithm>
#include <cmath>

#include "kart/arcade_kart.h"
#include "platform/core/engine.h"

namespace bv::kart {

namespace {
float lerpClamped(float a, float b, float t) { return a + (b - a) * std::clamp(t, 0.0f, 1.0f); }
}  // namespace

void ArcadeEngineAudio::describe(TypeBuilder<ArcadeEngineAudio>& t) {
    t.presentation()
        .field("StartSound", &ArcadeEngineAudio::StartSound)
        .field("IdleSound", &ArcadeEngineAudio::IdleSound)
        .field("RunningSound", &ArcadeEngineAudio::RunningSound)
        .field("ReverseSound", &ArcadeEngineAudio::ReverseSound)
        .field("RunningSoundMaxVolume", &ArcadeEngineAudio::RunningSoundMaxVolume)
        .field("RunningSoundMaxPitch", &ArcadeEngineAudio::RunningSoundMaxPitch)
        .field("ReverseSoundMaxVolume", &ArcadeEngineAudio::ReverseSoundMaxVolume)
        .field("ReverseSoundMaxPitch", &ArcadeEngineAudio::ReverseSoundMaxPitch);
}

void ArcadeEngineAudio::onStart() { arcadeKart = gameObject().getComponentInParent<ArcadeKart>(); }

void ArcadeEngineAudio::update() {
    const bool paused = engine().paused();
    if (paused != paused_) {
        paused_ = paused;
        const std::array<AudioSource*, 4> all = {StartSound, IdleSound, RunningSound, ReverseSound};
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (paused) {
                stopped_[i] = all[i] && all[i]->isPlaying() ? all[i] : nullptr;
                if (stopped_[i]) stopped_[i]->stop();
            } else if (stopped_[i]) {
                stopped_[i]->play();
                stopped_[i] = nullptr;
            }
        }
    }
    if (paused) return;
    const float v = arcadeKart ? arcadeKart->LocalSpeed() : 0.0f;
    // Fades from 0.6 at rest to silence at a quarter of the limit: v = 0.1 gives 0.36. Reversing
    // makes v negative, which clamps to the full 0.6.
    if (IdleSound) IdleSound->setVolume(lerpClamped(0.6f, 0.0f, v * 4.0f));
    if (ReverseSound) ReverseSound->setVolume(0.0f);
    if (RunningSound) {
        RunningSound->setVolume(lerpClamped(0.1f, RunningSoundMaxVolume, v * 1.2f));
        const float wobble = std::sin(float(gameTime().time)) * 0.1f;
        // At v = 0 the clamp cuts the sine's negative half, so with a maximum of 1 the pitch
        // wavers between 0.3 and 0.37.
        RunningSound->setPitch(lerpClamped(0.3f, RunningSoundMaxPitch, v + wobble));
    }
}

}  // namespace bv::kart
