#pragma once
// The upgrade shop: health, speed and steer tracks bought with gold.
#include <string>

#include "platform/core/reflect.h"
#include "progression/standing.h"
#include "progression/store_keys.h"

namespace bv {

class Text;
class Image;
class Button;

// What the three tracks share; each track class fixes its price step, factor step and words.
class GoldUpgradeTrack : public Component {
public:
    static void describe(TypeBuilder<GoldUpgradeTrack>&) {}
    Text* numText = nullptr;   // "ButtonClick/GoldFather/Text" below the parent
    int upgradeNum = 1;        // the price shown, recomputed every frame
    Text* descText = nullptr;  // "DesImg/DescText" below the parent
    Image* whiteImg = nullptr;
    Color initColor;

    int levelNum() const;
    void setLevelNum(int v);
    // 1 + step × level, in single precision.
    float getSpeedAdd() const;
    void UpgradeBuy();
    void enableButton(bool enable);
    void setTopSpeed() {}

    void onStart() override;
    void update() override;

protected:
    GoldUpgradeTrack(int priceStep, float factorStep, const char* labelKey)
        : priceStep_(priceStep), factorStep_(factorStep), labelKey_(labelKey) {}
    virtual const std::string& key() const = 0;

private:
    int priceStep_;
    float factorStep_;
    const char* labelKey_;
    int shownLevel_ = -1;          // the description is rebuilt only when these change
    std::string shownLang_;
};

class GoldUpgradeHealth : public GoldUpgradeTrack {
    BV_COMPONENT(GoldUpgradeHealth)
    static void describe(TypeBuilder<GoldUpgradeHealth>& t);
    GoldUpgradeHealth() : GoldUpgradeTrack(400, progression::kHealthStep, "health") {}
    std::string upgradeHealthnumkey = keys::kUpgradeHealth;

protected:
    const std::string& key() const override { return upgradeHealthnumkey; }
};

class GoldUpgradeSpeed : public GoldUpgradeTrack {
    BV_COMPONENT(GoldUpgradeSpeed)
    static void describe(TypeBuilder<GoldUpgradeSpeed>& t);
    GoldUpgradeSpeed() : GoldUpgradeTrack(200, progression::kSpeedStep, "speed") {}
    std::string upgradeSpeednumkey = keys::kUpgradeSpeed;
    // Clears all progress: the three tracks, the level number and the gold balance.
    void ResetData();

protected:
    const std::string& key() const override { return upgradeSpeednumkey; }
};

class GoldUpgradeSteer : public GoldUpgradeTrack {
    BV_COMPONENT(GoldUpgradeSteer)
    static void describe(TypeBuilder<GoldUpgradeSteer>& t);
    GoldUpgradeSteer() : GoldUpgradeTrack(200, progression::kSteerStep, "steer") {}
    std::string upgradeSteernumkey = keys::kUpgradeSteer;

protected:
    const std::string& key() const override { return upgradeSteernumkey; }
};

// A plainer speed entry: fixed price, clears the speed track when it starts.
class GoldUpgrade : public Component {
    BV_COMPONENT(GoldUpgrade)
    static void describe(TypeBuilder<GoldUpgrade>& t);
    Text* numText = nullptr;
    int upgradeNum = 1;
    std::string upgradeSpeednumkey = keys::kUpgradeSpeed;
    Text* descText = nullptr;
    void UpgradeBuy();
    void onStart() override;
    void update() override;
};

}  // namespace bv
