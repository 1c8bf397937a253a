#include "progression/gold.h"

#include "platform/core/engine.h"
#include "platform/core/ui.h"

namespace bv {

void GoldManager::describe(TypeBuilder<GoldManager>& t) {
    t.field("goldnumkey", &GoldManager::goldnumkey).op("setGold", &GoldManager::setGold);
}

int GoldManager::goldNum() const { return engine().store().getInt(goldnumkey, 0); }
void GoldManager::setGoldNum(int v) { engine().store().setInt(goldnumkey, v); }
void GoldManager::setGold(int value) { setGoldNum(goldNum() + value); }

void GoldManager::onStart() {
    if (GameObject* t = gameObject().child("Text")) numText = t->getComponent<Text>();
}

void GoldManager::update() {
    if (numText) numText->text = std::to_string(goldNum());
}

}  // namespace bv
