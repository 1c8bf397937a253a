/*
 * Shows the stored gold balance on a child label. The store holds the only copy of the balance, so
 * update() re-reads it and changes made elsewhere appear by themselves.
 */
#include "progression/gold.h"

#include "platform/core/engine.h"
#include "platform/core/ui.h"
#include "progression/standing.h"

namespace bv {

void GoldManager::describe(TypeBuilder<GoldManager>& t) {
    t.field("goldnumkey", &GoldManager::goldnumkey).op("setGold", &GoldManager::setGold);
}

int GoldManager::goldNum() const { return progression::storedInt(engine().store(), goldnumkey); }
void GoldManager::setGoldNum(int v) { engine().store().setInt(goldnumkey, v); }
void GoldManager::setGold(int value) { progression::addGold(engine().store(), value, goldnumkey); }

void GoldManager::onStart() {
    // Without this child the label stays null and update() does nothing.
    if (GameObject* t = gameObject().child("Text")) numText = t->getComponent<Text>();
}

void GoldManager::update() {
    if (numText) numText->text = std::to_string(goldNum());
}

}  // namespace bv
