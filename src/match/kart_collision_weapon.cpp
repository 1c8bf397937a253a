/*
 * Drives one kart's weapon along two paths. Every frame it rebuilds the kart's speed, steering and
 * weapon size, then counts how long the kart has held the lollipop and ends the match when the
 * hold is long enough. On trigger contact it rams another kart, writing the hit into that kart's
 * own weapon and taking the lollipop if there is one. The rammed weapon's frame update clears
 * BounceFlag after its cooldown, and until then the particle component at the end polls it.
 */
#include "match/kart_collision_weapon.h"

#include <cmath>
#include <cstdio>

#include "kart/arcade_kart.h"
#include "match/agent_link.h"
#include "match/game_manager.h"
#include "match/game_status_manager.h"
#include "match/lollipop_trigger.h"
#include "platform/audio/one_shots.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/ui.h"
#include "platform/physics/physics.h"
#include "platform/render/effects.h"
#include "progression/standing.h"

namespace bv {

namespace {
const std::string kCarrierTag = "flagplayer";
// Worn by every kart that is not carrying, opponents included, not just by the player's.
const std::string kPlainTag = "Player";

float now() { return float(gameTime().time); }

// The first component named `typeName` on `o` or below it.
Component* findBelow(GameObject& o, const char* typeName) {
    // Looking the type up by its registered name avoids a dependency on its class; an unregistered
    // name gives null. The search is depth first, the object itself before its children.
    const ComponentType* t = findComponentType(typeName);
    if (!t) return nullptr;
    if (Component* c = o.getComponent(*t)) return c;
    for (GameObject* ch : o.children())
        if (Component* c = findBelow(*ch, typeName)) return c;
    return nullptr;
}
}  // namespace

void KartCollisionWeapon::describe(TypeBuilder<KartCollisionWeapon>& t) {
    t.field("BounceFactor", &KartCollisionWeapon::BounceFactor)
        .field("BounceSound", &KartCollisionWeapon::BounceSound)
        .field("stealSound", &KartCollisionWeapon::stealSound)
        .field("onRam", &KartCollisionWeapon::onRam)
        .field("BounceFlag", &KartCollisionWeapon::BounceFlag)
        .field("weaponLevel", &KartCollisionWeapon::weaponLevel)
        .field("startScale", &KartCollisionWeapon::startScale)
        .field("levelScale", &KartCollisionWeapon::levelScale)
        .field("hitedCooldown", &KartCollisionWeapon::hitCooldown)
        .field("lastActivatedHitedTimestamp", &KartCollisionWeapon::lastActivatedHitTimestamp)
        .field("startTopSpeed", &KartCollisionWeapon::startTopSpeed)
        .field("startSteer", &KartCollisionWeapon::startSteer)
        .field("kart", &KartCollisionWeapon::kart)
        .field("hitMeKartCollisionWeapon", &KartCollisionWeapon::hitMeKartCollisionWeapon)
        .field("getFlagTime", &KartCollisionWeapon::getFlagTime)
        .field("raceCountdownCanvas", &KartCollisionWeapon::raceCountdownCanvas)
        .field("raceCountdownTrigger", &KartCollisionWeapon::raceCountdownTrigger)
        .field("numberTextWinTime", &KartCollisionWeapon::numberTextWinTime)
        .field("numberTextWinTimeText", &KartCollisionWeapon::numberTextWinTimeText)
        .field("hitTime", &KartCollisionWeapon::hitTime)
        .op("initLevel", &KartCollisionWeapon::initLevel)
        .op("levelAdd", &KartCollisionWeapon::levelAdd)
        .op("resetAttribute", &KartCollisionWeapon::resetAttribute);
}

void KartCollisionWeapon::onLoad() {
    status_ = scene().findComponent<GameStatusManager>();
    gameManager_ = scene().findComponent<GameManager>();
    audio_ = AudioScene::of(scene());
    getFlagTime = 0;
    raceCountdownCanvas = scene().findObject("RaceCountdownCanvas");
    raceCountdownTrigger = raceCountdownCanvas ? raceCountdownCanvas->getComponent<TimelinePlayer>() : nullptr;
    numberTextWinTime = scene().findObject("NumberTextWinTime");
    numberTextWinTimeText = numberTextWinTime ? numberTextWinTime->getComponent<Text>() : nullptr;
    // Matches kHoldToWin, written out as text; a change to that constant has to be made here too.
    if (numberTextWinTimeText) numberTextWinTimeText->text = "20";
}

void KartCollisionWeapon::onStart() {
    lastActivatedHitTimestamp = -999;
    BounceFlag = false;
    // Taken before the first update scales the weapon, since growth is always applied to this
    // base; reading it later would compound the scale.
    startScale = gameObject().localScale();
    kart = gameObject().getComponentInParent<kart::ArcadeKart>();
    if (kart) {
        startTopSpeed = kart->initTopSpeed;
        startSteer = kart->initSteer;
    }
    hudText = findBelow(gameObject(), "HudText");
    if (numberTextWinTime) numberTextWinTime->setActive(false);
}

bool KartCollisionWeapon::carriesLollipop() const { return kart && lollipopOf(*kart); }

void KartCollisionWeapon::levelAdd(int n) {
    // The limit is tested before adding, so one call can pass it: at level 11 an n of 2 gives 13,
    // and from 12 on nothing is added.
    if (weaponLevel <= kMaxLevelForAdd) weaponLevel += n;
    if (!hudText) return;
    callOp(*hudText, "HUD", OpArg(n));  // HUD shows "+" and the number itself
}

void KartCollisionWeapon::update() {
    updateStats();
    updateHold();
}

// Works from the kart's initial values each time rather than from the last result, so nothing
// accumulates, and an upgrade bought or a level reset shows on the next frame.
void KartCollisionWeapon::updateStats() {
    if (!kart) return;
    const Store& store = engine().store();
    // Only the kart held by the match status gets the shop's upgrades. In training that pointer is
    // null, so every kart takes the difficulty factor.
    if (status_ && status_->arcadeKart && kart == status_->arcadeKart) {
        startTopSpeed = kart->initTopSpeed * progression::upgradeFactor(store, progression::Upgrade::Speed);
        startSteer = kart->initSteer * progression::upgradeFactor(store, progression::Upgrade::Steer);
    } else {
        // Three percent per step: step 5 gives a factor of 1.15 for both speed and steering.
        float factor = 1.0f + 0.03f * float(progression::difficultyStep(progression::level(store)));
        startTopSpeed = kart->initTopSpeed * factor;
        startSteer = kart->initSteer * factor;
    }
    // At level 3 the weapon is 1 + 0.28 × 3 = 1.84 times its start size, and the kart gains 2.58
    // units/s of top speed and 0.9 of steering.
    float growth = 1.0f + kGrowthPerLevel * float(weaponLevel);
    levelScale = startScale * growth;
    if (gameObject().localScale() != levelScale) gameObject().setLocalScale(levelScale);
    // Overwritten every frame, so a change made to these two stats elsewhere lasts only until the
    // next update.
    kart->baseStats.TopSpeed = startTopSpeed + kSpeedPerLevel * float(weaponLevel);
    kart->baseStats.Steer = startSteer + kSteerPerLevel * float(weaponLevel);
    // Each new ram renews the timestamp, so the flag drops hitCooldown seconds after the latest
    // hit, not the first.
    if (BounceFlag && now() - lastActivatedHitTimestamp >= hitCooldown) BounceFlag = false;
}

void KartCollisionWeapon::updateHold() {
    if (!kart) return;
    GameStatusManager* status = status_;
    KartGameState state = matchStateOf(status);
    // A carrier that dies drops the lollipop back on its stand: a dead kart neither wins by its
    // hold nor takes the lollipop out of play while its death animation runs.
    if (kart->isDeath && gameManager_ && lollipopOf(*kart)) gameManager_->initLollipop(kart);
    // Any frame without the lollipop, or outside Play, throws the count away: the hold has to be
    // continuous.
    if (state != KartGameState::Play || !lollipopOf(*kart)) {
        kart->SetTag(kPlainTag);
        getFlagTime = 0;
        return;
    }
    kart->SetTag(kCarrierTag);
    // Zero marks the start of a hold. Once time has been added below, the timeline is left to run;
    // stop before play makes it begin anew for a new carrier.
    if (getFlagTime == 0 && raceCountdownTrigger) {
        raceCountdownTrigger->stop();
        raceCountdownTrigger->play();
    }
    getFlagTime += gameTime().deltaTime;
    // Ties go to the even number: after 5.5 s the remaining 14.5 shows as 14, and after 6.5 s the
    // remaining 13.5 shows as 14 too.
    if (numberTextWinTimeText) {
        // Nearest integer, ties to the even neighbour (the default rounding mode).
        int left = int(std::nearbyint(kHoldToWin - getFlagTime));
        numberTextWinTimeText->text = std::to_string(left);
    }
    if (!(getFlagTime > kHoldToWin)) return;
    // Training ends through the game manager, with no result panels and no reward paid into the
    // wallet.
    if (!status || status->ifTrain) {
        if (kartAgent) {
            kartAgent->setReward(3);
            log::info("Win3f");
        }
        if (gameManager_) gameManager_->EndAgentGame();
    } else {
        // Set before win or Lost, as endReason requires. A hold completed by any kart but the
        // player's is a loss.
        status->endReason = MatchEndReason::Hold;
        if (kart->gameObject().name() == GameStatusManager::playerName)
            status->win();
        else
            status->Lost();
    }
    // Without this, a training match that stayed in Play with the same carrier would end again on
    // the next frame.
    getFlagTime = 0;
}

void KartCollisionWeapon::onTriggerEnter(const Contact& contact) {
    if (!contact.object || !kart) return;
    // Only a kart's solid body is rammed, not the volumes it carries (its weapon, a lollipop).
    if (contact.collider && contact.collider->isTrigger) return;
    auto* other = contact.object->getComponentInParent<kart::ArcadeKart>();
    if (!other || other == kart) return;
    // Rams still count while the match waits for input, but not once it is won or lost.
    if (GameStatusManager* s = status_)
        if (s->gameState != KartGameState::WaitPlay && s->gameState != KartGameState::Play) return;
    // Looked up before anything changes hands; null means the rammed kart carries nothing and
    // there is nothing to steal.
    LollipopTrigger* lollipop = lollipopOf(*other);
    auto* otherWeapon = other->gameObject().getComponentInChildren<KartCollisionWeapon>(true);
    if (!otherWeapon) return;
    float t = now();
    // hitTime is when the other weapon last rammed someone, so the first of two colliding karts
    // wins: if it rams at 10.0 s, an answer at 10.1 s is dropped, and one at 10.3 s counts. This
    // keeps a stolen lollipop from being taken straight back.
    if (t - otherWeapon->hitTime <= kReHitGuard) return;
    // A kart of several colliders enters with each of them at once: one ram.
    if (hitTime == t && otherWeapon->hitMeKartCollisionWeapon == this && otherWeapon->lastActivatedHitTimestamp == t)
        return;
    hitTime = t;
    if (audio_ && !BounceSound.empty())
        audio_->playOneShot({BounceSound, gameObject().position(), "Collision", 0.0f, 1.0f});
    if (other->Rigidbody)
        other->Rigidbody->addForce(kart->gameObject().position().normalized() * BounceFactor, ForceMode::Impulse);
    // The hit is recorded on the rammed kart's weapon, so the effects below that weapon show it,
    // not those of the kart that struck.
    otherWeapon->hitMeKartCollisionWeapon = this;
    otherWeapon->BounceFlag = true;
    otherWeapon->lastActivatedHitTimestamp = t;
    // A dead kart can still knock others back but cannot take the lollipop.
    if (lollipop && !kart->isDeath) steal(other, otherWeapon, lollipop);
    // Raised last, so handlers see the lollipop and the tags already exchanged.
    onRam.invoke(other->object());
}

void KartCollisionWeapon::steal(kart::ArcadeKart* rammed, KartCollisionWeapon* rammedWeapon, Component* lollipop) {
    // The cast holds because the only caller passes what lollipopOf returned.
    auto* l = static_cast<LollipopTrigger*>(lollipop);
    if (l->attachTo(*kart)) {
        // Both tags change at once instead of waiting for each weapon's next updateHold, which
        // would set the same values.
        rammed->SetTag(kPlainTag);
        kart->SetTag(kCarrierTag);
        if (audio_ && !stealSound.empty())
            audio_->playOneShot({stealSound, kart->gameObject().position(), "HUDObjective"});
    }
    if (kartAgent) kartAgent->setReward(6);
    if (rammedWeapon->kartAgent) rammedWeapon->kartAgent->setReward(-1);
}

void ParticlesOnKartBounceWeapon::describe(TypeBuilder<ParticlesOnKartBounceWeapon>& t) {
    t.presentation()
        .field("effect", &ParticlesOnKartBounceWeapon::effect)
        .field("vehicleBounce", &ParticlesOnKartBounceWeapon::vehicleBounce);
}

void ParticlesOnKartBounceWeapon::onLoad() {
    if (!effect) effect = gameObject().getComponent<ParticleEffect>();
    vehicleBounce = gameObject().getComponentInParent<KartCollisionWeapon>();
}

void ParticlesOnKartBounceWeapon::physicsStep() {
    // BounceFlag stays up for several steps, so polling catches it; an effect shorter than the
    // cooldown plays again while it is set.
    if (vehicleBounce && vehicleBounce->BounceFlag && effect && !effect->isPlaying()) effect->play();
}

}  // namespace bv
