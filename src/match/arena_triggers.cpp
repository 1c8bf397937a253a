/*
 * Turns contacts with trigger volumes into effects: launch impulses, timed boosts, weapon pickups
 * and calls to the GameManager. Most handlers first find the kart behind the contact and stop if
 * there is none; SimpleTrigger compares the touching body with a set one instead. The boost and
 * the weapon pickup then time their own return in update, against game time. DieDeal has no
 * contact handler: its DieEnd is called as an op and switches its player off.
 */
#include "match/arena_triggers.h"

#include "kart/arcade_kart.h"
#include "match/game_manager.h"
#include "match/game_status_manager.h"
#include "match/kart_collision_weapon.h"
#include "platform/core/engine.h"
#include "platform/physics/physics.h"

namespace bv {

namespace {

// Searches upwards from the touched object, since a kart's collider can sit on a child object.
kart::ArcadeKart* kartOfCollider(const Contact& c) {
    return c.object ? c.object->getComponentInParent<kart::ArcadeKart>() : nullptr;
}

// Looks on the object while the kart's Rigidbody link is unset. The result can still be null, so
// callers test it.
RigidBody* bodyOf(kart::ArcadeKart& k) {
    return k.Rigidbody ? k.Rigidbody : k.gameObject().getComponent<RigidBody>();
}

}  // namespace

void OverTrigger::onLoad() { gameManager_ = scene().findComponent<GameManager>(); }

// The manager is looked up once, in onLoad; in a scene without one this trigger does nothing.
void OverTrigger::onTriggerEnter(const Contact& contact) {
    kart::ArcadeKart* k = kartOfCollider(contact);
    if (!k || k->isDeath || !gameManager_) return;
    gameManager_->initAi(k);
}

void Catapult::describe(TypeBuilder<Catapult>& t) { t.field("BounceFactor", &Catapult::BounceFactor); }

void Catapult::onTriggerEnter(const Contact& contact) {
    kart::ArcadeKart* k = kartOfCollider(contact);
    if (!k) return;
    RigidBody* rb = bodyOf(*k);
    if (!rb) return;
    // The kart gets an upward impulse plus one of the same factor to the left or right, picked at
    // random. The directions are fixed, so the kart's heading plays no part.
    rb->addForce(Vec3::up() * BounceFactor, ForceMode::Impulse);
    if (engine().random().value() > 0.5f)
        rb->addForce(Vec3::left() * BounceFactor, ForceMode::Impulse);
    else
        rb->addForce(Vec3::right() * BounceFactor, ForceMode::Impulse);
}

void Catapult::CreateZeroNormalized(float delay, kart::ArcadeKart* k) {
    scene().routine(this, delay, [this, k] {
        if (!k) return;
        RigidBody* rb = bodyOf(*k);
        if (!rb) return;
        Random& r = engine().random();
        float r1 = r.value();
        float r2 = r.value();
        float r3 = r.value();
        // Half of BounceFactor scales each random number: with BounceFactor 10, the numbers 0.2,
        // 0.6 and 1 give (1, 3, 5).
        rb->addForce(Vec3{r1, r2, r3} * 0.5f * BounceFactor, ForceMode::Impulse);
    });
}

void ArcadeKartPowerup::describe(TypeBuilder<ArcadeKartPowerup>& t) {
    t.field("boostStats", &ArcadeKartPowerup::boostStats)
        .field("isCoolingDown", &ArcadeKartPowerup::isCoolingDown)
        .field("lastActivatedTimestamp", &ArcadeKartPowerup::lastActivatedTimestamp)
        .field("cooldown", &ArcadeKartPowerup::cooldown)
        .field("onPowerupActivated", &ArcadeKartPowerup::onPowerupActivated)
        .field("onPowerupFinishCooldown", &ArcadeKartPowerup::onPowerupFinishCooldown)
        .field("startPosition", &ArcadeKartPowerup::startPosition);
}

void ArcadeKartPowerup::onLoad() {
    // Both values replace whatever the fields held before. startPosition is where update puts the
    // pickup back after a cooldown.
    lastActivatedTimestamp = -9999;
    startPosition = gameObject().position();
}

void ArcadeKartPowerup::onTriggerEnter(const Contact& contact) {
    if (isCoolingDown) return;
    RigidBody* rb = contact.rigidBody;
    if (!rb) return;
    auto* k = rb->gameObject().getComponent<kart::ArcadeKart>();
    if (!k) return;
    lastActivatedTimestamp = float(gameTime().time);
    // The kart advances this same record in place, so it must go back to zero before each
    // hand-over; otherwise the next boost would start with its time already used.
    boostStats.ElapsedTime = 0;
    k->AddPowerup(&boostStats);
    rb->addForce(Vec3::up() * kLiftAcceleration, ForceMode::Acceleration);
    onPowerupActivated.invoke(contact.object);
    isCoolingDown = true;
}

void ArcadeKartPowerup::update() {
    if (isCoolingDown) {
        if (float(gameTime().time) - lastActivatedTimestamp > cooldown) {
            isCoolingDown = false;
            onPowerupFinishCooldown.invoke(object());
        }
        // Also runs in the frame that ends the cooldown; the next update finds the pickup away
        // from startPosition and puts it back.
        gameObject().setPosition(gameObject().position() + Vec3::up() * kClimbPerFrame);
    } else if (gameObject().position() != startPosition) {
        gameObject().setPosition(startPosition);
    }
}

void SimpleTrigger::describe(TypeBuilder<SimpleTrigger>& t) {
    t.field("triggerBody", &SimpleTrigger::triggerBody).field("onTriggerEnter", &SimpleTrigger::onTriggerEnterEvent);
}

void SimpleTrigger::onTriggerEnter(const Contact& contact) {
    // Without the null test, an unset triggerBody would match a contact that has no body and fire
    // the event.
    if (triggerBody && contact.rigidBody == triggerBody) onTriggerEnterEvent.invoke(contact.object);
}

void WeaponPickup::describe(TypeBuilder<WeaponPickup>& t) {
    t.field("respawnSeconds", &WeaponPickup::respawnSeconds)
        .field("look", &WeaponPickup::look)
        .field("onPickUp", &WeaponPickup::onPickUp)
        .field("taken", &WeaponPickup::taken)
        .field("takenTime", &WeaponPickup::takenTime)
        .op("reset", &WeaponPickup::reset);
}

void WeaponPickup::onLoad() { status_ = scene().findComponent<GameStatusManager>(); }

void WeaponPickup::reset() {
    taken = false;
    takenTime = -999;
    // The pickup's own object is never switched: its trigger must stay in the world.
    if (look && look != object()) look->setActive(true);
}

void WeaponPickup::update() {
    // With respawnSeconds 5 and a pickup taken at 12 s, the first update at 17 s or later brings
    // it back.
    if (taken && float(gameTime().time) - takenTime >= respawnSeconds) reset();
}

void WeaponPickup::onTriggerEnter(const Contact& contact) {
    // All checks come before taken is set, so a dead kart, a kart without a weapon or a contact
    // outside Play leaves the pickup for the next one.
    if (taken || matchStateOf(status_) != KartGameState::Play) return;
    kart::ArcadeKart* k = kartOfCollider(contact);
    if (!k || k->isDeath) return;
    auto* weapon = k->gameObject().getComponentInChildren<KartCollisionWeapon>(true);
    if (!weapon) return;
    taken = true;
    takenTime = float(gameTime().time);
    if (look && look != object()) look->setActive(false);
    // Listeners receive the object holding the weapon component, not the touched collider's
    // object.
    onPickUp.invoke(weapon->object());
}

void DieDeal::describe(TypeBuilder<DieDeal>& t) { t.field("player", &DieDeal::player).op("DieEnd", &DieDeal::DieEnd); }

void DieDeal::onLoad() { gameManager_ = scene().findComponent<GameManager>(); }

void DieDeal::DieEnd() {
    // The object with this name stays active, and its lollipop is not handled here.
    if (!player || player->name() == "KartClassic_Player") return;
    // A dead carrier that leaves the arena would take the lollipop with it, and no hold could
    // end the match any more: the lollipop goes back to its stand first.
    if (gameManager_)
        if (auto* k = player->getComponent<kart::ArcadeKart>()) gameManager_->initLollipop(k);
    player->setActive(false);
}

}  // namespace bv
