/*
 * Drives the player's kart without a person: at each new WaitPlay it feeds the engine a scripted
 * finger drag, waits until the finger has lifted, then passes on the chaser's input. update()
 * moves the phase from Idle through Dragging to Driving, and GenerateInput() reads it, giving
 * empty input before Driving. The bot has to be attached anew for each scene, as it hangs on that
 * scene's player object.
 */
#include "app/player_bot.h"

#include <nlohmann/json.hpp>

#include "kart/arcade_kart.h"
#include "match/game_status_manager.h"
#include "platform/core/engine.h"

namespace bv::app {

void PlayerBot::describe(TypeBuilder<PlayerBot>& t) {
    t.inherits<ai::ChaserInput>()
        .field("dragFrames", &PlayerBot::dragFrames)
        .field("dragStep", &PlayerBot::dragStep)
        .field("drags", &PlayerBot::drags);
}

kart::InputVector PlayerBot::GenerateInput() const {
    if (phase_ != Phase::Driving) return {};
    // A new match has begun since the last update: wait for the drag.
    if (matchStateOf(status_) == KartGameState::WaitPlay && seenState_ != int(KartGameState::WaitPlay)) return {};
    return ChaserInput::GenerateInput();
}

void PlayerBot::scheduleDrag() {
    Engine& e = engine();
    const Device& d = e.device();
    // Events start on the next frame. At frame 100 with dragFrames 3 the touch begins at 101,
    // moves at 102 to 104 and ends at 105, which is dragEndFrame_.
    std::uint64_t f = e.time().frameCount;
    float x = 0.5f * float(d.screenWidth), y = 0.5f * float(d.screenHeight);
    nlohmann::json events = nlohmann::json::array();
    events.push_back({{"frame", f + 1}, {"touch", "began"}, {"finger", 0}, {"pos", {x, y}}});
    int n = std::max(1, dragFrames);
    for (int i = 1; i <= n; ++i)
        events.push_back({{"frame", f + 1 + std::uint64_t(i)},
                          {"touch", "moved"},
                          {"finger", 0},
                          {"pos", {x + dragStep * float(i), y}}});
    dragEndFrame_ = f + 2 + std::uint64_t(n);
    events.push_back(
        {{"frame", dragEndFrame_}, {"touch", "ended"}, {"finger", 0}, {"pos", {x + dragStep * float(n), y}}});
    e.input().setScript(InputScript::parse(events, "player bot"));
    phase_ = Phase::Dragging;
    ++drags;
}

void PlayerBot::update() {
    KartGameState state = matchStateOf(status_);
    // Only the entry into WaitPlay counts, so a match that stays there gets one drag, and a
    // restart brings the phase back to Idle even from Driving.
    bool newWait = state == KartGameState::WaitPlay && seenState_ != int(KartGameState::WaitPlay);
    seenState_ = int(state);
    if (newWait) phase_ = Phase::Idle;
    switch (phase_) {
    case Phase::Idle:
        if (state == KartGameState::WaitPlay) scheduleDrag();
        break;
    case Phase::Dragging:
        // Past the lift: drive (and, without a touch source on the kart, start the match).
        if (engine().time().frameCount >= dragEndFrame_) phase_ = Phase::Driving;
        break;
    case Phase::Driving: break;
    }
}

// Returns null, with nothing added, when the scene, the player object or its kart is absent.
PlayerBot* PlayerBot::attachToPlayer() {
    Scene* sc = engine().scene();
    if (!sc) return nullptr;
    GameObject* player = sc->findObject(GameStatusManager::playerName);
    if (!player) return nullptr;
    auto* k = player->getComponent<kart::ArcadeKart>();
    if (!k) return nullptr;
    auto* bot = player->addComponent<PlayerBot>();
    bot->status_ = sc->findComponent<GameStatusManager>();
    // The kart gathered its input sources when it loaded.
    k->m_Inputs.push_back(bot);
    return bot;
}

}  // namespace bv::app
