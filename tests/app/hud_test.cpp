// The match's HUD in the shipped level scene, headless: the hold countdown and whose hold it
// is, the marker over the carrier and the pointer to the lollipop out of view, the first
// match's hint, the title's language badge, and the pause screen's keyboard and stick.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/level_match.h"
#include "frontend/match_hud.h"
#include "frontend/menus.h"
#include "kart/arcade_kart.h"
#include "lang/multi_lang.h"
#include "lang/ui_words.h"
#include "match/lollipop_trigger.h"
#include "platform/core/store.h"
#include "progression/store_keys.h"

using namespace bv;
using bvtest::Match;

namespace {

// What the HUD draws, with the camera seeing every point at `seen`.
struct RecordingPass : InterfacePass {
    Vec3 seen{640, 360, 10};
    std::vector<std::string> texts;
    int rects = 0;
    void label(const Rect&, std::string_view, int, Color) override {}
    void text(const Rect&, std::string_view t, float, Color, TextAlign, bool) override { texts.emplace_back(t); }
    void rect(const Rect&, Color, float, float) override { ++rects; }
    bool project(Vec3, Vec3& screen) const override {
        screen = seen;
        return true;
    }
    bool wrote(const std::string& t) const {
        for (const auto& x : texts)
            if (x == t) return true;
        return false;
    }
};

kart::ArcadeKart* kartNamed(Match& m, const std::string& name) {
    GameObject* o = m.at("/" + name);
    return o ? o->getComponent<kart::ArcadeKart>() : nullptr;
}

TEST(Hud, TheCountdownShowsOnlyWhileAKartHoldsAndSaysWhoseHoldItIs) {
    for (const char* lang : {"en", "cn"}) {
        SCOPED_TRACE(lang);
        Match m("DadeVevuvLevel1", lang);
        auto* hud = m.e.scene()->findComponent<HoldHud>();
        auto* lollipop = m.e.scene()->findComponent<LollipopTrigger>(true);
        ASSERT_NE(hud, nullptr);
        ASSERT_NE(lollipop, nullptr);
        GameObject* number = m.at("/Canvas/RaceCountdownCanvas/NumberTextWinTime");
        auto* pill = number->getComponent<Image>();
        auto* digits = number->getComponent<Text>();
        EXPECT_FALSE(pill->enabled()) << "a countdown before anybody holds";
        m.drag();
        ASSERT_EQ(m.state(), KartGameState::Play);

        struct Holder {
            const char* kart;
            const char* word;
        } holders[] = {{"Kart1", "rivalhold"}, {"KartClassic_Player", "youhold"}};
        for (const Holder& h : holders) {
            SCOPED_TRACE(h.kart);
            kart::ArcadeKart* k = kartNamed(m, h.kart);
            ASSERT_NE(k, nullptr);
            ASSERT_TRUE(lollipop->attachTo(*k));
            m.frames(36);
            ASSERT_EQ(hud->holder(), k);
            EXPECT_TRUE(number->activeInHierarchy());
            EXPECT_TRUE(pill->enabled());
            EXPECT_TRUE(digits->enabled());
            EXPECT_EQ(digits->text, "19");  // 0.6 s of the 20 gone
            EXPECT_NEAR(hud->secondsLeft(), 19.4f, 0.05f);
            // The digits in the carrier's paint, lightened as far as it takes to read them.
            EXPECT_EQ(digits->color, HoldHud::signalOf(*k));
            Color paint = HoldHud::paintOf(*k), c = digits->color;
            EXPECT_GE(0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b, 0.6f - 1e-4f);
            EXPECT_GE(c.r, paint.r);
            EXPECT_GE(c.b, paint.b);
            RecordingPass pass;
            m.e.scene()->interfacePass(pass);
            EXPECT_TRUE(pass.wrote(UiWords::get(lang, h.word)));
            EXPECT_FALSE(pass.wrote(UiWords::get(lang, std::string(h.word) == "youhold" ? "rivalhold" : "youhold")));
            EXPECT_TRUE(pass.wrote("\u25bc")) << "no marker over the carrier in view";
        }

        // The hold breaks with nobody to take it (back on its stand): the countdown's timeline
        // still has the number on, but nothing of it shows.
        GameObject* stand = m.at("/LollipopPosition");
        lollipop->gameObject().setPositionAndRotation(stand->position(), stand->rotation());
        lollipop->gameObject().setParent(stand);
        m.frames(2);
        EXPECT_EQ(hud->holder(), nullptr);
        EXPECT_TRUE(number->activeInHierarchy()) << "the timeline no longer runs on; this case tests nothing";
        EXPECT_FALSE(pill->enabled());
        EXPECT_FALSE(digits->enabled());
        RecordingPass pass;
        m.e.scene()->interfacePass(pass);
        EXPECT_FALSE(pass.wrote(UiWords::get(lang, "youhold")));
        EXPECT_FALSE(pass.wrote(UiWords::get(lang, "rivalhold")));
        EXPECT_FALSE(pass.wrote("\u25bc")) << "a marker without a carrier";
        // Out of view, the lollipop on its stand gets a pointer at the edge.
        pass.seen = {-300, 360, 10};
        pass.texts.clear();
        m.e.scene()->interfacePass(pass);
        EXPECT_TRUE(pass.wrote("\u25c0")) << "no pointer to the left";
    }
}

TEST(Hud, AnEdgePointerSitsInsideTheScreenTowardsWhatIsOutOfView) {
    const float w = 1280, h = 720, margin = 80, top = 130, shop = 190;
    struct Case {
        const char* what;
        Vec3 p;
        float bottom;  // the shop's top while it shows, else 0
        bool pointer;
        Vec2 at, dir;  // where and which way, when there is a pointer
    } cases[] = {
        {"in view", {600, 300, 5}, 0, false, {}, {}},
        {"on the edge, in view", {1280, 0, 5}, 0, false, {}, {}},
        {"far right", {5000, 360 - 25, 5}, 0, true, {1200, 335}, {1, 0}},
        {"below", {640, -900, 5}, 0, true, {640, 80}, {0, -1}},
        {"below, over the shop", {640, -900, 5}, shop, true, {640, shop}, {0, -1}},
        {"above, under the top row", {640 - 25, 4000, 5}, 0, true, {638.3f, 590}, {-0.007f, 1}},
        {"behind the camera, seen on the left", {300, 335, -5}, 0, true, {1200, 335}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec2 at, dir;
        ASSERT_EQ(HoldHud::edgePoint(c.p, w, h, margin, top, c.bottom, at, dir), c.pointer);
        if (!c.pointer) continue;
        EXPECT_NEAR(at.x, c.at.x, 1.0f);
        EXPECT_NEAR(at.y, c.at.y, 1.0f);
        EXPECT_NEAR(dir.x, c.dir.x, 0.02f);
        EXPECT_NEAR(dir.y, c.dir.y, 0.02f);
        EXPECT_GE(at.x, margin - 0.5f);
        EXPECT_LE(at.x, w - margin + 0.5f);
        EXPECT_GE(at.y, std::max(margin, c.bottom) - 0.5f);
        EXPECT_LE(at.y, h - top + 0.5f);
    }
}

TEST(Hud, TheFirstMatchOfAFreshStoreTellsWhatWinsAndWhatHurtsOnce) {
    struct Case {
        const char* what;
        std::vector<std::string> more;
        bool drives;  // dismissed by the first drag, else by the clock
        bool shows;
    } cases[] = {
        {"fresh store, then a drag", {}, true, true},
        {"fresh store, left waiting", {}, false, true},
        {"seen before", {"--pref", keys::kRulesHintSeen + "=1"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Match m("DadeVevuvLevel1", "cn", c.more);
        auto* hint = m.e.scene()->findComponent<RulesHint>();
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->visible(), c.shows);
        RecordingPass pass;
        m.e.scene()->interfacePass(pass);
        EXPECT_EQ(pass.wrote(UiWords::get("cn", "ruleswin")), c.shows);
        EXPECT_EQ(pass.wrote(UiWords::get("cn", "ruleshurt")), c.shows);
        EXPECT_EQ(m.e.store().getInt(keys::kRulesHintSeen, 0), 1) << "not kept as seen once drawn";
        if (!c.shows) continue;
        if (c.drives) {
            m.drag();
            ASSERT_EQ(m.state(), KartGameState::Play);
        } else {
            m.frames(int(hint->seconds * 60) - 10);
            EXPECT_TRUE(hint->visible()) << "gone before its time";
            m.frames(20);
            EXPECT_EQ(m.state(), KartGameState::WaitPlay);
        }
        EXPECT_FALSE(hint->visible());
        pass.texts.clear();
        m.e.scene()->interfacePass(pass);
        EXPECT_FALSE(pass.wrote(UiWords::get("cn", "ruleswin")));
    }
}

TEST(Hud, TheLanguageBadgeSwitchesEveryLabelAtOnceAndTheStoreKeepsTheChoice) {
    Match m("Level1", "en");
    auto text = [&](const std::string& path) {
        GameObject* o = m.at(path);
        auto* t = o ? o->getComponent<Text>() : nullptr;
        return t ? t->text : std::string("?");
    };
    EXPECT_EQ(text("/Canvas/Play/Label"), "Play");
    EXPECT_EQ(text("/Canvas/SettingsButton/Label"), "Seting");
    EXPECT_EQ(text("/Canvas/Language/Text").rfind("English", 0), 0u);
    m.press("/Canvas/Language");
    m.frames(1);
    EXPECT_EQ(GameLanguageManager::getLanguageStr(), "cn");
    EXPECT_EQ(m.e.store().getInt(keys::kLanguage, 0), 2);
    EXPECT_EQ(text("/Canvas/Play/Label"), "开始");                // one of our own words
    EXPECT_EQ(text("/Canvas/SettingsButton/Label"), "设置");      // the fixed tables
    EXPECT_EQ(text("/Canvas/Language/Text").rfind("中文", 0), 0u);
    // The next scene speaks it too, though this run was started in English.
    m.e.loadScene("DadeVevuvLevel1");
    m.frames(3);
    EXPECT_EQ(GameLanguageManager::getLanguageStr(), "cn");
    EXPECT_EQ(text("/Canvas/SettingsButton/Label"), "设置");
    m.e.loadScene("Level1");
    m.frames(3);
    m.press("/Canvas/Language");
    m.frames(1);
    EXPECT_EQ(text("/Canvas/Play/Label"), "Play");
    EXPECT_EQ(m.e.store().getInt(keys::kLanguage, 0), 1);
}

TEST(Hud, AStoredLanguageIsInForceUnlessTheRunNamesOne) {
    struct Case {
        int stored;
        const char* lang;  // --lang, or empty for none
        const char* speaks;
    } cases[] = {{2, "", "cn"}, {1, "", "en"}, {2, "en", "en"}, {1, "cn", "cn"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " " + c.lang);
        std::vector<std::string> more = {"--pref", keys::kLanguage + "=" + std::to_string(c.stored)};
        Match m("Level1", c.lang, more);
        EXPECT_EQ(GameLanguageManager::getLanguageStr(), c.speaks);
    }
}

TEST(Hud, ThePauseScreenMovesItsHighlightByKeysAndStickAndPressesIt) {
    Match m("DadeVevuvLevel1");
    m.drag();
    m.tap(Key::P);
    auto* pause = m.e.scene()->findComponent<PauseScreen>();
    ASSERT_TRUE(pause && pause->isOpen());
    EXPECT_EQ(pause->highlighted(), 0);
    struct Step {
        const char* what;
        std::function<void()> act;
        int highlighted;
    } steps[] = {
        {"down", [&] { m.tap(Key::Down); }, 1},
        {"S", [&] { m.tap(Key::S); }, 2},
        {"down past the end wraps", [&] { m.tap(Key::Down); m.tap(Key::Down); m.tap(Key::Down); }, 0},
        {"up wraps to Quit", [&] { m.tap(Key::Up); }, 4},
        {"the stick held down moves once", [&] { m.e.input().setStick({0, -1}); m.frames(20); }, 0},
        {"let go and pushed again", [&] { m.e.input().setStick({0, 0}); m.frames(1); m.e.input().setStick({0, -1}); m.frames(1); }, 1},
        {"down to Settings", [&] { m.e.input().setStick({0, 0}); m.frames(1); m.tap(Key::Down); }, 2},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(pause->highlighted(), s.highlighted) << s.what;
    }
    // Enter presses Settings; its OK comes back, and Resume is highlighted on the next pause.
    m.tap(Key::Return);
    EXPECT_TRUE(m.shown("/Canvas/Settings"));
    EXPECT_FALSE(m.shown("/PauseScreen/Window"));
    m.tap(Key::Down);  // the settings window has the keys now, not the pause screen
    EXPECT_EQ(pause->highlighted(), 2);
    m.press("/Canvas/Settings/Close");
    m.frames(1);
    EXPECT_TRUE(m.shown("/PauseScreen/Window"));
    m.tap(Key::Up);
    m.tap(Key::Up);
    m.tap(Key::Space);  // a controller's A: Resume
    EXPECT_FALSE(pause->isOpen());
    EXPECT_FALSE(m.e.paused());
    m.tap(Key::P);
    EXPECT_EQ(pause->highlighted(), 0);
}

}  // namespace

namespace {

// The settings button under the level label is there in every wait for a first input, the
// wait of a match started again after a result as well as the scene's first.
TEST(Hud, TheSettingsButtonComesBackInTheWaitOfARestartedMatch) {
    Match m("ScreenTestLose");
    EXPECT_TRUE(m.shown("/Canvas/SettingsButton"));
    m.drag();
    m.frames(30);
    ASSERT_EQ(m.state(), KartGameState::Lost);
    EXPECT_FALSE(m.shown("/Canvas/SettingsButton"));
    m.press("/Canvas/Restart");
    m.frames(2);
    ASSERT_EQ(m.state(), KartGameState::WaitPlay);
    EXPECT_TRUE(m.shown("/Canvas/SettingsButton"));
    EXPECT_FALSE(m.shown("/PauseScreen/PauseButton"));
    m.drag();
    m.frames(2);
    EXPECT_FALSE(m.shown("/Canvas/SettingsButton"));
}

}  // namespace
