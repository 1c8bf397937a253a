#pragma once
// A kart's tuning record and the timed boosts that add to it.
#include <string>

#include "platform/core/reflect.h"

namespace bv::kart {

// Speeds in units/s, accelerations in units/s². All zero by default: a boost's modifiers add
// nothing unless set. A kart's own record starts from kartDefaults().
struct Stats {
    BV_STRUCT(Stats)
    static void describe(StructBuilder<Stats>& b);

    float TopSpeed = 0;             // limit while accelerating forward
    float Acceleration = 0;         // forward thrust before the ramp
    float ReverseSpeed = 0;         // limit while reversing
    float ReverseAcceleration = 0;  // reverse thrust before the ramp
    float AccelerationCurve = 0;    // thrust × 5 × this at standstill, × 1 at the limit
    float Braking = 0;              // carried along; nothing brakes
    float CoastingDrag = 0;         // units/s lost per second with no acceleration input
    float Grip = 0;                 // 0..1 of sideways velocity removed at 30 per second
    float Steer = 0;                // degrees of heading offset per unit of steering input
    float AddedGravity = 0;         // extra multiples of world gravity with every wheel in the air
    float Suspension = 0;           // 0..1: flattens the grip axis, damps pitch and roll, tilt range

    static Stats kartDefaults();
};

// Field by field; nothing is clamped here.
Stats operator+(const Stats& a, const Stats& b);

// One timed boost. The pickup that owns the record hands the kart a pointer to it; the kart
// advances ElapsedTime in place.
struct StatPowerup {
    BV_STRUCT(StatPowerup)
    static void describe(StructBuilder<StatPowerup>& b);

    Stats modifiers;
    std::string PowerUpID;   // the creator's name for it; the kart never reads it
    float ElapsedTime = 0;   // seconds active
    float MaxTime = 0;       // seconds it lasts
};

}  // namespace bv::kart
