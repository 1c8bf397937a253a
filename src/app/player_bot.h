#pragma once
// The headless runs' stand-in for a player: at the start of every match it makes a short
// steering drag through the touch path (real touch events, replayed by the input service),
// then drives like a scripted opponent: toward the lollipop, into its carrier, and away from
// the others while it carries it. Unlike the chaser of the training scenes it drives straight
// on past a target inside its tightest circle before turning in.
#include <cstdint>

#include "ai/chaser_input.h"
#include "match/game_status_manager.h"

namespace bv::app {

class PlayerBot : public ai::ChaserInput {
    BV_COMPONENT(PlayerBot)
    static void describe(TypeBuilder<PlayerBot>& t);

    PlayerBot() { turnRadius = 4; }

    int dragFrames = 5;     // frames the finger moves before it lifts
    float dragStep = 8;     // pixels per frame, to the right
    int drags = 0;          // drags made so far

    enum class Phase { Idle, Dragging, Driving };
    Phase phase() const { return phase_; }

    // Silent until its drag is over, so the touch path is what starts the match.
    kart::InputVector GenerateInput() const override;
    void update() override;

    // Adds a bot to the player's kart of the current scene; nullptr when there is none.
    static PlayerBot* attachToPlayer();

private:
    void scheduleDrag();
    Phase phase_ = Phase::Idle;
    std::uint64_t dragEndFrame_ = 0;
    int seenState_ = -1;  // match state at the last update; -1 before the first
    const GameStatusManager* status_ = nullptr;
};

}  // namespace bv::app
