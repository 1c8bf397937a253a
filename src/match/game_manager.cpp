/*
 * Builds a match and, in training, rebuilds it. The load pass collects the karts, start slots and
 * pickups; the start pass then runs setUpMatch, which revives each kart, puts it on a random free
 * slot, resets its gear and sets the game state and time scale. That order matters, because the
 * set-up walks the lists that loading fills. Ending a training episode runs the same set-up again.
 * placeForRespawn works apart from it and picks a slot by distance, not by chance.
 */
#include "match/game_manager.h"

#include <algorithm>
#include <cfloat>

#include "input/finger_show.h"
#include "kart/arcade_kart.h"
#include "kart/kart_player_animator.h"
#include "match/agent_link.h"
#include "match/arena_triggers.h"
#include "match/game_status_manager.h"
#include "match/health_father.h"
#include "match/kart_collision_weapon.h"
#include "match/lollipop_trigger.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "progression/level_manager.h"

namespace bv {

void KartStartPos::describe(TypeBuilder<KartStartPos>& t) {
    t.field("pos", &KartStartPos::pos).field("haveUse", &KartStartPos::haveUse);
}

// A record only: placement below reads the slot object's current position, not pos.
void KartStartPos::onStart() { pos = gameObject().position(); }

void GameManager::describe(TypeBuilder<GameManager>& t) {
    t.field("fingerShow", &GameManager::fingerShow)
        .field("lollipopPosition", &GameManager::lollipopPosition)
        .op("FirstInitGame", &GameManager::FirstInitGame)
        .op("initGame", &GameManager::initGame)
        .op("clearStartPos", &GameManager::clearStartPos)
        .op("isAllDeathButOne", &GameManager::isAllDeathButOne)
        .op("RestartAgentGame", &GameManager::RestartAgentGame)
        .op("EndAgentGame", &GameManager::EndAgentGame);
}

namespace {

// The learning agent on a kart's object, if any.
match::IKartAgent* agentOf(kart::ArcadeKart* k) {
    if (!k) return nullptr;
    // Matches any component that implements the interface, whatever its concrete type; the first
    // one found wins.
    for (auto& c : k->gameObject().components())
        if (auto* a = dynamic_cast<match::IKartAgent*>(c.get())) return a;
    return nullptr;
}

// Clears the driver's death pose.
void clearDeathPose(kart::ArcadeKart& k) {
    if (auto* a = k.gameObject().getComponentInChildren<kart::KartPlayerAnimator>(true)) a->setDie(false);
}

}  // namespace

void GameManager::onLoad() {
    aiArcadeKarts.clear();
    scene().findComponents(aiArcadeKarts);
    startPos.clear();
    scene().findComponents(startPos);
    pickups_.clear();
    scene().findComponents(pickups_);
    if (!fingerShow)
        if (auto* hint = scene().findComponent<FingerShow>()) fingerShow = hint->object();
    lollipopPosition = scene().findObject("LollipopPosition");
    status_ = scene().findComponent<GameStatusManager>();
    levelManager_ = scene().findComponent<LevelManager>();
    log::setEnabled(false);
}

void GameManager::onStart() {
    FirstInitGame();
    clearStartPos();
    if (status_ && !status_->ifTrain) status_->gameState = KartGameState::WaitPlay;
}

void GameManager::FirstInitGame() { setUpMatch(); }
void GameManager::initGame() { setUpMatch(); }

void GameManager::setUpMatch() {
    // Frees the slots first, so the karts of this pass draw from the full set.
    clearStartPos();
    for (kart::ArcadeKart* k : aiArcadeKarts) {
        if (!k) continue;
        k->isDeath = false;
        k->canMove = true;
        k->gameObject().setActive(true);
        if (auto* w = k->gameObject().getComponentInChildren<KartCollisionWeapon>(true)) w->initLevel();
        if (auto* h = k->gameObject().getComponent<HealthFather>()) h->Init();
        initAi(k);
        clearDeathPose(*k);
        initLollipop(k);
    }
    GameStatusManager* status = status_;
    if (status) {
        status->gameState = KartGameState::WaitPlay;
        status->endReason = MatchEndReason::None;
    }
    for (WeaponPickup* p : pickups_)
        if (p) p->reset();
    if (fingerShow) fingerShow->setActive(true);
    // Training enters Play at once and leaves the time scale alone. Otherwise time stops only if a
    // touch hint exists, since without one nothing here would let it run again.
    if (status && status->ifTrain) {
        status->gameState = KartGameState::Play;
    } else if (status || scene().findObject(GameStatusManager::playerName)) {
        // A match that waits for the first input stands still from here, before any physics
        // step of this frame; the touch hint lets time run once the wait is over.
        gameTime().timeScale = status && status->holdsForFirstInput() && fingerShow ? 0.0f : 1.0f;
        if (levelManager_) levelManager_->setNNModel();
    }
    // The marks serve this pass only; left set, a later initAi call would find these slots taken.
    clearStartPos();
}

void GameManager::clearStartPos() {
    for (KartStartPos* p : startPos)
        if (p) p->haveUse = false;
}

void GameManager::initAi(kart::ArcadeKart* k) {
    if (!k) return;
    GameObject& o = k->gameObject();
    Random& r = engine().random();
    bool placed = false;
    for (int draw = 0; draw < kMaxDraws && !placed; ++draw) {
        // With 4 slots in the scene, a draw of 7 is simply wasted and the next one tried, so a
        // free slot is found by repetition. The cap on draws ends the loop when no slot is free.
        int i = r.range(0, kSlotCount);
        // A scene with fewer slots than the draw range: the missing ones count as taken.
        if (i < int(startPos.size()) && startPos[std::size_t(i)] && !startPos[std::size_t(i)]->haveUse) {
            // At rest: a kart keeps no speed from before its new start.
            k->PlaceAt(startPos[std::size_t(i)]->gameObject().position(), Quat::identity());
            startPos[std::size_t(i)]->haveUse = true;
            placed = true;
        }
    }
    // No free slot was hit, for example with more karts than slots: the kart stays where it is and
    // only its rotation is reset.
    if (!placed) {
        o.setRotation(Quat::identity());
        log::info(">10000 break initai");
    }
}

// Scores each slot by its squared distance to the nearest other active kart and takes the highest
// score. If slot A has karts at 9 and 100 and slot B at 16 and 25, the scores are 9 and 16 and B
// wins. The haveUse marks play no part here.
bool GameManager::placeForRespawn(kart::ArcadeKart& k) {
    KartStartPos* best = nullptr;
    float bestDistance = -1;
    for (KartStartPos* p : startPos) {
        if (!p) continue;
        const Vec3 at = p->gameObject().position();
        float nearest = FLT_MAX;
        for (kart::ArcadeKart* other : aiArcadeKarts)
            if (other && other != &k && other->gameObject().activeInHierarchy())
                nearest = std::min(nearest, (other->gameObject().position() - at).sqrMagnitude());
        // Starting from -1 lets even a slot with a kart right on it (score 0) be chosen. With no
        // other active kart each slot scores FLT_MAX, and the strict comparison keeps the first.
        if (nearest > bestDistance) {
            bestDistance = nearest;
            best = p;
        }
    }
    if (!best) return false;
    const Vec3 at = best->gameObject().position();
    Vec3 toStand = (lollipopPosition ? lollipopPosition->position() : Vec3::zero()) - at;
    // Dropping the height difference keeps the kart level when it turns to the stand. A slot
    // within 0.001 units of the stand gives no usable direction, so it gets the identity rotation.
    toStand.y = 0;
    k.PlaceAt(at, toStand.sqrMagnitude() > 1e-6f ? Quat::lookRotation(toStand.normalized()) : Quat::identity());
    return true;
}

// Only a kart for which lollipopOf finds a trigger gets the tag; without a stand the lollipop
// stays put but the tag is still set.
void GameManager::initLollipop(kart::ArcadeKart* k) {
    if (!k) return;
    LollipopTrigger* l = lollipopOf(*k);
    if (!l) return;
    if (lollipopPosition) {
        l->gameObject().setPositionAndRotation(lollipopPosition->position(), lollipopPosition->rotation());
        l->gameObject().setParent(lollipopPosition);
    }
    k->SetTag("Player");
}

// A switched-off kart counts as dead here, and an empty roster gives true.
bool GameManager::isAllDeath() const {
    for (kart::ArcadeKart* k : aiArcadeKarts)
        if (k && !k->isDeath && k->gameObject().activeInHierarchy()) return false;
    return true;
}

// Stricter than the negation of isAllDeath: one null, dead or switched-off entry is enough for
// false.
bool GameManager::isAllLive() const {
    for (kart::ArcadeKart* k : aiArcadeKarts)
        if (!k || k->isDeath || !k->gameObject().activeInHierarchy()) return false;
    return true;
}

bool GameManager::IfOnlyOneLive() const {
    std::size_t dead = 0;
    for (kart::ArcadeKart* k : aiArcadeKarts)
        if (k && k->isDeath) ++dead;
    // Adding 1 on the left avoids an unsigned wrap for an empty roster: 0 + 1 == 0 is false. With
    // 4 entries, 3 must be dead.
    return dead + 1 == aiArcadeKarts.size();
}

void GameManager::isAllDeathButOne() {
    if (!IfOnlyOneLive()) return;
    // Holds the win back until more than 20 s after the last restart. The initial resetTime of
    // -999 leaves this open for the first round.
    if (!(float(gameTime().time) - resetTime > 20.0f)) return;
    for (kart::ArcadeKart* k : aiArcadeKarts) {
        if (!k || k->isDeath) continue;
        log::info("isAllDeathButOne win20f");
        if (match::IKartAgent* a = agentOf(k)) a->setReward(20);
        EndAgentGame();
        return;
    }
}

void GameManager::RestartAgentGame() {
    if (!status_ || !status_->ifTrain) return;
    resetTime = float(gameTime().time);
    initGame();
    log::info("train RestartAgentGame");
}

// Each agent's episode is closed before the karts are reset, so none of them sees the new
// placement as part of the old episode.
void GameManager::EndAgentGame() {
    for (kart::ArcadeKart* k : aiArcadeKarts)
        if (match::IKartAgent* a = agentOf(k)) a->endEpisode();
    RestartAgentGame();
}

// The value goes to the agents of the other karts, not to that of the kart passed in; with null,
// every agent in the roster gets it.
void GameManager::PunishAgent(kart::ArcadeKart* kart, float value) {
    for (kart::ArcadeKart* k : aiArcadeKarts) {
        if (k == kart) continue;
        if (match::IKartAgent* a = agentOf(k)) a->setReward(value);
    }
}

}  // namespace bv
