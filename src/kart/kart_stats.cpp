/*
 * Names the tuning fields for loading, supplies a kart's starting values and sums two records. The
 * sum lays a boost over a base: a modifier with only TopSpeed 5 set takes kartDefaults from 10 to
 * 15 and leaves the other fields as they were.
 */
#include "kart/kart_stats.h"

namespace bv::kart {

void Stats::describe(StructBuilder<Stats>& b) {
    b.field("TopSpeed", &Stats::TopSpeed)
        .field("Acceleration", &Stats::Acceleration)
        .field("ReverseSpeed", &Stats::ReverseSpeed)
        .field("ReverseAcceleration", &Stats::ReverseAcceleration)
        .field("AccelerationCurve", &Stats::AccelerationCurve)
        .field("Braking", &Stats::Braking)
        .field("CoastingDrag", &Stats::CoastingDrag)
        .field("Grip", &Stats::Grip)
        .field("Steer", &Stats::Steer)
        .field("AddedGravity", &Stats::AddedGravity)
        .field("Suspension", &Stats::Suspension);
}

// Returns a new record by value, so changing one kart's copy doesn't touch another's.
Stats Stats::kartDefaults() {
    Stats s;
    s.TopSpeed = 10;
    s.Acceleration = 5;
    s.ReverseSpeed = 5;
    s.ReverseAcceleration = 5;
    s.AccelerationCurve = 4;
    s.Braking = 10;
    s.CoastingDrag = 4;
    s.Grip = 0.95f;
    s.Steer = 5;
    s.AddedGravity = 1;
    s.Suspension = 0.2f;
    return s;
}

// A field added to Stats must be added here too: s starts at zero, so a forgotten field would come
// out as 0 even when the base has a value. Grip 0.95 plus 0.1 gives 1.05, so a caller that needs
// 0..1 has to limit the result.
Stats operator+(const Stats& a, const Stats& b) {
    Stats s;
    s.TopSpeed = a.TopSpeed + b.TopSpeed;
    s.Acceleration = a.Acceleration + b.Acceleration;
    s.ReverseSpeed = a.ReverseSpeed + b.ReverseSpeed;
    s.ReverseAcceleration = a.ReverseAcceleration + b.ReverseAcceleration;
    s.AccelerationCurve = a.AccelerationCurve + b.AccelerationCurve;
    s.Braking = a.Braking + b.Braking;
    s.CoastingDrag = a.CoastingDrag + b.CoastingDrag;
    s.Grip = a.Grip + b.Grip;
    s.Steer = a.Steer + b.Steer;
    s.AddedGravity = a.AddedGravity + b.AddedGravity;
    s.Suspension = a.Suspension + b.Suspension;
    return s;
}

void StatPowerup::describe(StructBuilder<StatPowerup>& b) {
    b.field("modifiers", &StatPowerup::modifiers)
        .field("PowerUpID", &StatPowerup::PowerUpID)
        .field("ElapsedTime", &StatPowerup::ElapsedTime)
        .field("MaxTime", &StatPowerup::MaxTime);
}

}  // namespace bv::kart
