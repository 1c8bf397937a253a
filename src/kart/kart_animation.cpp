/*
 * Turns a kart's steering input, speed and boost list into wheel poses and rainbow switches. The
 * start hook prepares unit axes, rest rotations and inverse radii, which the turning code relies
 * on. The physics step eases the steering value towards the input and sets the rainbows; after the
 * frame's update, the wheels spin with the kart's speed and the front pair turns by the eased
 * value. The front wheels' unsteered rotation is carried from frame to frame, so steering angles
 * don't pile up.
 */
#include "kart/kart_animation.h"

#include <cmath>

#include "kart/arcade_kart.h"
#include "platform/core/engine.h"

namespace bv::kart {

namespace {
constexpr float kRadToDeg = 57.29578f;

// Lands exactly on the target instead of overshooting: with a maximum change of 0.2, 0.9 towards 1
// gives 1, while 0 towards 1 gives 0.2.
float moveTowards(float current, float target, float maxDelta) {
    if (std::abs(target - current) <= maxDelta) return target;
    return current + (target > current ? maxDelta : -maxDelta);
}
}  // namespace

void KartAnimation::Wheel::describe(StructBuilder<Wheel>& s) {
    s.field("wheelTransform", &Wheel::wheelTransform)
        .field("axelAxis", &Wheel::axleAxis)
        .field("steeringAxis", &Wheel::steeringAxis)
        .field("rainBow", &Wheel::rainBow);
}

void KartAnimation::Wheel::Setup() {
    m_NormalizedAxleAxis = axleAxis.normalized();
    m_NormalizedSteeringAxis = steeringAxis.normalized();
    if (wheelTransform) m_SteerlessLocalRotation = wheelTransform->localRotation();
}

void KartAnimation::Wheel::SetToDefaultRotation() {
    if (wheelTransform) wheelTransform->setLocalRotation(m_SteerlessLocalRotation);
}

void KartAnimation::Wheel::StoreDefaultRotation() {
    if (wheelTransform) m_SteerlessLocalRotation = wheelTransform->localRotation();
}

// Turning in the wheel's own frame keeps the axle right whichever way the wheel points.
void KartAnimation::Wheel::TurnWheel(float rotationAngle) {
    if (wheelTransform) wheelTransform->rotate(m_NormalizedAxleAxis, rotationAngle, Space::Self);
}

// The axis is in world space because the wheel's own up direction rolls round with the spin;
// steering about that would tilt the wheel.
void KartAnimation::Wheel::SteerWheel(float rotationAngle) {
    if (wheelTransform) wheelTransform->rotate(m_NormalizedSteeringAxis, rotationAngle, Space::World);
}

void KartAnimation::Wheel::showRainBow(bool on) {
    if (rainBow) rainBow->setActive(on);
}

void KartAnimation::describe(TypeBuilder<KartAnimation>& t) {
    t.presentation()
        .field("kartController", &KartAnimation::kartController)
        .field("steeringAnimationDamping", &KartAnimation::steeringAnimationDamping)
        .field("frontWheelRadius", &KartAnimation::frontWheelRadius)
        .field("rearWheelRadius", &KartAnimation::rearWheelRadius)
        .field("maxSteeringAngle", &KartAnimation::maxSteeringAngle)
        .field("frontLeftWheel", &KartAnimation::frontLeftWheel)
        .field("frontRightWheel", &KartAnimation::frontRightWheel)
        .field("rearLeftWheel", &KartAnimation::rearLeftWheel)
        .field("rearRightWheel", &KartAnimation::rearRightWheel)
        .op("ShowRainBow", &KartAnimation::ShowRainBow)
        .op("HideRainBow", &KartAnimation::HideRainBow);
}

void KartAnimation::ShowRainBow() {
    frontLeftWheel.showRainBow(true);
    frontRightWheel.showRainBow(true);
    rearLeftWheel.showRainBow(true);
    rearRightWheel.showRainBow(true);
}

void KartAnimation::HideRainBow() {
    frontLeftWheel.showRainBow(false);
    frontRightWheel.showRainBow(false);
    rearLeftWheel.showRainBow(false);
    rearRightWheel.showRainBow(false);
}

void KartAnimation::onStart() {
    if (!kartController) kartController = gameObject().getComponentInParent<ArcadeKart>();
    frontLeftWheel.Setup();
    frontRightWheel.Setup();
    rearLeftWheel.Setup();
    rearRightWheel.Setup();
    HideRainBow();
    // Computed once, so a radius changed after the start no longer affects the spin. Both radii
    // must be nonzero.
    m_InverseFrontWheelRadius = 1.0f / frontWheelRadius;
    m_InverseRearWheelRadius = 1.0f / rearWheelRadius;
}

void KartAnimation::physicsStep() {
    if (!kartController) return;
    // The damping is a rate: at 10 per second and a step of 0.02 s the value moves 0.2 a step, so
    // going from straight to full steering takes five steps.
    m_SmoothedSteeringInput = moveTowards(m_SmoothedSteeringInput, kartController->Input.x,
                                          steeringAnimationDamping * gameTime().fixedDeltaTime);
    // This runs after the kart's own step (it sits after ArcadeKart on the kart), so the list
    // is the one the kart's boost bookkeeping left in this step.
    if (kartController->activePowerupList.empty())
        HideRainBow();
    else
        ShowRainBow();
}

void KartAnimation::RotateWheels() {
    if (!kartController) return;
    const float dt = gameTime().deltaTime;
    // Takes last frame's steering off the front wheels before they spin on; otherwise it would be
    // stored as part of the spin below.
    frontLeftWheel.SetToDefaultRotation();
    frontRightWheel.SetToDefaultRotation();

    // The fraction of the speed limit times 10 stands in for the wheels' ground speed.
    const float v = kartController->LocalSpeed() * 10.0f;
    // Distance over radius gives radians, then degrees: a speed fraction of 0.5 makes v 5, and
    // over 0.02 s with a radius of 0.25 that is 0.4 rad, or about 22.9 degrees.
    const float frontSpin = v * dt * m_InverseFrontWheelRadius * kRadToDeg;
    frontLeftWheel.TurnWheel(frontSpin);
    frontRightWheel.TurnWheel(frontSpin);
    const float rearSpin = v * dt * m_InverseRearWheelRadius * kRadToDeg;
    // The rear wheels are never steered, so their spin simply adds up on the objects themselves.
    rearLeftWheel.TurnWheel(rearSpin);
    rearRightWheel.TurnWheel(rearSpin);

    // Stored after the spin and before the steering, so the next frame starts from the spin alone.
    frontLeftWheel.StoreDefaultRotation();
    frontRightWheel.StoreDefaultRotation();
    const float steer = m_SmoothedSteeringInput * maxSteeringAngle;
    frontLeftWheel.SteerWheel(steer);
    frontRightWheel.SteerWheel(steer);
}

}  // namespace bv::kart
