// The kart's set-up, the order of its physics step, its inputs and its boosts.
#include "kart/arcade_kart.h"

#include <cmath>

#include "platform/core/engine.h"
#include "platform/physics/physics.h"

namespace bv::kart {

void ArcadeKart::describe(TypeBuilder<ArcadeKart>& t) {
    t.field("Rigidbody", &ArcadeKart::Rigidbody)
        .field("Input", &ArcadeKart::Input)
        .field("AirPercent", &ArcadeKart::AirPercent)
        .field("GroundPercent", &ArcadeKart::GroundPercent)
        .field("baseStats", &ArcadeKart::baseStats)
        .field("CenterOfMass", &ArcadeKart::CenterOfMass)
        .field("Wheels", &ArcadeKart::Wheels)
        .field("GroundLayers", &ArcadeKart::GroundLayers)
        .field("RaycastDist", &ArcadeKart::RaycastDist)
        .field("MinHeightThreshold", &ArcadeKart::MinHeightThreshold)
        .field("SuspensionBody", &ArcadeKart::SuspensionBody)
        .field("suspensionNeutralPos", &ArcadeKart::suspensionNeutralPos)
        .field("suspensionNeutralRot", &ArcadeKart::suspensionNeutralRot)
        .field("aboveY10", &ArcadeKart::aboveY10)
        .field("canMove", &ArcadeKart::canMove)
        .field("lastGroundCollided", &ArcadeKart::lastGroundCollided)
        .field("finalStats", &ArcadeKart::finalStats)
        .field("isDeath", &ArcadeKart::isDeath)
        .field("initTopSpeed", &ArcadeKart::initTopSpeed)
        .field("initSteer", &ArcadeKart::initSteer)
        .op("Die", &ArcadeKart::Die)
        .op("ResetPosition", &ArcadeKart::ResetPosition)
        .op("SetTag", &ArcadeKart::SetTag)
        .op("Reset", &ArcadeKart::Reset);
}

void ArcadeKart::onLoad() {
    isDeath = false;
    Rigidbody = gameObject().getComponent<RigidBody>();
    // Emptied first, so that loading again cannot list a source twice.
    m_Inputs.clear();
    for (auto& c : gameObject().components())
        if (auto* in = dynamic_cast<IInput*>(c.get())) m_Inputs.push_back(in);
    if (SuspensionBody) {
        suspensionNeutralPos = SuspensionBody->localPosition();
        suspensionNeutralRot = SuspensionBody->localRotation();
    }
    aboveY10 = 0;
    initTopSpeed = baseStats.TopSpeed;
    initSteer = baseStats.Steer;
    activePowerupList.clear();
    // AddPowerup adds only to an empty list, so room for one is enough.
    activePowerupList.reserve(1);
    // Readers of LocalSpeed before the first step see sensible limits.
    finalStats = baseStats;
    respawnPlaces_ = scene().findComponent<IRespawnPlaces>(true);
}

void ArcadeKart::onStart() { boostEffect_ = gameObject().getComponent<IBoostEffect>(); }

// The order matters: MoveVehicle reads Input.x and finalStats, so inputs and boosts are settled
// before it. The wheel count precedes GroundVehicle, MoveVehicle and GroundAirborne, which read
// the ground or air share. The two recovery calls run before this step's ground reading is made.
void ArcadeKart::physicsStep() {
    ResetIfStuck();
    RightIfUpended();
    GatherInputs();
    TickPowerups();
    updateCenterOfMass();

    int grounded = 0;
    float minHeight = 0;
    CountGroundedWheels(grounded, minHeight);
    // A null marker still counts in the size but can't be grounded: with one null among four, the
    // share stops at 0.75 and GroundVehicle never lifts the kart. Without wheels the kart counts
    // as fully airborne, which also avoids 0 / 0.
    GroundPercent = Wheels.empty() ? 0.0f : float(grounded) / float(Wheels.size());
    AirPercent = 1.0f - GroundPercent;
    GroundVehicle(minHeight);

    // Throttle is fixed at full forward; of the gathered input only the steering reaches the
    // drive.
    if (canMove && !isDeath) MoveVehicle(1.0f, Input.x);
    if (isDeath && GroundPercent > 0) BrakeToAStop();
    GroundAirborne();
    // The sway is only seen: nothing that plays rides on the suspension.
    if (scene().engine().presentation()) AnimateSuspension();
    AdjustAirRotate();
    if (gameObject().position().y < -30.0f) ResetPosition();
    JudgeIfAbove10Die();
}

// Starts from straight ahead at full acceleration, which stands if no source is active. Each
// active source overwrites the one before, so with {-1, 0} followed by {1, 0} the kart steers
// right.
void ArcadeKart::GatherInputs() {
    Input = {0.0f, 1.0f};
    for (IInput* source : m_Inputs) {
        InputVector v = source->GenerateInput();
        if (isActiveInput(v)) Input = v;
    }
}

// Asks the sources again instead of reading Input, which holds {0, 1} even when none is active.
bool ArcadeKart::IfHaveInputs() const {
    for (IInput* source : m_Inputs)
        if (isActiveInput(source->GenerateInput())) return true;
    return false;
}

// The record is kept by pointer and advanced in place, so it must stay alive while listed. Its
// ElapsedTime is taken as it stands: one already past MaxTime is removed at the next tick without
// effect.
void ArcadeKart::AddPowerup(StatPowerup* statPowerup) {
    if (statPowerup && activePowerupList.empty()) activePowerupList.push_back(statPowerup);
}

void ArcadeKart::TickPowerups() {
    const float dt = gameTime().fixedDeltaTime;
    // Removal comes before the advance, so the step in which a boost runs out still counts it.
    std::erase_if(activePowerupList, [](const StatPowerup* p) { return p->ElapsedTime > p->MaxTime; });
    if (boostEffect_) {
        if (activePowerupList.empty())
            boostEffect_->HideRainBow();
        else
            boostEffect_->ShowRainBow();
    }
    Stats sum;
    for (StatPowerup* p : activePowerupList) {
        // With steps of 0.02 s and a MaxTime of 0.05, a fresh boost counts for three steps,
        // reaching 0.06, and is removed in the fourth.
        p->ElapsedTime += dt;
        sum = sum + p->modifiers;
    }
    finalStats = baseStats + sum;
    // A boost can push a sum out of range: 0.95 + 0.25 is held at 1. Both values act as shares in
    // the driving rules.
    finalStats.Grip = std::clamp(finalStats.Grip, 0.0f, 1.0f);
    finalStats.Suspension = std::clamp(finalStats.Suspension, 0.0f, 1.0f);
}

float ArcadeKart::LocalSpeed() const {
    // Input.y is 1 when no source is active, so a held kart then reads as full speed to its sound
    // and wheels.
    if (!canMove) return Input.y;
    if (!Rigidbody) return 0.0f;
    Vec3 v = Rigidbody->velocity();
    float d = dot(gameObject().forward(), v);
    // Too little forward motion to give a sign counts as rest, so a purely sideways slide reads 0.
    if (std::fabs(d) <= 0.01f) return 0.0f;
    // Unclamped: an outside push can carry the kart past its limit.
    if (d < 0) return -v.magnitude() / finalStats.ReverseSpeed;
    // The forward part only picks the sign; the size is the whole velocity. Moving 3 forward and 4
    // sideways with a TopSpeed of 10 gives 0.5, not 0.3.
    return v.magnitude() / finalStats.TopSpeed;
}

void ArcadeKart::Reset() {
    Vec3 e = gameObject().eulerAngles();
    gameObject().setRotation(Quat::euler(0.0f, e.y, 0.0f));
}

void ArcadeKart::updateCenterOfMass() {
    if (!Rigidbody || !CenterOfMass) return;
    Vec3 local = gameObject().inverseTransformPoint(CenterOfMass->position());
    // Same value as last step: nothing to tell the physics world.
    if (centerOfMassApplied_ && local == appliedCenterOfMass_) return;
    Rigidbody->setCenterOfMass(local);
    appliedCenterOfMass_ = local;
    // Without this flag, a marker that starts at the cached value's initial position would never
    // be applied.
    centerOfMassApplied_ = true;
}

}  // namespace bv::kart
