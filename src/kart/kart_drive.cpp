// The driving rules: ground rays, thrust ramp, speed cap, steering, grip, pitch and roll
// damping, and the visual settling of the suspension body.
#include <cfloat>
#include <cmath>

#include "kart/arcade_kart.h"
#include "platform/core/engine.h"
#include "platform/physics/physics.h"

namespace bv::kart {
namespace {

// Shortest signed angle from `from` to `to`, degrees in (-180, 180].
float deltaAngle(float from, float to) {
    float d = std::fmod(to - from, 360.0f);
    if (d < 0) d += 360.0f;
    if (d > 180.0f) d -= 360.0f;
    return d;
}

}  // namespace

void ArcadeKart::CountGroundedWheels(int& grounded, float& minHeight) const {
    grounded = 0;
    minHeight = FLT_MAX;
    // The wheels' rays go out together, eight at a time. They start inside the kart's own box,
    // which a ray from inside never hits, so they do not test it at all.
    constexpr int kBatch = 8;
    RayQuery rays[kBatch];
    RaycastHit hits[kBatch];
    for (std::size_t next = 0; next < Wheels.size();) {
        int n = 0;
        for (; next < Wheels.size() && n < kBatch; ++next)
            if (GameObject* wheel = Wheels[next]) rays[n++] = {wheel->position(), Vec3::down(), RaycastDist};
        std::uint32_t hit = physics::raycastMany(rays, n, hits, physics::kDefaultRaycastLayers, false, Rigidbody);
        for (int i = 0; i < n; ++i) {
            if (!(hit >> i & 1u)) continue;
            ++grounded;
            // A marker touching the ground (distance 0) counts but sets no height.
            if (hits[i].distance > 0 && hits[i].distance < minHeight) minHeight = hits[i].distance;
        }
    }
}

void ArcadeKart::GroundVehicle(float minHeight) {
    if (GroundPercent >= 1.0f && MinHeightThreshold > minHeight) {
        GameObject& o = gameObject();
        o.setPosition(o.position() + o.up() * (MinHeightThreshold - minHeight));
    }
}

void ArcadeKart::MoveVehicle(float accelInput, float turnInput) {
    if (!Rigidbody) return;
    const float dt = gameTime().fixedDeltaTime;
    const GameObject& o = gameObject();
    const Vec3 forward = o.forward();
    const Vec3 up = o.up();
    const Vec3 velocity = Rigidbody->velocity();

    const float localForwardSpeed = o.inverseTransformDirection(velocity).z;
    const bool forwardGear = accelInput >= 0;
    const float limit = forwardGear ? finalStats.TopSpeed : finalStats.ReverseSpeed;
    const float thrust = forwardGear ? finalStats.Acceleration : finalStats.ReverseAcceleration;

    // Thrust ramps from 5 × AccelerationCurve at standstill down to 1 at the limit.
    const float speed = velocity.magnitude();
    const float fraction = limit > 0 ? speed / limit : 1.0f;
    const float ramp = mathf::lerp(finalStats.AccelerationCurve * 5.0f, 1.0f, fraction * fraction);
    const float acceleration = thrust * ramp;

    const float turnPower = finalStats.Steer * turnInput;  // degrees
    const Vec3 heading = Quat::angleAxis(turnPower, up) * forward;
    Vec3 push = heading * (accelInput * acceleration * GroundPercent);
    Vec3 gripHeading = heading;
    gripHeading.y = mathf::lerp(heading.y, 0.0f, finalStats.Suspension);

    const bool belowLimit = speed < limit;
    if (!belowLimit) push = Vec3::zero();
    Vec3 v = velocity + push * dt;
    v.y = velocity.y;  // thrust never changes vertical speed
    // A kart that came in at or above its limit keeps its excess speed.
    if (belowLimit && v.magnitude() > limit) v = v.normalized() * limit;
    if (std::fabs(accelInput) < 0.01f) v = moveTowards(v, Vec3{0, velocity.y, 0}, dt * finalStats.CoastingDrag);
    Rigidbody->setVelocity(v);

    ApplyAngularSuspension();

    // Yaw rate chases turnPower × 0.4 rad/s at up to 20 rad/s²; the velocity turns with the
    // steering at 25 × turnPower degrees per second.
    const float k = (localForwardSpeed < 0 && accelInput < 0) ? -0.4f : 0.4f;
    Vec3 w = Rigidbody->angularVelocity();
    w.y = mathf::moveTowards(w.y, turnPower * k, dt * 20.0f);
    Rigidbody->setAngularVelocity(w);
    v = Quat::angleAxis(turnPower * 25.0f * dt, Vec3::up()) * Rigidbody->velocity();

    // Grip removes velocity along the lateral axis; not normalised, so a tilted heading grips less.
    const Vec3 lateral = cross(gripHeading, o.up());
    v -= lateral * (dot(lateral, v) * finalStats.Grip * 30.0f * dt);
    Rigidbody->setVelocity(v);
}

void ArcadeKart::ApplyAngularSuspension() {
    if (!Rigidbody) return;
    const float dt = gameTime().fixedDeltaTime;
    const Vec3 r = gameObject().right();
    const Vec3 f = gameObject().forward();
    const Vec3 p{r.x, 0, r.z};
    const Vec3 q{f.x, 0, f.z};
    const float factor = GroundPercent > 0.5f ? finalStats.Suspension : std::min(finalStats.Suspension, 0.5f);
    Vec3 w = Rigidbody->angularVelocity();
    w -= (p * dot(p, w) + q * dot(q, w)) * (factor * 10.0f * dt);
    Rigidbody->setAngularVelocity(w);
}

void ArcadeKart::GroundAirborne() {
    if (!Rigidbody || AirPercent < 1.0f) return;
    const float dt = gameTime().fixedDeltaTime;
    Rigidbody->setVelocity(Rigidbody->velocity() + physics::gravity() * (dt * finalStats.AddedGravity));
}

void ArcadeKart::AnimateSuspension() {
    if (!SuspensionBody) return;
    const float dt = gameTime().fixedDeltaTime;
    const Vec3 e = gameObject().eulerAngles();  // each in [0, 360)
    // Pitch is shown damped near level, in full beyond Suspension × 45 degrees nose-down,
    // and not at all nose-up.
    const float level = std::fabs(360.0f - e.x) < std::fabs(e.x) ? 360.0f : 0.0f;
    const float deviation = deltaAngle(level, e.x);
    const float range = finalStats.Suspension * 45.0f;
    const float t = range > 0 ? mathf::clamp01(deviation / range) : 0.0f;
    const float shownPitch = mathf::lerp(level, e.x, t * t);
    const Quat target = SuspensionBody->rotation().inverse() * Quat::euler(shownPitch, e.y, e.z);

    const float settle = mathf::clamp01(5.0f * dt);
    const Vec3 pos = SuspensionBody->localPosition();
    SuspensionBody->setLocalPosition(pos + (suspensionNeutralPos - pos) * settle);
    SuspensionBody->setLocalRotation(Quat::slerp(SuspensionBody->localRotation(), target, settle));
}

void ArcadeKart::AdjustAirRotate() {
    if (Rigidbody) Rigidbody->maxAngularVelocity = 30.0f;
}

}  // namespace bv::kart
