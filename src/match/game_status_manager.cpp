#include "match/game_status_manager.h"

#include <string>

#include "kart/arcade_kart.h"
#include "match/kart_collision_weapon.h"
#include "match/level_access.h"
#include "platform/core/analytics.h"
#include "platform/core/engine.h"
#include "platform/render/effects.h"
#include "progression/gold.h"

namespace bv {

const std::string GameStatusManager::playerName = "KartClassic_Player";
GameStatusManager* GameStatusManager::singleton = nullptr;

const char* kartGameStateName(KartGameState s) {
    switch (s) {
    case KartGameState::WaitPlay: return "WaitPlay";
    case KartGameState::Play: return "Play";
    case KartGameState::Won: return "Won";
    case KartGameState::Lost: return "Lost";
    }
    return "?";
}

const char* matchEndReasonName(MatchEndReason r) {
    switch (r) {
    case MatchEndReason::None: return "";
    case MatchEndReason::Hold: return "hold";
    case MatchEndReason::Death: return "death";
    case MatchEndReason::Eliminated: return "eliminated";
    case MatchEndReason::Other: return "other";
    }
    return "";
}

void UiCoponent::describe(StructBuilder<UiCoponent>& b) {
    b.field("LoseMsg", &UiCoponent::LoseMsg)
        .field("WinMsg", &UiCoponent::WinMsg)
        .field("NextLevel", &UiCoponent::NextLevel)
        .field("Restart", &UiCoponent::Restart)
        .field("Upgrade", &UiCoponent::Upgrade)
        .field("winGoldAdd", &UiCoponent::winGoldAdd)
        .field("confettiCelebrationParticleSystem", &UiCoponent::confettiCelebrationParticleSystem);
}

void GameStatusManager::describe(TypeBuilder<GameStatusManager>& t) {
    t.field("gameState", &GameStatusManager::gameState)
        .field("controlPlayer", &GameStatusManager::controlPlayer)
        .field("ifTrain", &GameStatusManager::ifTrain)
        .field("uiCoponent", &GameStatusManager::uiCoponent)
        .op("win", &GameStatusManager::win)
        .op("Lost", &GameStatusManager::Lost);
}

namespace {

KartGameState stateOfScene() {
    return GameStatusManager::singleton ? GameStatusManager::singleton->gameState : KartGameState::Play;
}

void switchOn(GameObject* o) {
    if (o) o->setActive(true);
}

void sendProgression(int level, const char* result) {
    std::string world = "World_" + std::to_string(level);
    AnalyticsClient::instance().addProgressionEvent(ProgressionStatus::Start, world, result, "Level_Progress");
}

}  // namespace

void GameStatusManager::onLoad() {
    aiArcadeKarts.clear();
    scene().findComponents(aiArcadeKarts);
    gameState = KartGameState::WaitPlay;
    singleton = this;
    setMatchStateSource(&stateOfScene);
    controlPlayer = scene().findObject(playerName);
    if (controlPlayer) {
        ifTrain = false;
        arcadeKart = controlPlayer->getComponent<kart::ArcadeKart>();
        uiCoponent.winGoldAdd = scene().findComponent<WinGoldAdd>();
        uiCoponent.Upgrade = scene().findObject("Upgrade");
    } else {
        gameState = KartGameState::Play;
        ifTrain = true;
    }
}

void GameStatusManager::onDestroy() {
    if (singleton == this) {
        singleton = nullptr;
        setMatchStateSource(nullptr);
    }
}

bool GameStatusManager::ifAllDeath() const {
    // Only karts that take part count. A kart that the opponent count switched off (still
    // alive, never in the match) would otherwise keep every such level from being won by
    // eliminating the karts that really play; a dead kart counts as dead whether or not the
    // death handler has switched it off.
    for (kart::ArcadeKart* k : aiArcadeKarts) {
        if (!k || k->gameObject().name() == playerName) continue;
        if (!k->isDeath && k->gameObject().activeInHierarchy()) return false;
    }
    return true;
}

void GameStatusManager::update() {
    if (!controlPlayer || ifTrain) return;
    switch (gameState) {
    case KartGameState::WaitPlay:
        switchOn(uiCoponent.Upgrade);
        if (arcadeKart && arcadeKart->IfHaveInputs()) {
            gameState = KartGameState::Play;
            if (uiCoponent.Upgrade) uiCoponent.Upgrade->setActive(false);
            sendProgression(match::currentLevel(), "Start");
        }
        break;
    case KartGameState::Play:
        if (arcadeKart && arcadeKart->isDeath) {
            endReason = MatchEndReason::Death;
            Lost();
        } else if (ifAllDeath()) {
            endReason = MatchEndReason::Eliminated;
            win();
        }
        break;
    default: break;
    }
}

void GameStatusManager::Lost() {
    gameState = KartGameState::Lost;
    switchOn(uiCoponent.LoseMsg);
    switchOn(uiCoponent.Restart);
    int level = match::currentLevel();
    if (uiCoponent.winGoldAdd) {
        switchOn(uiCoponent.winGoldAdd->object());
        uiCoponent.winGoldAdd->SetGoleText(10 * level + 100);
    }
    switchOn(uiCoponent.Upgrade);
    sendProgression(level, "lose");
}

void GameStatusManager::win() {
    gameState = KartGameState::Won;
    switchOn(uiCoponent.WinMsg);
    switchOn(uiCoponent.NextLevel);
    switchOn(uiCoponent.Restart);
    if (GameObject* c = uiCoponent.confettiCelebrationParticleSystem) {
        switchOn(c);
        if (auto* fx = c->getComponent<ParticleEffect>()) fx->play();
    }
    int level = match::currentLevel();
    if (uiCoponent.winGoldAdd) {
        switchOn(uiCoponent.winGoldAdd->object());
        uiCoponent.winGoldAdd->SetGoleText(30 * level + 200);
    }
    switchOn(uiCoponent.Upgrade);
    match::setLevel(level + 1);
    sendProgression(level + 1, "win");
}

void GameStatusManager::setAddGoldNun(WinGoldAdd* label, kart::ArcadeKart* kart) {
    if (!label) return;
    int level = 0;
    if (kart)
        if (auto* w = kart->gameObject().getComponentInChildren<KartCollisionWeapon>(true)) level = w->weaponLevel;
    label->SetGoleText(10 * level);
}

}  // namespace bv
