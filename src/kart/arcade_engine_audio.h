#pragma once
// The engine sound of a kart: idle and running loops whose volume and pitch follow the kart's
// speed, stopped while the game is paused and played again when it resumes. It only writes
// sound sources; nothing the vehicle reads.
#include <array>

#include "platform/audio/audio_components.h"
#include "platform/core/reflect.h"

namespace bv::kart {

class ArcadeKart;

class ArcadeEngineAudio : public Component {
    BV_COMPONENT(ArcadeEngineAudio)
    static void describe(TypeBuilder<ArcadeEngineAudio>& t);

    AudioSource* StartSound = nullptr;  // not touched here
    AudioSource* IdleSound = nullptr;
    AudioSource* RunningSound = nullptr;
    AudioSource* ReverseSound = nullptr;
    float RunningSoundMaxVolume = 1;
    float RunningSoundMaxPitch = 1;
    float ReverseSoundMaxVolume = 0.5f;  // kept for the scenes; no rule reads it
    float ReverseSoundMaxPitch = 0.6f;   // kept for the scenes; no rule reads it
    ArcadeKart* arcadeKart = nullptr;    // this object's or the nearest ancestor's, at start

    void onStart() override;
    void update() override;

private:
    std::array<AudioSource*, 4> stopped_{};  // the sources the pause stopped
    bool paused_ = false;
};

}  // namespace bv::kart
