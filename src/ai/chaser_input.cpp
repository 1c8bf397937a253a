#include "ai/chaser_input.h"

#include <algorithm>
#include <cmath>

#include "kart/arcade_kart.h"
#include "match/lollipop_trigger.h"
#include "platform/core/engine.h"
#include "platform/physics/physics.h"

namespace bv::ai {

void ChaserInput::describe(TypeBuilder<ChaserInput>& t) {
    t.inherits<kart::BaseInput>()
        .field("fullSteerAngle", &ChaserInput::fullSteerAngle)
        .field("lead", &ChaserInput::lead)
        .field("probeDistance", &ChaserInput::probeDistance)
        .field("probeAngle", &ChaserInput::probeAngle)
        .field("avoidLayers", &ChaserInput::avoidLayers)
        .field("arenaCenter", &ChaserInput::arenaCenter)
        .field("arenaRadius", &ChaserInput::arenaRadius)
        .field("turnRadius", &ChaserInput::turnRadius);
}

void ChaserInput::onStart() {
    kart_ = gameObject().getComponent<kart::ArcadeKart>();
    lollipop_ = scene().findComponent<LollipopTrigger>(true);
    karts_.clear();
    scene().findComponents(karts_, true);
}

namespace {
Vec3 flat(Vec3 v) { return {v.x, 0, v.z}; }
}  // namespace

Vec3 ChaserInput::desiredDirection() const {
    Vec3 me = gameObject().position();
    if (!lollipop_) return flat(arenaCenter - me);
    if (!lollipop_->gameObject().activeInHierarchy()) {
        // Out of play with a carrier that was taken off the arena: go for the nearest kart.
        kart::ArcadeKart* nearest = nullptr;
        float best = 1e30f;
        for (kart::ArcadeKart* k : karts_) {
            if (!k || k == kart_ || k->isDeath || !k->gameObject().activeInHierarchy()) continue;
            float d = (k->gameObject().position() - me).sqrMagnitude();
            if (d < best) best = d, nearest = k;
        }
        return nearest ? flat(nearest->gameObject().position() - me) : flat(arenaCenter - me);
    }
    kart::ArcadeKart* carrier = lollipop_->carrier();
    if (!carrier) return flat(lollipop_->gameObject().position() - me);
    if (carrier != kart_) {
        Vec3 target = carrier->gameObject().position();
        // With a lead of 0.3, a carrier moving at 10 units a second is aimed at 3 units ahead of
        // its position.
        if (carrier->Rigidbody) target += carrier->Rigidbody->velocity() * lead;
        return flat(target - me);
    }
    // Carrying: away from the karts close by, weighted by nearness, and back toward the
    // middle when near the edge.
    Vec3 away;
    for (kart::ArcadeKart* k : karts_) {
        if (!k || k == kart_ || k->isDeath || !k->gameObject().activeInHierarchy()) continue;
        Vec3 d = flat(me - k->gameObject().position());
        // The floor of 0.5 limits one kart's push to 2 and avoids a division by zero when two
        // karts share a spot.
        float dist = std::max(d.magnitude(), 0.5f);
        away += d.normalized() * (1.0f / dist);
    }
    Vec3 toCenter = flat(arenaCenter - me);
    // Squared below, so the pull inwards stays weak near the middle: with a radius of 18, a kart 9
    // units out gets 0.25 and one at 18 gets 1.
    float out = toCenter.magnitude() / std::max(arenaRadius, 1.0f);
    Vec3 dir = away.normalized() + toCenter.normalized() * (out * out);
    // The two pulls can cancel out, which would leave no heading, so the kart keeps going
    // straight.
    if (dir.sqrMagnitude() < 1e-6f) dir = gameObject().forward();
    return dir;
}

float ChaserInput::wallAvoidance(float steer) const {
    Vec3 origin = gameObject().position() + Vec3{0, 0.3f, 0};
    Vec3 fwd = flat(gameObject().forward()).normalized();
    if (fwd.sqrMagnitude() < 1e-6f) return steer;
    // Ahead, left and right in one pass over the broadphase.
    RayQuery rays[3];
    RaycastHit hits[3];
    const float angles[3] = {0, -probeAngle, probeAngle};
    for (int i = 0; i < 3; ++i) rays[i] = {origin, Quat::angleAxis(angles[i], Vec3::up()) * fwd, probeDistance};
    const std::uint32_t hit = physics::raycastMany(rays, 3, hits, avoidLayers.value, true);
    auto reach = [&](int i) { return (hit >> i & 1u) ? hits[i].distance : probeDistance; };
    float ahead = reach(0), left = reach(1), right = reach(2);
    if (ahead >= probeDistance && left >= probeDistance && right >= probeDistance) return steer;
    // The nearer the wall, the more the open side wins over the target.
    float urgency = 1.0f - std::min({ahead, left, right}) / probeDistance;
    float away = right >= left ? 1.0f : -1.0f;
    return std::clamp(steer * (1.0f - urgency) + away * urgency * 1.5f, -1.0f, 1.0f);
}

void ChaserInput::physicsStep() {
    if (!kart_ || kart_->isDeath) {
        steer_ = 0;
        return;
    }
    Vec3 want = desiredDirection();
    Vec3 fwd = flat(gameObject().forward());
    float s = 0;
    if (want.sqrMagnitude() > 1e-6f && fwd.sqrMagnitude() > 1e-6f) {
        float off = signedAngle(fwd, want, Vec3::up());
        s = std::clamp(off / std::max(fullSteerAngle, 1.0f), -1.0f, 1.0f);
        // The circle through the target tangent to the heading has radius d / (2 sin off).
        // While carrying, `want` is a heading, not a target.
        if (turnRadius > 0 && !(lollipop_ && lollipop_->carrier() == kart_) &&
            want.magnitude() < 2 * turnRadius * std::sin(std::fabs(off) * kDeg2Rad))
            s = 0;
    }
    steer_ = wallAvoidance(s);
}

}  // namespace bv::ai
