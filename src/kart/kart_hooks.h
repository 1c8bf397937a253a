#pragma once
// What the vehicle needs from the kart's presentation. It plugs in here; with nothing plugged
// in, the vehicle drives the same.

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

}  // namespace bv::kart
