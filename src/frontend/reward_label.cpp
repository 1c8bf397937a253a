/*
 * Writes the match reward into a child text and switches its own object off in a frame where the
 * match is neither won nor lost.
 */
#include "frontend/reward_label.h"

#include "platform/core/scene.h"
#include "platform/core/ui.h"

namespace bv {

void WinGoldAdd::describe(TypeBuilder<WinGoldAdd>& t) { t.op("SetGoleText", &WinGoldAdd::showReward); }

void WinGoldAdd::onLoad() { status_ = scene().findComponent<GameStatusManager>(true); }

void WinGoldAdd::onStart() {
    if (GameObject* t = gameObject().child("Text")) numText = t->getComponent<Text>();
}

void WinGoldAdd::showReward(int amount) {
    if (!numText) onStart();  // shown before its first frame (switched on and used at once)
    // An amount of 50 reads "+50"; without a child text the amount is dropped.
    if (numText) numText->text = "+" + std::to_string(amount);
}

void WinGoldAdd::update() {
    KartGameState s = matchStateOf(status_);
    if (s != KartGameState::Won && s != KartGameState::Lost) gameObject().setActive(false);
}

}  // namespace bv
