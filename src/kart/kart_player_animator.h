#pragma once
// Feeds the driver's animation state machine (smoothed steering, on the ground, dead) and
// keeps the death's own clock: `onDeathEnd` is raised `DeathSeconds` of game time after the
// kart died. That clock is game state and never reads the Animator, so a run that leaves the
// Animator out plays the same; the driver's death clip is drawn over the same time.
#include <string>

#include "platform/core/reflect.h"

namespace bv {
class Animator;
}

namespace bv::kart {

class ArcadeKart;

class KartPlayerAnimator : public Component {
    BV_COMPONENT(KartPlayerAnimator)
    static void describe(TypeBuilder<KartPlayerAnimator>& t);

    static constexpr const char* kDieParam = "Die";

    Animator* PlayerAnimator = nullptr;
    ArcadeKart* Kart = nullptr;
    std::string SteeringParam = "Steering";  // float parameter
    std::string GroundedParam = "Grounded";  // bool parameter
    int m_SteerHash = 0;
    int m_GroundHash = 0;
    float steeringSmoother = 0;
    float DeathSeconds = 1.2f;  // game seconds from death to onDeathEnd
    Event onDeathEnd;           // "onDeathEnd" in scene files; raised once per death

    // Sets the driver's "Die" parameter; the frame update overwrites it from the kart.
    void setDie(bool input);

    void onStart() override;
    void update() override;
    // Runs the death's clock after the frame's updates (the parameters of this frame count).
    void afterUpdate() override;

private:
    void setDieFromOp(int input) { setDie(input != 0); }
    int dieHash_ = 0;
    bool die_ = false;     // as last given to the driver's "Die" parameter
    bool dying_ = false;   // the clock runs
    float deathTime_ = 0;  // game seconds since the clock started
};

}  // namespace bv::kart
