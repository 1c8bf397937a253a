/*
 * Turns the state of the match, as one kart sees it, into the fixed row of floats its policy
 * reads. onStart looks up the kart, its weapon, the lollipop and the game manager once, and
 * writeObservations then reads them afresh at each call. Places in the world go through localOf,
 * which gives a direction and a capped distance in the kart's own frame, and add appends them. The
 * order of the writes is the layout, so each branch with nothing to report still writes its full
 * count of zeros.
 */
#include "ai/kart_sensor.h"

#include <algorithm>
#include <cmath>

#include "kart/arcade_kart.h"
#include "match/game_manager.h"
#include "match/kart_collision_weapon.h"
#include "match/lollipop_trigger.h"
#include "platform/core/scene.h"
#include "platform/physics/physics.h"

namespace bv {

void KartSensor::describe(TypeBuilder<KartSensor>& t) {
    t.inherits<SensorComponent>()
        .field("distanceScale", &KartSensor::distanceScale)
        .field("speedScale", &KartSensor::speedScale)
        .field("arenaCenter", &KartSensor::arenaCenter);
}

void KartSensor::onStart() {
    kart_ = gameObject().getComponentInParent<kart::ArcadeKart>();
    // Without a weapon the hold time is later written as 0.
    weapon_ = kart_ ? kart_->gameObject().getComponentInChildren<KartCollisionWeapon>(true) : nullptr;
    lollipop_ = scene().findComponent<LollipopTrigger>(true);
    manager_ = scene().findComponent<GameManager>();
}

namespace {

struct Local {
    float x = 0, z = 0, dist = 0;
};

// `world` as a direction and distance in the frame of `o`, flattened onto its x-z plane.
Local localOf(const GameObject& o, Vec3 world, float distanceScale) {
    // The position is subtracted first because a direction transform only turns the vector. Height
    // is dropped after the turn, so the plane is the kart's own, even when it is tilted.
    Vec3 d = o.inverseTransformDirection(world - o.position());
    d.y = 0;
    float m = d.magnitude();
    Local l;
    // Almost on top of the target there is no usable direction, so x and z stay 0 instead of
    // dividing by nearly nothing.
    if (m > 1e-4f) {
        l.x = d.x / m;
        l.z = d.z / m;
    }
    // With a scale of 40, a target 10 units away gives 0.25 and one 60 units away gives 1. The
    // lower bound on the scale avoids a division by zero.
    l.dist = std::min(1.0f, m / std::max(distanceScale, 1e-3f));
    return l;
}

void add(VectorSensor& out, const Local& l) {
    out.addObservation(l.x);
    out.addObservation(l.z);
    out.addObservation(l.dist);
}

}  // namespace

void KartSensor::writeObservations(VectorSensor& out) {
    if (!kart_) return;
    const GameObject& me = kart_->gameObject();
    const Vec3 myPos = me.position();
    kart::ArcadeKart* carrier = lollipop_ ? lollipop_->carrier() : nullptr;
    // kart_ is not null here, so a lollipop without a carrier never counts as this kart's.
    const bool mine = carrier == kart_;
    out.addObservation(mine);
    out.addObservation(carrier != nullptr && !mine);
    if (lollipop_ && !mine)
        add(out, localOf(me, lollipop_->gameObject().position(), distanceScale));
    else
        add(out, Local{});

    // The two nearest living rivals, without allocating.
    kart::ArcadeKart* best[2] = {nullptr, nullptr};
    // Squared distances on the ground, which sort the same as real ones without a square root.
    float bestD[2] = {1e30f, 1e30f};
    if (manager_) {
        for (kart::ArcadeKart* k : manager_->aiArcadeKarts) {
            if (!k || k == kart_ || k->isDeath || !k->gameObject().activeInHierarchy()) continue;
            Vec3 d = k->gameObject().position() - myPos;
            float dd = d.x * d.x + d.z * d.z;
            // A new nearest pushes the old one into second place. Squared distances 9, 4, 6 give
            // 9, then 4 and 9, then 4 and 6.
            if (dd < bestD[0]) {
                best[1] = best[0];
                bestD[1] = bestD[0];
                best[0] = k;
                bestD[0] = dd;
            } else if (dd < bestD[1]) {
                best[1] = k;
                bestD[1] = dd;
            }
        }
    }
    if (best[0]) {
        const GameObject& o = best[0]->gameObject();
        add(out, localOf(me, o.position(), distanceScale));
        Vec3 toMe = myPos - o.position();
        toMe.y = 0;
        Vec3 dir = toMe.normalized();
        Vec3 theirV = best[0]->Rigidbody ? best[0]->Rigidbody->velocity() : Vec3{};
        Vec3 myV = kart_->Rigidbody ? kart_->Rigidbody->velocity() : Vec3{};
        // The relative velocity along the line from the rival to this kart, positive while the gap
        // shrinks. A rival coming at 10 while this kart drives at it at 5 gives 15, written as
        // 0.75 with a speed scale of 20.
        float closing = dot(theirV - myV, dir);
        out.addObservation(std::clamp(closing / speedScale, -1.0f, 1.0f));
        Vec3 fwd = o.forward();
        fwd.y = 0;
        // 0.7071 is the cosine of 45 degrees. This tests where the rival's nose points, not where
        // it is moving.
        out.addObservation(dot(fwd.normalized(), dir) > 0.7071f);
    } else {
        // Five zeros in all, matching the five values of the branch above, so later values keep
        // their places.
        add(out, Local{});
        out.addObservation(0.0f);
        out.addObservation(0.0f);
    }
    if (best[1])
        add(out, localOf(me, best[1]->gameObject().position(), distanceScale));
    else
        add(out, Local{});

    // In the kart's frame z is speed along its nose, negative in reverse, and x is sideways slip.
    Vec3 v = kart_->Rigidbody ? me.inverseTransformDirection(kart_->Rigidbody->velocity()) : Vec3{};
    out.addObservation(std::clamp(v.x / speedScale, -1.0f, 1.0f));
    out.addObservation(std::clamp(v.z / speedScale, -1.0f, 1.0f));
    out.addObservation(std::clamp(myPos.x / distanceScale, -1.0f, 1.0f));
    out.addObservation(std::clamp(myPos.z / distanceScale, -1.0f, 1.0f));
    Vec3 f = me.forward();
    out.addObservation(f.x);
    out.addObservation(f.z);
    // Capped at 1, however long the hold time grows.
    out.addObservation(weapon_ ? std::min(1.0f, weapon_->getFlagTime / KartCollisionWeapon::kHoldToWin) : 0.0f);
    add(out, localOf(me, arenaCenter, distanceScale));
    out.addObservation(kart_->isDeath);
}

}  // namespace bv
