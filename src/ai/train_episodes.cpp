/*
 * Watches a training arena each frame and restarts it when the episode has run too long or no kart
 * is left alive. It acts only while the status manager says the scene is training, and cutShort
 * can also be called from outside.
 */
#include "ai/train_episodes.h"

#include <algorithm>

#include "ai/kart_agent.h"
#include "kart/arcade_kart.h"
#include "match/game_manager.h"
#include "match/game_status_manager.h"
#include "platform/core/engine.h"

namespace bv {

void TrainEpisodeLimit::describe(TypeBuilder<TrainEpisodeLimit>& t) {
    t.field("maxEpisodeSeconds", &TrainEpisodeLimit::maxEpisodeSeconds)
        .field("rewardLastSurvivor", &TrainEpisodeLimit::rewardLastSurvivor)
        .op("cutShort", &TrainEpisodeLimit::cutShort);
}

void TrainEpisodeLimit::onLoad() {
    status_ = scene().findComponent<GameStatusManager>();
    gameManager_ = scene().findComponent<GameManager>();
}

void TrainEpisodeLimit::onStart() { startTime_ = float(gameTime().time); }

void TrainEpisodeLimit::update() {
    GameManager* gm = gameManager_;
    if (!status_ || !status_->ifTrain || !gm) return;
    if (rewardLastSurvivor) gm->isAllDeathButOne();
    const float now = float(gameTime().time);
    // Counts from the later of the last reset and this component's start. With a start at 5, a
    // reset at 30 and a limit of 60, the cut comes after 90.
    const float since = now - std::max(gm->resetTime, startTime_);
    bool anyAlive = false;
    for (kart::ArcadeKart* k : gm->aiArcadeKarts)
        if (k && !k->isDeath) anyAlive = true;
    if (!anyAlive || (maxEpisodeSeconds > 0 && since > maxEpisodeSeconds)) cutShort();
}

void TrainEpisodeLimit::cutShort() {
    GameManager* gm = gameManager_;
    if (!gm) return;
    // Agents end their episodes before the arena restarts under them.
    for (kart::ArcadeKart* k : gm->aiArcadeKarts)
        if (k)
            if (auto* a = k->gameObject().getComponent<KartAgent>()) a->cutShort();
    ++timeouts;
    gm->RestartAgentGame();
}

}  // namespace bv
