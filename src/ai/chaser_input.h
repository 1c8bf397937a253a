#pragma once
// A scripted driver for computer karts: steers toward the lollipop on its stand, toward the
// carrier when another kart holds it, and away from the nearest kart while it holds the
// lollipop itself; while the lollipop is out of play (gone with a carrier taken off the
// arena), toward the nearest kart. Walls and hazards ahead are avoided with three short probe
// rays. Deterministic: the steering depends only on the scene's state.
#include <vector>

#include "input/input_source.h"
#include "kart/layer_mask.h"

namespace bv {
class LollipopTrigger;
namespace kart {
class ArcadeKart;
}
}  // namespace bv

namespace bv::ai {

class ChaserInput : public kart::BaseInput {
    BV_COMPONENT(ChaserInput)
    static void describe(TypeBuilder<ChaserInput>& t);

    float fullSteerAngle = 35;        // degrees off the target at which steering is full
    float lead = 0.3f;                // seconds of the carrier's motion aimed ahead of it
    float probeDistance = 5;          // units of the wall probes
    float probeAngle = 35;            // degrees of the side probes from the heading
    kart::LayerMask avoidLayers{(1 << 9) | (1 << 12)};  // what the probes steer around: walls, hazards
    Vec3 arenaCenter;                 // where a fleeing carrier is drawn back to
    float arenaRadius = 18;           // units; a carrier this far out heads inwards
    // The tightest circle the kart drives at speed (units). A target inside the circles it can
    // turn onto cannot be reached by turning, and a driver that keeps turning circles it; one
    // with this set drives straight on until the target can be reached. 0: always turns.
    float turnRadius = 0;

    kart::InputVector GenerateInput() const override { return {steer_, 1.0f}; }
    float steering() const { return steer_; }

    void onStart() override;
    void physicsStep() override;

protected:
    kart::ArcadeKart* driven() const { return kart_; }

private:
    Vec3 desiredDirection() const;
    float wallAvoidance(float steer) const;

    kart::ArcadeKart* kart_ = nullptr;
    LollipopTrigger* lollipop_ = nullptr;
    std::vector<kart::ArcadeKart*> karts_;
    float steer_ = 0;
};

}  // namespace bv::ai
