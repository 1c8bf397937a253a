#include "progression/gold.h"

#include "match/match_state.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"

namespace bv {

GoldManager* GoldManager::singleston = nullptr;

void GoldManager::describe(TypeBuilder<GoldManager>& t) {
    t.field("goldnumkey", &GoldManager::goldnumkey).op("setGold", &GoldManager::setGold);
}

int GoldManager::goldNum() const { return engine().store().getInt(goldnumkey, 0); }
void GoldManager::setGoldNum(int v) { engine().store().setInt(goldnumkey, v); }
void GoldManager::setGold(int value) { setGoldNum(goldNum() + value); }

void GoldManager::onLoad() { singleston = this; }

void GoldManager::onStart() {
    if (GameObject* t = gameObject().child("Text")) numText = t->getComponent<Text>();
}

void GoldManager::update() {
    if (numText) numText->text = std::to_string(goldNum());
}

void GoldManager::onDestroy() {
    if (singleston == this) singleston = nullptr;
}

void WinGoldAdd::describe(TypeBuilder<WinGoldAdd>& t) { t.op("SetGoleText", &WinGoldAdd::SetGoleText); }

void WinGoldAdd::onStart() {
    if (GameObject* t = gameObject().child("Text")) numText = t->getComponent<Text>();
}

void WinGoldAdd::SetGoleText(int value) {
    if (!numText) onStart();  // paid before its first frame (switched on and used at once)
    if (numText) numText->text = "+" + std::to_string(value);
    if (GoldManager::singleston) GoldManager::singleston->setGold(value);
}

void WinGoldAdd::update() {
    KartGameState s = currentMatchState();
    if (s != KartGameState::Won && s != KartGameState::Lost) gameObject().setActive(false);
}

}  // namespace bv
