/*
 * Runs a match as a small state machine. The load pass looks for the player's kart by name and
 * chooses between a played match and training. Each frame then moves WaitPlay to Play on the first
 * input, and Play to Won or Lost on a death or an elimination; other code may also call win or
 * Lost directly. Both endings set the state first, then show their panels, settle the reward and
 * send an event. From Won or Lost the frame update does nothing more.
 */
#include "match/game_status_manager.h"

#include <string>

#include "kart/arcade_kart.h"
#include "match/kart_collision_weapon.h"
#include "match/reward_display.h"
#include "platform/audio/one_shots.h"
#include "platform/core/analytics.h"
#include "platform/core/engine.h"
#include "platform/render/effects.h"
#include "progression/standing.h"

namespace bv {

const std::string GameStatusManager::playerName = "KartClassic_Player";

const char* kartGameStateName(KartGameState s) {
    switch (s) {
    case KartGameState::WaitPlay: return "WaitPlay";
    case KartGameState::Play: return "Play";
    case KartGameState::Won: return "Won";
    case KartGameState::Lost: return "Lost";
    }
    // Reached only by a value outside the enum, since the cases above cover all four states.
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

void ResultPanels::describe(StructBuilder<ResultPanels>& b) {
    b.field("LoseMsg", &ResultPanels::LoseMsg)
        .field("WinMsg", &ResultPanels::WinMsg)
        .field("NextLevel", &ResultPanels::NextLevel)
        .field("Restart", &ResultPanels::Restart)
        .field("Upgrade", &ResultPanels::Upgrade)
        .field("winGoldAdd", &ResultPanels::winGoldAdd)
        .field("confettiCelebrationParticleSystem", &ResultPanels::confettiCelebrationParticleSystem);
}

void GameStatusManager::describe(TypeBuilder<GameStatusManager>& t) {
    t.field("gameState", &GameStatusManager::gameState)
        .field("controlPlayer", &GameStatusManager::controlPlayer)
        .field("ifTrain", &GameStatusManager::ifTrain)
        .field("uiCoponent", &GameStatusManager::resultPanels)
        .field("winSound", &GameStatusManager::winSound)
        .field("loseSound", &GameStatusManager::loseSound)
        .op("win", &GameStatusManager::win)
        .op("Lost", &GameStatusManager::Lost);
}

namespace {

// Accepts null, so a panel that the scene leaves out is simply skipped.
void switchOn(GameObject* o) {
    if (o) o->setActive(true);
}

void sendProgression(int level, const char* result) {
    std::string world = "World_" + std::to_string(level);
    AnalyticsClient::instance().addProgressionEvent(ProgressionStatus::Start, world, result, "Level_Progress");
}

}  // namespace

void GameStatusManager::onLoad() {
    audio_ = AudioScene::of(scene());
    aiArcadeKarts.clear();
    scene().findComponents(aiArcadeKarts);
    gameState = KartGameState::WaitPlay;
    controlPlayer = scene().findObject(playerName);
    if (controlPlayer) {
        ifTrain = false;
        arcadeKart = controlPlayer->getComponent<kart::ArcadeKart>();
        rewardLabel_ = scene().findComponent<RewardDisplay>();
        // The label is found through RewardDisplay; the cast crosses to its Component side, which
        // gives access to the scene object that showReward switches on.
        resultPanels.winGoldAdd = rewardLabel_ ? dynamic_cast<Component*>(rewardLabel_)->object() : nullptr;
        resultPanels.Upgrade = scene().findObject("Upgrade");
        settingsButton_ = scene().findObject("SettingsButton");
    } else {
        // Without a player nobody could give the first input, so the match starts in Play, and
        // update returns at once.
        gameState = KartGameState::Play;
        ifTrain = true;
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
    // Also the answer when no opponent takes part: such a level is won on its first frame in Play.
    return true;
}

void GameStatusManager::update() {
    if (!controlPlayer || ifTrain) return;
    switch (gameState) {
    case KartGameState::WaitPlay:
        switchOn(resultPanels.Upgrade);
        switchOn(settingsButton_);
        if (arcadeKart && arcadeKart->IfHaveInputs()) startPlay();
        break;
    case KartGameState::Play:
        // The player's death is tested first, so if the player and the last opponent die in the
        // same frame the match is lost.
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

void GameStatusManager::startPlay() {
    // In the starting frame WaitPlay has already switched the upgrade panel on, so hiding it here
    // comes last; with the state changed, later frames leave it hidden until the result.
    gameState = KartGameState::Play;
    if (resultPanels.Upgrade) resultPanels.Upgrade->setActive(false);
    sendProgression(progression::level(engine().store()), "Start");
}

void GameStatusManager::Lost() {
    gameState = KartGameState::Lost;
    playResult(loseSound);
    switchOn(resultPanels.LoseMsg);
    switchOn(resultPanels.Restart);
    int level = progression::level(engine().store());
    // settle runs before showReward is entered, so the reward is paid and written even in a scene
    // with no label to show it.
    showReward(settle(false));
    // Brings back the shop that startPlay hid, so upgrades can be bought between matches.
    switchOn(resultPanels.Upgrade);
    sendProgression(level, "lose");
}

void GameStatusManager::win() {
    gameState = KartGameState::Won;
    playResult(winSound);
    switchOn(resultPanels.WinMsg);
    switchOn(resultPanels.NextLevel);
    switchOn(resultPanels.Restart);
    if (GameObject* c = resultPanels.confettiCelebrationParticleSystem) {
        switchOn(c);
        if (auto* fx = c->getComponent<ParticleEffect>()) fx->play();
    }
    showReward(settle(true));
    switchOn(resultPanels.Upgrade);
    sendProgression(progression::level(engine().store()), "win");
}

int GameStatusManager::settle(bool won) {
    Store& store = engine().store();
    int paid = progression::settleMatch(store, won);
    // The reward is on disk from the moment the result shows, not a quarter second later.
    store.flush();
    return paid;
}

void GameStatusManager::playResult(const std::string& clip) {
    // Silent without an audio scene or with an empty clip name; the rest of the ending goes on
    // unchanged.
    if (audio_ && !clip.empty()) audio_->playOneShot({clip, gameObject().position(), "HUDVictory"});
}

void GameStatusManager::showReward(int amount) {
    if (!rewardLabel_) return;
    switchOn(resultPanels.winGoldAdd);
    rewardLabel_->showReward(amount);
}


}  // namespace bv
