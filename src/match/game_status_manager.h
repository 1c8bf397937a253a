#pragma once
// The match state of a level scene: waits for the player's first steering input, decides
// when the match is won or lost, shows the result panels, pays the reward and advances the
// level number on a win.
#include <string>
#include <vector>

#include "match/match_state.h"
#include "platform/core/reflect.h"

namespace bv {

namespace kart {
class ArcadeKart;
}
class WinGoldAdd;

const char* kartGameStateName(KartGameState s);  // "WaitPlay", "Play", "Won", "Lost"

// The result screen's panels, set in the scene (Upgrade and winGoldAdd are looked up).
struct UiCoponent {
    BV_STRUCT(UiCoponent)
    static void describe(StructBuilder<UiCoponent>& b);
    GameObject* LoseMsg = nullptr;
    GameObject* WinMsg = nullptr;
    GameObject* NextLevel = nullptr;
    GameObject* Restart = nullptr;
    GameObject* Upgrade = nullptr;
    WinGoldAdd* winGoldAdd = nullptr;
    GameObject* confettiCelebrationParticleSystem = nullptr;  // object with a ParticleEffect
};

// Why the last match ended; kept for reports and tests, not read by the rules.
enum class MatchEndReason { None, Hold, Death, Eliminated, Other };
const char* matchEndReasonName(MatchEndReason r);  // "", "hold", "death", "eliminated", "other"

class GameStatusManager : public Component {
    BV_COMPONENT(GameStatusManager)
    static void describe(TypeBuilder<GameStatusManager>& t);

    static const std::string playerName;  // "KartClassic_Player"
    static GameStatusManager* singleton;

    KartGameState gameState = KartGameState::WaitPlay;
    GameObject* controlPlayer = nullptr;
    kart::ArcadeKart* arcadeKart = nullptr;
    std::vector<kart::ArcadeKart*> aiArcadeKarts;
    bool ifTrain = false;
    UiCoponent uiCoponent;

    // Set just before win/Lost by whoever ends the match.
    MatchEndReason endReason = MatchEndReason::None;

    void win();
    void Lost();
    bool ifAllDeath() const;
    // Shows 10 x the weapon level of `kart` on the reward label (and pays it).
    void setAddGoldNun(WinGoldAdd* label, kart::ArcadeKart* kart);

    void onLoad() override;
    void update() override;
    void onDestroy() override;
};

}  // namespace bv
