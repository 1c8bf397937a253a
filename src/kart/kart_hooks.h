#pragma once
// What the vehicle needs from the kart's presentation and from the scene it drives in. They
// plug in here; with nothing plugged in, the vehicle drives the same.

namespace bv::kart {

class ArcadeKart;

// Where a kart is put back when it must be (a chain of quick bounces, a fall below the arena,
// a stuck kart): the scene's match set-up, which knows the start slots, implements it; the
// kart finds it when it loads. Without one the kart goes to ArcadeKart::kRespawnPoint.
class IRespawnPlaces {
public:
    virtual ~IRespawnPlaces() = default;
    // Puts the kart at rest at a place for a fresh start (ArcadeKart::PlaceAt); false when
    // there is none.
    virtual bool placeForRespawn(ArcadeKart& kart) = 0;
};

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
