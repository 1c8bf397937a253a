#pragma once
// The vehicle model every kart shares: turns the kart's input and tuning into velocities of its
// rigid body once per physics step, and looks after the kart's life (death, stuck and fall-out
// recovery, height limit, tags).
//
// Units: speeds units/s, accelerations units/s², angles degrees, angular velocity rad/s,
// times seconds of game time. y is up, z the kart's forward, x its right.
#include <string>
#include <vector>

#include "input/input_source.h"
#include "kart/kart_hooks.h"
#include "kart/kart_stats.h"
#include "kart/layer_mask.h"
#include "platform/core/reflect.h"

namespace bv {
class RigidBody;
}

namespace bv::kart {

class ArcadeKart : public Component {
    BV_COMPONENT(ArcadeKart)
    static void describe(TypeBuilder<ArcadeKart>& t);

    using Stats = kart::Stats;
    using StatPowerup = kart::StatPowerup;

    // World position that ResetPosition puts the kart at in a scene without respawn places.
    static constexpr Vec3 kRespawnPoint{0, 1, 0};

    // State others read ----------------------------------------------------------
    RigidBody* Rigidbody = nullptr;  // found on the kart object when the kart initialises
    InputVector Input;               // rewritten every physics step by GatherInputs
    float AirPercent = 0;            // share of wheel markers with no ground below, 0..1
    float GroundPercent = 0;         // share with ground below, 0..1

    // Tuning ------------------------------------------------------------------
    Stats baseStats = Stats::kartDefaults();  // others may rewrite it at any time
    GameObject* CenterOfMass = nullptr;       // marker; its position becomes the body's centre of mass
    std::vector<GameObject*> Wheels;          // wheel markers, one ground ray each
    LayerMask GroundLayers{~(1 << 2)};        // what counts as ground for the stuck recovery
    float RaycastDist = 0.3f;                 // units, length of each wheel's ground ray
    float MinHeightThreshold = 0.02f;         // units of clearance kept under the lowest marker
    GameObject* SuspensionBody = nullptr;     // visual child that tilts and settles

    // State ---------------------------------------------------------------
    Vec3 suspensionNeutralPos;
    Quat suspensionNeutralRot;
    std::vector<IInput*> m_Inputs;  // input components of the kart object, in component order
    float aboveY10 = 0;             // seconds continuously above the height limit
    float upendedTime = 0;          // seconds continuously on its roof or side, still
    bool canMove = true;
    std::vector<StatPowerup*> activePowerupList;  // at most one; records owned by their pickups
    GameObject* lastGroundCollided = nullptr;
    Stats finalStats;  // baseStats plus the active boost, recomputed every step
    bool isDeath = false;
    float initTopSpeed = 0;  // baseStats.TopSpeed when the kart initialised
    float initSteer = 0;     // baseStats.Steer when the kart initialised

    // Operations ---------------------------------------------------------------
    // Starts a timed boost unless one is already running (the new one is then dropped).
    void AddPowerup(StatPowerup* statPowerup);
    // Speed as a signed fraction of the limit; the acceleration input while the kart can't move.
    float LocalSpeed() const;
    void SetCanMove(bool move) { canMove = move; }
    // True at the first input source with an active vector.
    bool IfHaveInputs() const;
    // Levels the kart: pitch and roll 0, heading kept.
    void Reset();
    void Die();
    // Back to a fresh start: at rest at the scene's respawn place (IRespawnPlaces), or moved
    // to kRespawnPoint with its velocity kept in a scene without one.
    void ResetPosition();
    // Puts the kart at a pose at rest: no velocity, and a ground reading that starts again as
    // in a new life, so resting there does not count as stuck.
    void PlaceAt(Vec3 position, Quat rotation);
    // Tags the kart and its direct child "KartCollider".
    void SetTag(const std::string& tag);

    // Steps of the physics step, in the order it runs them; public for tests and tools.
    void ResetIfStuck();
    void RightIfUpended();
    bool IsStuck() const;
    void GatherInputs();
    void TickPowerups();
    void CountGroundedWheels(int& grounded, float& minHeight) const;
    void GroundVehicle(float minHeight);
    void MoveVehicle(float accelInput, float turnInput);
    void ApplyAngularSuspension();
    void GroundAirborne();
    void AnimateSuspension();
    void AdjustAirRotate();
    void JudgeIfAbove10Die();
    // A dead kart on the ground brakes to a stop and stops turning; it still falls.
    void BrakeToAStop();

    void onLoad() override;
    void onStart() override;
    // A kart switched back on (revived for a new match) has not stepped in its new life yet:
    // its ground reading starts at 0 as on its first step, so resting on a start slot with the
    // velocity it lost while off does not count as stuck.
    void onEnable() override { GroundPercent = 0; AirPercent = 0; }
    void physicsStep() override;
    void onCollisionEnter(const Contact& contact) override;

private:
    void updateCenterOfMass();
    // lastGroundCollided, or null when that object is gone.
    GameObject* liveLastGround() const;

    IBoostEffect* boostEffect_ = nullptr;  // the kart's KartAnimation, found at start
    IRespawnPlaces* respawnPlaces_ = nullptr;  // the scene's, found at load
    const GameObject* recordedGround_ = nullptr;  // lastGroundCollided as the contact set it
    int lastGroundId_ = 0;                         // and that object's id
    Vec3 appliedCenterOfMass_;
    bool centerOfMassApplied_ = false;
};

}  // namespace bv::kart
