#pragma once
// Arena pieces that act on karts driving into their trigger volumes: the fall-out volume,
// the launcher, the boost pad, a scene trigger for one body, and the handler that takes a
// dead opponent out of the arena. Directions are world directions: up +Y, left -X, right +X.
#include "kart/kart_stats.h"
#include "platform/core/reflect.h"

namespace bv {

class GameManager;
class GameStatusManager;

class RigidBody;
namespace kart {
class ArcadeKart;
}

// Puts a living kart that falls into it back on a random free start slot.
class OverTrigger : public Component {
    BV_COMPONENT(OverTrigger)
    static void describe(TypeBuilder<OverTrigger>&) {}
    void onLoad() override;
    void onTriggerEnter(const Contact& contact) override;

private:
    GameManager* gameManager_ = nullptr;
};

// Throws any kart that enters up and, at random, to the left or the right.
class Catapult : public Component {
    BV_COMPONENT(Catapult)
    static void describe(TypeBuilder<Catapult>& t);

    float BounceFactor = 0.1f;  // impulse of each push (mass × units/s)

    // After `delay` seconds of game time, pushes the kart by (r1, r2, r3) × 0.5 × BounceFactor
    // with each r drawn from 0..1. Stops if this object is switched off before then.
    void CreateZeroNormalized(float delay, kart::ArcadeKart* kart);

    void onTriggerEnter(const Contact& contact) override;
};

// The boost pad: hands the entering kart a timed boost and an upward push, then climbs out of
// reach for its cooldown.
class ArcadeKartPowerup : public Component {
    BV_COMPONENT(ArcadeKartPowerup)
    static void describe(TypeBuilder<ArcadeKartPowerup>& t);

    static constexpr float kLiftAcceleration = 300.0f;  // units/s² for one physics step
    static constexpr float kClimbPerFrame = 300.0f;     // units per frame while cooling down

    // Owned by the pad; karts keep a pointer to it while the boost runs.
    kart::StatPowerup boostStats = [] {
        kart::StatPowerup p;
        p.MaxTime = 5;
        return p;
    }();
    bool isCoolingDown = false;
    float lastActivatedTimestamp = -9999;  // game time of the last activation
    float cooldown = 5;                    // seconds of game time
    Event onPowerupActivated;              // "$other": the entering kart's collider
    Event onPowerupFinishCooldown;
    Vec3 startPosition;                    // world position where the pad sits when ready

    void onLoad() override;
    void update() override;
    void onTriggerEnter(const Contact& contact) override;
};

// Raises its event when one particular body enters; nothing else fires it.
class SimpleTrigger : public Component {
    BV_COMPONENT(SimpleTrigger)
    static void describe(TypeBuilder<SimpleTrigger>& t);

    RigidBody* triggerBody = nullptr;
    Event onTriggerEnterEvent;  // "onTriggerEnter" in scene files; "$other": the entering collider's object

    void onTriggerEnter(const Contact& contact) override;
};

// Switches a dead opponent's kart off when a scene event asks; never the player's kart.
class DieDeal : public Component {
    BV_COMPONENT(DieDeal)
    static void describe(TypeBuilder<DieDeal>& t);

    GameObject* player = nullptr;  // the kart object handled

    void DieEnd();
    void onLoad() override;

private:
    GameManager* gameManager_ = nullptr;
};

// A pickup that a living kart takes by driving through it while a match runs: it raises its
// event for the kart's ram weapon ("$other" is the weapon's object, so a scene binds
// `levelAdd` there), switches its look off and is back `respawnSeconds` later. A match set-up
// puts every pickup back at once.
class WeaponPickup : public Component {
    BV_COMPONENT(WeaponPickup)
    static void describe(TypeBuilder<WeaponPickup>& t);

    float respawnSeconds = 10;    // game seconds until it can be taken again
    GameObject* look = nullptr;   // a child shown while it can be taken (the trigger stays on)
    Event onPickUp;               // "onPickUp" in scene files
    bool taken = false;
    float takenTime = -999;       // game time it was last taken

    // Ready again, its look shown.
    void reset();

    void onLoad() override;
    void update() override;
    void onTriggerEnter(const Contact& contact) override;

private:
    const GameStatusManager* status_ = nullptr;
};

// Markers a scene may place; they do nothing.
class SpeedUp : public Component {
    BV_COMPONENT(SpeedUp)
    static void describe(TypeBuilder<SpeedUp>&) {}
};
class CenterTrigger : public Component {
    BV_COMPONENT(CenterTrigger)
    static void describe(TypeBuilder<CenterTrigger>&) {}
};

}  // namespace bv
