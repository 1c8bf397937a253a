// The kart's life cycle and safety nets: death, tags, stuck and upended recovery, fall-out and
// height limits.
#include <algorithm>

#include "kart/arcade_kart.h"
#include "platform/core/engine.h"
#include "platform/physics/physics.h"

namespace bv::kart {
namespace {

constexpr float kStuckSpeed = 0.03f;       // units/s
constexpr float kStuckLift = 800.0f;       // units/s², for one step
constexpr float kHeightLimit = 4.0f;       // world y
constexpr float kHeightTime = 5.0f;        // seconds above the limit before the push
constexpr float kPushDownImpulse = 70.0f;  // mass × units/s, every step once over time
constexpr float kDeadBraking = 4.0f;       // share of a dead kart's ground speed lost per second
constexpr float kRestSpeed = 0.05f;        // units/s; slower than this a dead kart stands
constexpr float kRestTurn = 0.05f;         // rad/s
constexpr float kUpendedUp = 0.3f;         // the kart's up axis below this height: on its roof or side
constexpr float kUpendedSpeed = 1.0f;      // units/s
constexpr float kUpendedTime = 2.0f;       // seconds upended and still before it is put back

}  // namespace

void ArcadeKart::Die() {
    isDeath = true;
    canMove = false;
}

void ArcadeKart::ResetPosition() {
    if (respawnPlaces_ && respawnPlaces_->placeForRespawn(*this)) return;
    gameObject().setPosition(kRespawnPoint);
}

void ArcadeKart::PlaceAt(Vec3 position, Quat rotation) {
    gameObject().setPositionAndRotation(position, rotation);
    if (Rigidbody) {
        Rigidbody->setVelocity(Vec3::zero());
        Rigidbody->setAngularVelocity(Vec3::zero());
    }
    GroundPercent = 0;
    AirPercent = 0;
    aboveY10 = 0;
    upendedTime = 0;
}

void ArcadeKart::BrakeToAStop() {
    if (!Rigidbody) return;
    const float keep = std::max(0.0f, 1.0f - kDeadBraking * gameTime().fixedDeltaTime);
    Vec3 v = Rigidbody->velocity();
    v.x *= keep;
    v.z *= keep;
    if (v.x * v.x + v.z * v.z < kRestSpeed * kRestSpeed) v.x = v.z = 0;
    Rigidbody->setVelocity(v);
    Vec3 w = Rigidbody->angularVelocity() * keep;
    Rigidbody->setAngularVelocity(w.sqrMagnitude() < kRestTurn * kRestTurn ? Vec3::zero() : w);
}

void ArcadeKart::SetTag(const std::string& tag) {
    // The match sets the tag every frame; most frames it is the one the kart has.
    GameObject& o = gameObject();
    if (o.tag() != tag) o.setTag(tag);
    if (GameObject* c = o.child("KartCollider"))
        if (c->tag() != tag) c->setTag(tag);
}

bool ArcadeKart::IsStuck() const {
    return Rigidbody && Rigidbody->velocity().magnitude() < kStuckSpeed && GroundPercent > 0 && !isDeath;
}

void ArcadeKart::ResetIfStuck() {
    if (!IsStuck()) return;
    // In a match the kart starts afresh at a respawn place: the ground it last touched may be
    // the arena floor, whose middle is the lollipop's stand.
    if (respawnPlaces_ && respawnPlaces_->placeForRespawn(*this)) return;
    Rigidbody->addForce(Vec3{0, kStuckLift, 0}, ForceMode::Acceleration);
    // The lift only acts when the world steps, so the kart is still stuck here.
    if (!IsStuck()) return;
    GameObject* ground = liveLastGround();
    if (!ground) return;
    if (auto* collider = ground->getComponent<Collider>()) {
        Bounds b = collider->bounds();
        gameObject().setPosition(Vec3{b.center.x, b.max().y, b.center.z});
    }
}

void ArcadeKart::RightIfUpended() {
    // No wheel touches, so the stuck recovery leaves such a kart alone, and it cannot drive
    // off its roof: one that stayed there kept a match from ever ending.
    const bool upended = Rigidbody && !isDeath && GroundPercent == 0 && gameObject().up().y < kUpendedUp &&
                         Rigidbody->velocity().magnitude() < kUpendedSpeed;
    upendedTime = upended ? upendedTime + gameTime().fixedDeltaTime : 0;
    if (upendedTime < kUpendedTime) return;
    upendedTime = 0;
    if (respawnPlaces_ && respawnPlaces_->placeForRespawn(*this)) return;
    Vec3 f = gameObject().forward();
    f.y = 0;
    PlaceAt(gameObject().position() + Vec3{0, 1, 0},
            f.sqrMagnitude() > 1e-6f ? Quat::lookRotation(f.normalized()) : Quat::identity());
}

GameObject* ArcadeKart::liveLastGround() const {
    if (!lastGroundCollided) return nullptr;
    // Ground objects can be destroyed; look the pointer up among the living ones (rare path).
    // The id tells a new object at a reused address from the one that was touched; a link set
    // from outside (a scene file, a test) has no recorded id and is taken as it is.
    bool alive = false;
    scene().forEachObject([&](GameObject& o) {
        if (&o == lastGroundCollided) alive = recordedGround_ != lastGroundCollided || o.id() == lastGroundId_;
    });
    return alive ? lastGroundCollided : nullptr;
}

void ArcadeKart::onCollisionEnter(const Contact& contact) {
    if (!contact.object || !GroundLayers.contains(contact.object->layer())) return;
    lastGroundCollided = contact.object;
    recordedGround_ = contact.object;
    lastGroundId_ = contact.object->id();
}

void ArcadeKart::JudgeIfAbove10Die() {
    if (gameObject().position().y > kHeightLimit) {
        aboveY10 += gameTime().fixedDeltaTime;
        // Not reset by the push: every step above the limit pushes again once over time.
        if (aboveY10 > kHeightTime && Rigidbody)
            Rigidbody->addForce(Vec3{0, -kPushDownImpulse, 0}, ForceMode::Impulse);
    } else {
        aboveY10 = 0;
    }
}

}  // namespace bv::kart
