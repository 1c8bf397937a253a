#pragma once
// The result screen's reward label: "+" and the amount the match paid.
#include "match/game_status_manager.h"
#include "match/reward_display.h"
#include "platform/core/reflect.h"

namespace bv {

class Text;

class WinGoldAdd : public Component, public RewardDisplay {
    BV_COMPONENT(WinGoldAdd)
    static void describe(TypeBuilder<WinGoldAdd>& t);
    Text* numText = nullptr;  // label on the child "Text"
    void showReward(int amount) override;
    void onLoad() override;
    void onStart() override;
    // Stays on only while the match is won or lost.
    void update() override;

private:
    const GameStatusManager* status_ = nullptr;
};

}  // namespace bv
