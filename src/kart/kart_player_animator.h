#pragma once
// Feeds the driver's animation state machine: smoothed steering, on the ground, and dead.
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

    // Sets the driver's "Die" parameter; the frame update overwrites it from the kart.
    void setDie(bool input);

    void onStart() override;
    void update() override;

private:
    void setDieFromOp(int input) { setDie(input != 0); }
    int dieHash_ = 0;
};

}  // namespace bv::kart
