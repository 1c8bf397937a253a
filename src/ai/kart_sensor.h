#pragma once
// What a kart agent knows besides the lollipop's position: its own motion and heading, where the
// lollipop and the nearest rivals are in its own frame, and how long it has held the lollipop.
// Together with a fan of RayPerceptionSensor rays (walls, hazards, karts by tag) this is enough
// for a policy to chase the carrier, ram it from the front, and flee while it holds.
#include "platform/agents/sensor.h"

namespace bv {

class GameManager;
class KartCollisionWeapon;
class LollipopTrigger;
namespace kart {
class ArcadeKart;
}

// Floats, in order (directions are unit vectors in the kart's x-z plane, x right, z forward;
// distances are divided by `distanceScale`, clamped to 1; zeros where there is nothing to see):
//   0      1 if this kart carries the lollipop
//   1      1 if another kart carries it
//   2-4    the lollipop: direction x, z, distance (zeros while this kart carries it)
//   5-9    nearest living rival: direction x, z, distance, its closing speed toward this kart
//          (units/s / speedScale), and 1 if it heads toward this kart (within 45 degrees)
//   10-12  second nearest living rival: direction x, z, distance
//   13-14  own velocity in the kart's frame: x, z (/ speedScale)
//   15-16  own world position x, z (/ distanceScale)
//   17-18  own heading in the world: forward x, z
//   19     hold time of this kart (/ 20 s)
//   20-22  arena centre: direction x, z, distance
//   23     1 while this kart is dead (a dead kart's switched-off sensor reads all zeros)
class KartSensor : public SensorComponent {
    BV_COMPONENT(KartSensor)
    static void describe(TypeBuilder<KartSensor>& t);

    static constexpr int kSize = 24;
    float distanceScale = 40;  // units
    float speedScale = 20;     // units/s
    Vec3 arenaCenter;          // world position

    int observationSize() const override { return kSize; }
    void writeObservations(VectorSensor& out) override;
    void onStart() override;

private:
    kart::ArcadeKart* kart_ = nullptr;
    KartCollisionWeapon* weapon_ = nullptr;
    LollipopTrigger* lollipop_ = nullptr;
    GameManager* manager_ = nullptr;
};

}  // namespace bv
