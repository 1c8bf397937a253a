#pragma once
// What the vehicle needs from the kart's presentation and from the sound code. Those parts
// plug in here; with nothing plugged in, the vehicle drives the same and stays silent.
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/math.h"

namespace bv::kart {

// Implemented by the kart's wheel presentation (KartAnimation), a component on the kart
// object: the rainbow on the wheels while a timed boost runs. The kart calls one of the two
// every physics step.
class IBoostEffect {
public:
    virtual ~IBoostEffect() = default;
    virtual void ShowRainBow() = 0;
    virtual void HideRainBow() = 0;
};

// A one-shot sound at a world position through a mixer group; set by the audio settings code.
struct OneShotSound {
    const std::string* clip = nullptr;  // clip name or path, as set on the component
    Vec3 position;                      // world units
    std::string_view group;             // mixer output group, e.g. "Collision"
    float spatialBlend = 0;             // 0 = 2D, 1 = fully positional
    float minDistance = 1;              // world units of full volume
};
using OneShotSoundPlayer = std::function<void(const OneShotSound&)>;
// Empty until the audio code sets it; bounces are silent then.
OneShotSoundPlayer& oneShotSoundPlayer();

}  // namespace bv::kart
