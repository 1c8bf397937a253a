/*
 * Checks the gold economy and the words around it: upgrade prices and purchases, match rewards,
 * level progress, arithmetic at the integer limits, and the texts chosen per language. Most tests
 * build a Shop, which runs one frame on a prepared store, then change the store or call a
 * component and read back the store or the labels. The integer store is the shared state: the shop
 * components and the free progression functions both work on it. After a store change the tests
 * run another e.frame before they read the shop labels.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "frontend/menus.h"
#include "frontend/reward_label.h"
#include "lang/multi_lang.h"
#include "lang/ui_words.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"
#include "progression/gold.h"
#include "progression/level_manager.h"
#include "progression/standing.h"
#include "progression/store_keys.h"
#include "progression/upgrade.h"

using namespace bv;

namespace {

// A shop entry laid out as the level scenes lay it out:
//   Entry/Buy (Button, Image, track), Entry/ButtonClick/GoldFather/Text, Entry/DesImg/DescText
struct Shop {
    Engine e;
    // Borrowed pointers: the scene moves into the engine in the constructor, so the objects live
    // only as long as the engine keeps that scene.
    Scene* s = nullptr;
    GoldManager* gold = nullptr;
    GoldUpgradeHealth* health = nullptr;
    GoldUpgradeSpeed* speed = nullptr;
    GoldUpgradeSteer* steer = nullptr;
    LevelManager* level = nullptr;

    // Returns the upgrade component that sits on the Buy object, not on the entry root. The child
    // names must stay in step with the paths in price(), desc(), button() and image(), which find
    // the parts by name.
    template <class T> T* entry(Scene& sc, const char* name) {
        GameObject* root = sc.createObject(name);
        GameObject* buy = sc.createObject("Buy", root);
        buy->addComponent<Button>();
        // The alpha of 0.5 differs from the 1.0 expected on an entry that can't be afforded, so a
        // test can tell the entry's own colour from the replaced one.
        buy->addComponent<Image>()->color = Color{0.2f, 0.6f, 0.9f, 0.5f};
        T* t = buy->addComponent<T>();
        sc.createObject("Text", sc.createObject("GoldFather", sc.createObject("ButtonClick", root)))->addComponent<Text>();
        sc.createObject("DescText", sc.createObject("DesImg", root))->addComponent<Text>();
        return t;
    }

    // Balance and language are set before the scene is handed over, so the first frame already
    // sees them. Upgrade levels and the match level are left to each test.
    explicit Shop(int balance, const std::string& lang = "English") {
        app::registerAllTypes();
        e.store().open("");
        e.store().setInt("goldnumkey", balance);
        e.device().language = lang;
        // This string is static and outlives a Shop, so without the reset a language picked in an
        // earlier test could carry over into this one.
        GameLanguageManager::languageStr.clear();
        auto sc = std::make_unique<Scene>(e, "ShopTest");
        GameObject* g = sc->createObject("Gold");
        sc->createObject("Text", g)->addComponent<Text>();
        gold = g->addComponent<GoldManager>();
        level = sc->createObject("Level")->addComponent<LevelManager>();
        health = entry<GoldUpgradeHealth>(*sc, "Health");
        speed = entry<GoldUpgradeSpeed>(*sc, "Speed");
        steer = entry<GoldUpgradeSteer>(*sc, "Steer");
        // Taken before the move below, which leaves sc empty; the scene object itself stays at the
        // same address.
        s = sc.get();
        e.setScene(std::move(sc));
        // Brings the labels and buttons up to date, so a test can read them straight after
        // construction.
        e.frame(0.02f);
    }
    Text* price(const char* entryName) { return s->findPath(std::string("/") + entryName + "/ButtonClick/GoldFather/Text")->getComponent<Text>(); }
    Text* desc(const char* entryName) { return s->findPath(std::string("/") + entryName + "/DesImg/DescText")->getComponent<Text>(); }
    Button* button(const char* entryName) { return s->findPath(std::string("/") + entryName + "/Buy")->getComponent<Button>(); }
    Image* image(const char* entryName) { return s->findPath(std::string("/") + entryName + "/Buy")->getComponent<Image>(); }
};

// The price is the base times level + 1, and the factor grows by a fixed step per level. At level
// 3, Health costs 400 * 4 = 1600 with factor 1 + 3 * 0.1 = 1.3, and Speed costs 200 * 4 = 800 with
// factor 1 + 3 * 0.05 = 1.15.
TEST(Shop, PricesAndFactorsFollowTheLevel) {
    struct Row {
        int h;
        const char* healthPrice;
        const char* healthDesc;
        const char* speedPrice;
        const char* speedDesc;
    } rows[] = {
        {0, "400", "HealthX1", "200", "SpeedX1"},     {1, "800", "HealthX1.1", "400", "SpeedX1.05"},
        {3, "1600", "HealthX1.3", "800", "SpeedX1.15"}, {7, "3200", "HealthX1.7", "1600", "SpeedX1.35"},
        {10, "4400", "HealthX2", "2200", "SpeedX1.5"},
    };
    for (const Row& r : rows) {
        Shop shop(0);
        shop.e.store().setInt("upgradeHealthnumkey", r.h);
        shop.e.store().setInt("upgradeSpeednumkey", r.h);
        // The constructor's frame ran before these levels were stored, so a second one is needed
        // to refresh the texts.
        shop.e.frame(0.02f);
        EXPECT_EQ(shop.price("Health")->text, r.healthPrice) << r.h;
        EXPECT_EQ(shop.desc("Health")->text, r.healthDesc) << r.h;
        EXPECT_EQ(shop.price("Speed")->text, r.speedPrice) << r.h;
        EXPECT_EQ(shop.desc("Speed")->text, r.speedDesc) << r.h;
        // An exact float comparison: getSpeedAdd() has to give the same rounding as this
        // expression, not just a close value.
        EXPECT_EQ(shop.speed->getSpeedAdd(), 1.0f + 0.05f * float(r.h));
    }
}

// The two balances sit on either side of the first Health price of 400: 399 is one short, while
// 400 is exactly enough and leaves 0.
TEST(Shop, ThePressPaysOnlyWhenTheBalanceCoversThePrice) {
    Shop poor(399);
    EXPECT_FALSE(poor.button("Health")->interactable);
    EXPECT_FLOAT_EQ(poor.image("Health")->color.a, 1.0f);
    // A button that is not interactable refuses the click by returning false, and the balance
    // checked next stays untouched.
    EXPECT_FALSE(poor.button("Health")->click());
    EXPECT_EQ(poor.e.store().getInt("goldnumkey"), 399);

    Shop rich(400);
    EXPECT_TRUE(rich.button("Health")->interactable);
    EXPECT_FLOAT_EQ(rich.image("Health")->color.a, 0.5f);  // its own colour
    rich.health->UpgradeBuy();
    EXPECT_EQ(rich.e.store().getInt("goldnumkey"), 0);
    EXPECT_EQ(rich.e.store().getInt("upgradeHealthnumkey"), 1);
    rich.e.frame(0.02f);
    EXPECT_EQ(rich.price("Health")->text, "800");
    EXPECT_EQ(rich.desc("Health")->text, "HealthX1.1");
    // The next step costs 800 and the balance is now 0, so the same entry locks itself after the
    // purchase.
    EXPECT_FALSE(rich.button("Health")->interactable);
    EXPECT_EQ(rich.s->findPath("/Gold/Text")->getComponent<Text>()->text, "0");
}

// Level 10 is the last step. Its label still shows 200 * 11 = 2200 and the button stays
// interactable with 5000 gold, so UpgradeBuy itself has to refuse the sale.
TEST(Shop, TopLevelChargesNothingAndResetClearsEverything) {
    Shop shop(5000);
    shop.e.store().setInt("upgradeSteernumkey", 10);
    shop.e.frame(0.02f);
    EXPECT_EQ(shop.price("Steer")->text, "2200");
    EXPECT_TRUE(shop.button("Steer")->interactable);
    shop.steer->UpgradeBuy();
    EXPECT_EQ(shop.e.store().getInt("goldnumkey"), 5000);
    EXPECT_EQ(shop.e.store().getInt("upgradeSteernumkey"), 10);

    for (const char* k : {"upgradeHealthnumkey", "upgradeSpeednumkey", "upgradeSteernumkey"}) shop.e.store().setInt(k, 3);
    shop.e.store().setInt("levelnumkey", 4);
    // Called on the Speed entry alone, yet it must clear all three upgrades, the match level and
    // the gold.
    shop.speed->ResetData();
    // The default of -1 separates a key stored as 0 from a missing one, so the reset has to write
    // zeros rather than drop the keys.
    for (const char* k : {"upgradeHealthnumkey", "upgradeSpeednumkey", "upgradeSteernumkey", "levelnumkey", "goldnumkey"})
        EXPECT_EQ(shop.e.store().getInt(k, -1), 0) << k;
}

TEST(Shop, ResetOnlyAfterTheQuestionIsAnsweredYes) {
    Shop shop(5000);
    shop.e.store().setInt("levelnumkey", 4);
    GameObject* ask = shop.s->createObject("ResetAsk");
    auto* panel = ask->addComponent<ConfirmPanel>();
    // Wires the action as data: the target is a scene path, and the component and operation are
    // given by name, so renaming any of them breaks the link.
    setField(*panel, "onConfirm", nlohmann::json::parse(R"([{"target": "/Speed/Buy", "component": "GoldUpgradeSpeed", "op": "ResetData"}])"));
    shop.e.frame(0.02f);
    EXPECT_FALSE(ask->activeSelf());  // hidden until asked
    panel->Ask();
    EXPECT_TRUE(ask->activeSelf());
    // Cancel must leave the store alone and still allow the question to be asked again.
    panel->Cancel();
    EXPECT_EQ(shop.e.store().getInt("goldnumkey"), 5000);
    EXPECT_EQ(shop.e.store().getInt("levelnumkey"), 4);
    panel->Ask();
    panel->Confirm();
    EXPECT_FALSE(ask->activeSelf());
    EXPECT_EQ(shop.e.store().getInt("goldnumkey", -1), 0);
    EXPECT_EQ(shop.e.store().getInt("levelnumkey", -1), 0);
}

TEST(Shop, ChineseDescriptions) {
    Shop shop(0, "ChineseSimplified");
    EXPECT_EQ(shop.desc("Steer")->text, "扭力X1");
    EXPECT_EQ(shop.desc("Speed")->text, "速度X1");
}

// The reward comes from the level before the match: a win pays 200 + 30 * level and a loss 100 +
// 10 * level. A win at level 4 pays 200 + 120 = 320 and then stores level 5; a loss at level 3
// pays 130 and keeps the level.
TEST(Gold, TheMatchEndPaysAndMovesTheLevelOnTheLabelsOnlyShow) {
    struct Row {
        bool won;
        int level, paid, levelAfter;
    } rows[] = {{true, 0, 200, 1}, {true, 4, 320, 5}, {false, 0, 100, 0}, {false, 3, 130, 3}};
    for (const Row& r : rows) {
        Shop shop(50);
        shop.e.store().setInt("levelnumkey", r.level);
        EXPECT_EQ(progression::settleMatch(shop.e.store(), r.won), r.paid);
        EXPECT_EQ(shop.gold->goldNum(), 50 + r.paid);
        EXPECT_EQ(shop.e.store().getInt("levelnumkey"), r.levelAfter);
    }

    Shop shop(50);
    GameObject* reward = shop.s->createObject("Reward");
    shop.s->createObject("Text", reward)->addComponent<Text>();
    auto* w = reward->addComponent<WinGoldAdd>();
    w->showReward(100);
    EXPECT_EQ(reward->find("Text")->getComponent<Text>()->text, "+100");
    EXPECT_EQ(shop.gold->goldNum(), 50);  // showing pays nothing
    progression::addGold(shop.e.store(), 100);
    shop.e.frame(0.02f);
    EXPECT_EQ(shop.s->findPath("/Gold/Text")->getComponent<Text>()->text, "150");
    shop.e.store().setInt("goldnumkey", 10);
    // setGold adds its argument to the balance: 10 - 30 would be -20, which is held at 0.
    shop.gold->setGold(-30);
    EXPECT_EQ(shop.gold->goldNum(), 0);  // the balance stops at nothing
}

TEST(Standing, ExtremeStoredValuesNeitherOverflowNorLeaveTheirRanges) {
    using namespace progression;
    EXPECT_EQ(addSaturating(INT_MAX, 1), INT_MAX);
    EXPECT_EQ(addSaturating(INT_MIN, -1), INT_MIN);
    // The level is limited before the multiplication, so a huge level earns the reward of
    // kMaxLevel and a negative one that of level 0.
    EXPECT_EQ(matchReward(true, INT_MAX), 30 * keys::kMaxLevel + 200);
    EXPECT_EQ(matchReward(false, INT_MIN), 100);
    // The level is cut to 10, giving 400 * 11 = 4400; in the next line the product itself would
    // overflow and stops at INT_MAX.
    EXPECT_EQ(upgradePrice(400, INT_MAX), 4400);
    EXPECT_EQ(upgradePrice(INT_MAX, 10), INT_MAX);
    // A store without rules holds anything; the standing reads it in range.
    struct Row {
        int level, gold;
        bool won;
        int levelRead, paid, goldAfter, levelAfter;
    } rows[] = {
        {INT_MAX, INT_MAX - 47, true, keys::kMaxLevel, 47, INT_MAX, keys::kMaxLevel},
        {1000000000, 0, false, keys::kMaxLevel, 10 * keys::kMaxLevel + 100, 10 * keys::kMaxLevel + 100, keys::kMaxLevel},
        {-1, -100, false, 0, 100, 100, 0},
        {INT_MIN, 2147483600, true, 0, 47, INT_MAX, 1},
    };
    // The paid amount is what really reached the balance. With INT_MAX - 47 stored there is room
    // for only 47, so settleMatch returns 47 whatever the full reward. A stored -100 counts as 0,
    // so a loss at level 0 ends at 100, not 0.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.level);
        Shop shop(r.gold);
        Store& s = shop.e.store();
        s.setInt(keys::kLevel, r.level);
        EXPECT_EQ(level(s), r.levelRead);
        EXPECT_EQ(settleMatch(s, r.won), r.paid);
        EXPECT_EQ(gold(s), r.goldAfter);
        EXPECT_EQ(level(s), r.levelAfter);
    }
    Shop shop(INT_MAX - 47);
    Store& s = shop.e.store();
    shop.gold->setGold(1000);
    EXPECT_EQ(shop.gold->goldNum(), INT_MAX);
    // The return value is the change actually made: the balance was INT_MAX, so only that much can
    // be taken away before it reaches 0.
    EXPECT_EQ(addGold(s, INT_MIN), -INT_MAX);
    EXPECT_EQ(gold(s), 0);
    s.setInt(keys::kGold, 100000);
    for (const char* k : {"upgradeHealthnumkey", "upgradeSpeednumkey", "upgradeSteernumkey"}) s.setInt(k, 1000000000);
    shop.e.frame(0.02f);
    EXPECT_EQ(shop.price("Health")->text, "4400");
    EXPECT_EQ(shop.desc("Health")->text, "HealthX2");
    EXPECT_FLOAT_EQ(upgradeFactor(s, Upgrade::Speed), 1.5f);
    shop.health->UpgradeBuy();  // the top step: nothing to buy
    EXPECT_EQ(gold(s), 100000);
    s.setInt("upgradeSteernumkey", -7);
    EXPECT_EQ(upgradeLevel(s, Upgrade::Steer), 0);
    EXPECT_FLOAT_EQ(upgradeFactor(s, Upgrade::Steer), 1.0f);
    // The stored -7 counts as level 0, so the purchase writes 1 and not -6.
    EXPECT_TRUE(buyUpgrade(s, "upgradeSteernumkey", 200));
    EXPECT_EQ(s.getInt("upgradeSteernumkey"), 1);
    EXPECT_FALSE(buyUpgrade(s, "upgradeSteernumkey", -5));  // a price below nothing pays nobody
    EXPECT_EQ(gold(s), 100000 - 200);
}

// The three values level off at different points: the scene number is level + 1 up to 5, the step
// equals the level up to 3, and the opponents go 1, 3, 7 and stay at 7.
TEST(Levels, SceneStepAndOpponentsByLevel) {
    struct Row {
        int level, scene, step, opponents;
    } rows[] = {{0, 1, 0, 1}, {1, 2, 1, 3}, {2, 3, 2, 7}, {3, 4, 3, 7}, {4, 5, 3, 7}, {9, 5, 3, 7}};
    for (const Row& r : rows) {
        Shop shop(0);
        shop.level->setLevelNum(r.level);
        EXPECT_EQ(sceneNumberForLevel(r.level), r.scene);
        EXPECT_EQ(shop.level->difficultyStep(), r.step);
        EXPECT_EQ(opponentsForLevel(r.level), r.opponents);
    }
}

TEST(Language, CodesTablesAndFallbacks) {
    struct Row {
        const char* device;
        const char* code;
    } rows[] = {{"Japanese", "en"}, {"ChineseTraditional", "cn"}, {"ChineseSimplified", "cn"}, {"Chinese", "cn"},
                {"Unknown", "en"}};
    for (const Row& r : rows) {
        Engine e;
        e.device().language = r.device;
        // languageStr is not cleared between rows, so initStr must replace a code left by the row
        // before, as when "Unknown" follows "Chinese".
        GameLanguageManager::initStr();
        EXPECT_EQ(GameLanguageManager::languageStr, r.code) << r.device;
    }
    EXPECT_EQ(MultiLangConst::GetValue("en", "seting"), "Seting");
    EXPECT_EQ(MultiLangConst::GetValue("cn", "lose"), "失败!");
    EXPECT_EQ(MultiLangConst::GetValue("cn", "level"), "Level");
    // An unknown language gives "N/A" here, whereas UiWords falls back to the English word, and
    // for an unknown key returns the key itself.
    EXPECT_EQ(MultiLangConst::GetValue("fr", "speed"), "N/A");
    EXPECT_EQ(MultiLangConst::GetValue("fr", ""), "");
    // Both tables are pinned to the same size, so a word added to one must be added to the other
    // and both counts raised.
    EXPECT_EQ(MultiLangConst::LangMap_en().size(), 24u);
    EXPECT_EQ(UiWords::get("cn", "play"), "开始");
    EXPECT_EQ(UiWords::get("fr", "play"), "Play");
    EXPECT_EQ(UiWords::get("en", "nokey"), "nokey");
    EXPECT_EQ(MultiLangConst::LangMap_cn().size(), 24u);
}

TEST(Language, TheAboutTextPointsAtAFileTheGameShipsWith) {
    for (const char* lang : {"en", "cn"}) {
        const std::string about = MultiLangConst::GetValue(lang, "aboutdes");
        EXPECT_NE(about.find("README.md"), std::string::npos) << lang << ": " << about;
        EXPECT_EQ(about.find("page"), std::string::npos) << lang;
        EXPECT_EQ(about.find("主页"), std::string::npos) << lang;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(BRUNVALE_SOURCE_DIR) + "/README.md"));
}

TEST(Language, LabelsOnAtLoadAreRelabelledOthersKeepSceneText) {
    Engine e;
    e.device().language = "ChineseSimplified";
    auto sc = std::make_unique<Scene>(e, "L");
    sc->createObject("Manager")->addComponent<GameLanguageManager>();
    // Captures sc by reference, so it may be called only before the scene is moved into the
    // engine.
    auto label = [&](const char* name, const char* key, const char* text, GameObject* parent) {
        GameObject* o = sc->createObject(name, parent);
        o->addComponent<Text>()->text = text;
        o->addComponent<MultiLangHandler>()->LangKey = key;
        return o;
    };
    GameObject* on = label("On", "win", "Win (scene)", nullptr);
    GameObject* blank = label("Blank", "", "something", nullptr);
    GameObject* panel = sc->createObject("Panel");
    GameObject* hidden = label("Hidden", "lose", "Lose (scene)", panel);
    // Switched off before the scene is loaded, so the label inside is not active when the others
    // get their words. Activating the panel later does not translate it.
    panel->setActive(false);
    e.setScene(std::move(sc));
    e.frame(0.02f);
    EXPECT_EQ(on->getComponent<Text>()->text, "胜利");
    EXPECT_EQ(blank->getComponent<Text>()->text, "");
    panel->setActive(true);
    e.frame(0.02f);
    EXPECT_EQ(hidden->getComponent<Text>()->text, "Lose (scene)");
}

}  // namespace
