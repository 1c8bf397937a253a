#pragma once
// The match state of a level scene: waits for the player's first steering input, decides
// when the match is won or lost, shows the result panels, pays the reward and advances the
// level number on a win.
#include <string>
#include <vector>

#include "input/finger_show.h"
#include "match/match_state.h"
#include "platform/core/reflect.h"

namespace bv {

namespace kart {
class ArcadeKart;
}
class AudioScene;
class RewardDisplay;

const char* kartGameStateName(KartGameState s);  // "WaitPlay", "Play", "Won", "Lost"

// The result screen's panels, set in the scene (Upgrade and the reward label are looked up).
struct ResultPanels {
    BV_STRUCT(ResultPanels)
    static void describe(StructBuilder<ResultPanels>& b);
    GameObject* LoseMsg = nullptr;
    GameObject* WinMsg = nullptr;
    GameObject* NextLevel = nullptr;
    GameObject* Restart = nullptr;
    GameObject* Upgrade = nullptr;
    GameObject* winGoldAdd = nullptr;  // the reward label's object
    GameObject* confettiCelebrationParticleSystem = nullptr;  // object with a ParticleEffect
};

// Why the last match ended; kept for reports and tests, not read by the rules.
enum class MatchEndReason { None, Hold, Death, Eliminated, Other };
const char* matchEndReasonName(MatchEndReason r);  // "", "hold", "death", "eliminated", "other"

class GameStatusManager : public Component, public FirstInputGate {
    BV_COMPONENT(GameStatusManager)
    static void describe(TypeBuilder<GameStatusManager>& t);

    static const std::string playerName;  // "KartClassic_Player"

    KartGameState gameState = KartGameState::WaitPlay;
    GameObject* controlPlayer = nullptr;
    kart::ArcadeKart* arcadeKart = nullptr;
    std::vector<kart::ArcadeKart*> aiArcadeKarts;
    bool ifTrain = false;
    ResultPanels resultPanels;

    // Set just before win/Lost by whoever ends the match.
    MatchEndReason endReason = MatchEndReason::None;

    // Clips in assets/sounds that win and Lost play (mixer group "HUDVictory"); empty for none.
    std::string winSound = "win";
    std::string loseSound = "lose";

    // End the match: result panels, the reward paid into the wallet and shown, the level
    // moved on after a win, the progression event sent.
    void win();
    void Lost();
    bool ifAllDeath() const;
    // Leaves WaitPlay as the player's first input does: hides the upgrade panel, sends "Start".
    void startPlay();

    bool holdsForFirstInput() const override { return !ifTrain; }
    bool waitingForFirstInput() const override { return gameState == KartGameState::WaitPlay; }

    void onLoad() override;
    void update() override;

private:
    RewardDisplay* rewardLabel_ = nullptr;
    // Shown while a match waits, with the shop: it hides itself when play begins and, switched
    // off, has no frame update of its own to come back with the next match.
    GameObject* settingsButton_ = nullptr;
    // Pays the match's reward into the store and writes the store; returns the amount paid.
    int settle(bool won);
    AudioScene* audio_ = nullptr;  // the scene's, found at load; null without audio
    void showReward(int amount);
    void playResult(const std::string& clip);
};

// The state of the match that `status` runs; Play where a scene has no match rules.
inline KartGameState matchStateOf(const GameStatusManager* status) {
    return status ? status->gameState : KartGameState::Play;
}

}  // namespace bv
