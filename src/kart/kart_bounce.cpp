/*
 * Detects obstacles with a fan of rays and throws the kart back from them. Each frame update
 * either probes for a new bounce or, during the pause after one, turns the kart towards the
 * mirrored direction. A bounce takes away the kart's drive through canMove, and afterUpdate gives
 * it back once resumeTime has passed. hasCollided links the two and blocks new probes until then.
 * Every bounce also feeds a counter that sends the kart to its respawn position after a run of
 * quick ones.
 */
#include "kart/kart_bounce.h"

#include <bit>

#include "kart/arcade_kart.h"
#include "platform/audio/one_shots.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/physics/physics.h"

namespace bv::kart {

void KartBounce::describe(TypeBuilder<KartBounce>& t) {
    t.field("BounceFlag", &KartBounce::BounceFlag)
        .field("BounceFactor", &KartBounce::BounceFactor)
        .field("RotationSpeed", &KartBounce::RotationSpeed)
        .field("CollisionLayer", &KartBounce::CollisionLayer)
        .field("RayDistance", &KartBounce::RayDistance)
        .field("PauseTime", &KartBounce::PauseTime)
        .field("HeightOffset", &KartBounce::HeightOffset)
        .field("Angles", &KartBounce::Angles)
        .field("BounceSound", &KartBounce::BounceSound)
        .field("kart", &KartBounce::kart)
        .field("resumeTime", &KartBounce::resumeTime)
        .field("hasCollided", &KartBounce::hasCollided)
        .field("reflectionVector", &KartBounce::reflectionVector)
        .field("collideTime", &KartBounce::collideTime)
        .field("collideToShotNum", &KartBounce::collideToShotNum);
}

Vec3 KartBounce::GetDirectionFromAngle(float degrees, Vec3 axis, Vec3 zerothDirection) {
    return Quat::angleAxis(degrees, axis) * zerothDirection;
}

// Recomputes the turns only when Angles differs from the copy used last time. Entry i belongs to
// Angles[i], which the ray loop relies on.
const std::vector<Quat>& KartBounce::probeTurns() {
    if (turnAngles_ != Angles) {
        turnAngles_ = Angles;
        turns_.clear();
        for (float a : Angles) turns_.push_back(Quat::angleAxis(a, Vec3::up()));
    }
    return turns_;
}

void KartBounce::onLoad() { audio_ = AudioScene::of(scene()); }

void KartBounce::onStart() {
    if (!kart) kart = gameObject().getComponent<ArcadeKart>();
}

void KartBounce::update() {
    BounceFlag = false;
    // A dead kart only brakes to a stop.
    if (!kart || kart->isDeath) return;
    const double now = gameTime().time;
    GameObject& body = kart->gameObject();
    Vec3 origin = body.position();
    origin.y += HeightOffset;

    // A ray only matters when a bounce may start, so none is cast otherwise.
    const bool mayBounce = now > double(resumeTime) && !hasCollided && kart->LocalSpeed() > 0;
    if (mayBounce) {
        // The fan goes out together; the first ray in Angles order that hits decides.
        const Vec3 forward = body.forward();
        const std::vector<Quat>& turns = probeTurns();
        constexpr int kBatch = 8;
        RayQuery rays[kBatch];
        RaycastHit hits[kBatch];
        for (std::size_t next = 0; next < Angles.size();) {
            int n = 0;
            // Ten angles go out as eight rays and then two, the second group only when the first
            // hit nothing.
            for (; next < Angles.size() && n < kBatch; ++next)
                rays[n++] = {origin, turns[next] * forward, RayDistance};
            std::uint32_t hit = physics::raycastMany(rays, n, hits, CollisionLayer.value);
            if (!hit) continue;
            // The lowest set bit is the earliest angle: hit bits 0110 select ray 1, even if ray 2
            // struck something closer.
            bounce(hits[std::countr_zero(hit)], origin);
            return;  // also when the ray found the kart itself: no turn this frame
        }
    }
    // Turns by a share of the remaining angle, so the turn slows as it nears the target. A zero
    // reflection gives no heading to look along and is skipped.
    if (now < double(resumeTime) && reflectionVector.sqrMagnitude() > 0) {
        const Quat target = Quat::lookRotation(reflectionVector, Vec3::up());
        const float share = mathf::clamp01(RotationSpeed * gameTime().deltaTime);
        body.setRotation(Quat::slerp(body.rotation(), target, share));
    }
}

bool KartBounce::bounce(const RaycastHit& hit, Vec3 origin) {
    if (hit.collider) {
        const std::string& ownName = gameObject().name();
        // Climbs from the collider through its parents, since the collider may sit on a child
        // object. The match goes by object name, so a kart of the same name also counts as this
        // one.
        for (const GameObject* o = &hit.collider->gameObject(); o; o = o->parent()) {
            const auto* other = o->getComponent<KartBounce>();
            if (other && other->gameObject().name() == ownName) return false;
        }
    }
    const Vec3 incident = hit.point - origin;
    const Vec3 n = hit.normal.normalized();
    // Mirrors the approach about the surface: incident (1, 0, 1) on normal (0, 0, -1) gives (1, 0,
    // -1). Dropping y keeps the push and the turn horizontal.
    reflectionVector = incident - n * (2.0f * dot(incident, n));
    reflectionVector.y = 0;

    if (RigidBody* rb = kart->Rigidbody) {
        rb->setVelocity(rb->velocity() * 0.5f);
        // Normalised, so the push has the same strength however far away the hit was.
        rb->addForce(reflectionVector.normalized() * BounceFactor, ForceMode::Impulse);
    }
    kart->canMove = false;
    hasCollided = true;
    BounceFlag = true;
    resumeTime = float(gameTime().time + double(PauseTime));

    if (audio_ && !BounceSound.empty())
        audio_->playOneShot({BounceSound, kart->gameObject().position(), "Collision", 0.0f, 1.0f});
    DealIfFrequently();
    return true;
}

// With a PauseTime of 0.5, bounces at most 0.7 s apart form a chain. The first one sets the count
// to 0 and each quick follower adds 1, so the sixth bounce of a chain triggers the reset.
void KartBounce::DealIfFrequently() {
    const double now = gameTime().time;
    const double gap = now - double(collideTime);
    if (gap <= double(PauseTime) + 0.2) {
        if (++collideToShotNum >= 5) {
            log::info("collidetoshot reset position");
            collideToShotNum = 0;
            if (kart) kart->ResetPosition();
        }
    } else {
        collideToShotNum = 0;
    }
    collideTime = float(now);
}

// Runs for a dead kart too, although update returns early for one, so a pause cut short by death
// still ends. The hasCollided test means only a pause begun here is lifted.
void KartBounce::afterUpdate() {
    if (hasCollided && gameTime().time > double(resumeTime)) {
        if (kart) kart->canMove = true;
        hasCollided = false;
    }
}

}  // namespace bv::kart
