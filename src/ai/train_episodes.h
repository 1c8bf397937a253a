#pragma once
// Keeps training episodes going in a training scene: looks for the last survivor every frame
// (GameManager::isAllDeathButOne) and restarts the arena when an episode runs too long or
// every kart is dead, so no episode can stall.
#include "platform/core/reflect.h"

namespace bv {

class GameManager;
class GameStatusManager;

class TrainEpisodeLimit : public Component {
    BV_COMPONENT(TrainEpisodeLimit)
    static void describe(TypeBuilder<TrainEpisodeLimit>& t);

    float maxEpisodeSeconds = 60;  // game seconds from a restart; 0: no limit
    bool rewardLastSurvivor = true;

    int timeouts = 0;  // arena restarts made here (episodes cut short)

    void onLoad() override;
    void onStart() override;
    void update() override;

    // Ends every agent's episode as cut short and restarts the arena.
    void cutShort();

private:
    float startTime_ = 0;
    const GameStatusManager* status_ = nullptr;
    GameManager* gameManager_ = nullptr;
};

}  // namespace bv
