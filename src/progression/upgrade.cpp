/*
 * Drives the shop's upgrade entries. On every frame a track reads its level from the store, works
 * out the next price, fills its labels and enables the button if the balance covers that price.
 * onStart() has to run first, as it finds the labels and image and saves the colour enableButton()
 * restores. UpgradeBuy() passes the key and the last computed price to buyUpgrade(); the new level
 * is seen at the next update(), because the store is the only link between the two. GoldUpgrade
 * takes the same path without recomputing its price.
 */
#include "progression/upgrade.h"

#include "lang/multi_lang.h"
#include "lang/text_format.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"
#include "progression/standing.h"

namespace bv {
namespace {
// The path is looked up from the parent, not from this object. A missing parent, object or Text
// gives null, so callers test the label before writing to it.
Text* labelBelowParent(const Component& c, const char* path) {
    GameObject* p = c.gameObject().parent();
    GameObject* o = p ? p->find(path) : nullptr;
    return o ? o->getComponent<Text>() : nullptr;
}

void buy(const std::string& key, int price) { progression::buyUpgrade(engine().store(), key, price); }
}  // namespace

int GoldUpgradeTrack::levelNum() const { return progression::storedInt(engine().store(), key()); }
void GoldUpgradeTrack::setLevelNum(int v) { engine().store().setInt(key(), v); }

// At level 3 a health track gives 1 + 0.1 x 3 = 1.3 and a speed track 1 + 0.05 x 3 = 1.15.
float GoldUpgradeTrack::getSpeedAdd() const { return 1.0f + factorStep_ * float(levelNum()); }

void GoldUpgradeTrack::onStart() {
    numText = labelBelowParent(*this, "ButtonClick/GoldFather/Text");
    descText = labelBelowParent(*this, "DesImg/DescText");
    whiteImg = gameObject().getComponent<Image>();
    if (whiteImg) initColor = whiteImg->color;
}

void GoldUpgradeTrack::update() {
    int h = levelNum();
    upgradeNum = progression::upgradePrice(priceStep_, h);
    if (numText) numText->text = std::to_string(upgradeNum);
    const std::string& lang = GameLanguageManager::getLanguageStr();
    // shownLevel_ starts at -1, so level 0 also gets its text on the first frame.
    if (descText && (h != shownLevel_ || lang != shownLang_)) {
        descText->text = MultiLangConst::GetValue(lang, labelKey_) + "X" + formatNumber(1.0f + factorStep_ * float(h));
        shownLevel_ = h;
        shownLang_ = lang;
    }
    enableButton(progression::gold(engine().store()) >= upgradeNum);
}

void GoldUpgradeTrack::UpgradeBuy() { buy(key(), upgradeNum); }

void GoldUpgradeTrack::enableButton(bool enable) {
    if (auto* b = gameObject().getComponent<Button>()) b->interactable = enable;
    // The disabled look keeps the saved red, green and blue and sets alpha to 1.
    if (whiteImg) whiteImg->color = enable ? initColor : Color{initColor.r, initColor.g, initColor.b, 1.0f};
}

// #KEY registers the key field under the member's own name, so the two cannot drift apart.
#define BV_TRACK_DESCRIBE(T, KEY)                                                                  \
    void T::describe(TypeBuilder<T>& t) {                                                          \
        t.field("upgradeNum", &T::upgradeNum)                                                      \
            .field(#KEY, &T::KEY)                                                                  \
            .op("UpgradeBuy", &T::UpgradeBuy)                                                      \
            .op("setTopSeppd", &T::setTopSpeed);                                                   \
    }

BV_TRACK_DESCRIBE(GoldUpgradeHealth, upgradeHealthnumkey)
BV_TRACK_DESCRIBE(GoldUpgradeSteer, upgradeSteernumkey)

void GoldUpgradeSpeed::describe(TypeBuilder<GoldUpgradeSpeed>& t) {
    t.field("upgradeNum", &GoldUpgradeSpeed::upgradeNum)
        .field("upgradeSpeednumkey", &GoldUpgradeSpeed::upgradeSpeednumkey)
        .op("UpgradeBuy", &GoldUpgradeSpeed::UpgradeBuy)
        .op("setTopSeppd", &GoldUpgradeSpeed::setTopSpeed)
        .op("ResetData", &GoldUpgradeSpeed::ResetData);
}

void GoldUpgradeSpeed::ResetData() {
    progression::resetProgress(engine().store());
    // Wiping progress is the one change the player must never see undone by a crash.
    engine().store().flush();
}

void GoldUpgrade::describe(TypeBuilder<GoldUpgrade>& t) {
    t.field("upgradeNum", &GoldUpgrade::upgradeNum)
        .field("upgradeSpeednumkey", &GoldUpgrade::upgradeSpeednumkey)
        .op("UpgradeBuy", &GoldUpgrade::UpgradeBuy);
}

void GoldUpgrade::onStart() {
    numText = labelBelowParent(*this, "ButtonClick/GoldFather/Text");
    descText = labelBelowParent(*this, "DesImg/DescText");
    engine().store().setInt(upgradeSpeednumkey, 0);
}

void GoldUpgrade::update() {
    if (numText) numText->text = std::to_string(upgradeNum);
    if (descText)
        descText->text = MultiLangConst::GetValue(GameLanguageManager::getLanguageStr(), "speed") + "X" +
                         formatNumber(1.0f + progression::kSpeedStep * float(progression::storedInt(engine().store(), upgradeSpeednumkey)));
}

void GoldUpgrade::UpgradeBuy() { buy(upgradeSpeednumkey, upgradeNum); }

}  // namespace bv
