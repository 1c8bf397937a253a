/*
 * Runs the menu components in a scene with no player and checks which of their objects stay active
 * for each match state, then checks when the social client starts and counts activations. Each
 * Screens builds its own engine and scene; a test writes the match state into rules, steps frames
 * and reads activeSelf. The social client is one shared instance that outlives any engine, so its
 * test resets it before loading a scene.
 */
#include <gtest/gtest.h>

#include "frontend/menus.h"
#include "match/game_status_manager.h"
#include "platform/core/engine.h"
#include "platform/core/social.h"

using namespace bv;

namespace {

struct Screens {
    Engine e;
    Scene* s = nullptr;
    GameObject *settings, *win, *lose, *next, *restart, *about;
    GameStatusManager* rules = nullptr;  // its state is set by hand: the scene has no player
    Screens() {
        e.store().open("");
        auto sc = std::make_unique<Scene>(e, "Menus");
        rules = sc->createObject("Rules")->addComponent<GameStatusManager>();
        settings = sc->createObject("Settings");
        settings->addComponent<SettingsButton>();
        about = sc->createObject("About");
        about->addComponent<About>();
        win = sc->createObject("WinMsg");
        win->addComponent<WinMsg>();
        lose = sc->createObject("LoseMsg");
        lose->addComponent<LoseMsg>();
        next = sc->createObject("NextLevel");
        next->addComponent<NextLevel>();
        restart = sc->createObject("Restart");
        restart->addComponent<Restart>();
        // Taken before the move, which leaves sc null. The engine owns the scene from then on, so
        // the raw pointers here are good only while that scene stays loaded.
        s = sc.get();
        e.setScene(std::move(sc));
    }
};

TEST(Menus, SettingsWindowFreezesTheGameWhileOpen) {
    Screens m;
    m.rules->gameState = KartGameState::Play;
    m.e.frame(0.02f);
    EXPECT_FALSE(m.settings->activeSelf());  // hidden before the first frame
    EXPECT_FALSE(m.about->activeSelf());
    m.settings->getComponent<SettingsButton>()->setShow();
    EXPECT_TRUE(m.settings->activeSelf());
    double before = m.e.time().time;
    for (int i = 0; i < 10; ++i) m.e.frame(0.02f);
    // Ten frames of 0.02 s would add 0.2 s to a running clock. Exact equality demands that none of
    // it gets through.
    EXPECT_EQ(m.e.time().time, before);
    m.settings->getComponent<SettingsButton>()->hideWindows();
    m.e.frame(0.02f);
    EXPECT_GT(m.e.time().time, before);
    EXPECT_FLOAT_EQ(m.e.time().timeScale, 1.0f);
}

TEST(Menus, ResultComponentsFollowTheMatchStateAndHideThemselves) {
    struct Row {
        KartGameState state;
        bool win, lose, next, restart;
    } rows[] = {
        {KartGameState::WaitPlay, false, false, false, false},
        {KartGameState::Play, false, false, false, false},
        {KartGameState::Won, true, false, true, true},
        {KartGameState::Lost, false, true, false, true},
    };
    for (const Row& r : rows) {
        Screens m;
        m.rules->gameState = r.state;
        // All four are forced on, so an object found off afterwards was switched off by the frame
        // itself and not by an earlier one.
        for (GameObject* o : {m.win, m.lose, m.next, m.restart}) o->setActive(true);
        m.e.frame(0.02f);
        EXPECT_EQ(m.win->activeSelf(), r.win) << int(r.state);
        EXPECT_EQ(m.lose->activeSelf(), r.lose) << int(r.state);
        EXPECT_EQ(m.next->activeSelf(), r.next) << int(r.state);
        EXPECT_EQ(m.restart->activeSelf(), r.restart) << int(r.state);
        // Once off they stay off, whatever the state does next.
        m.rules->gameState = KartGameState::Won;
        m.e.frame(0.02f);
        // Skips the Won row, where the win message is rightly still showing. In the Lost row it
        // went off in the first frame and must not return when the state becomes Won.
        if (!r.win) {
            EXPECT_FALSE(m.win->activeSelf());
        }
    }
}

TEST(Menus, SocialClientStartsFromItsSettingsAndCountsActivations) {
    Engine e;
    e.store().open("");
    SocialClient::instance().reset();
    auto sc = std::make_unique<Scene>(e, "Title");
    auto* a = sc->createObject("Analytics")->addComponent<Analytics>();
    e.setScene(std::move(sc));
    SocialClient& c = SocialClient::instance();
    // No frame has run yet: loading the scene alone has to start the client and count the first
    // activation.
    ASSERT_TRUE(c.isInitialized());
    EXPECT_EQ(c.options().appId, "brunvale-local");
    EXPECT_EQ(c.locale(), "en_US");
    EXPECT_EQ(c.activations(), 1);
    e.applicationPause(true);
    e.applicationPause(false);
    // The pause and resume pair adds one activation, not two.
    EXPECT_EQ(c.activations(), 2);

    c.reset();
    a->settingsFile = "settings/missing.json";
    a->onLoad();
    EXPECT_FALSE(c.isInitialized());
    // With no settings file the client never started, so a resume leaves the count at the 0 that
    // reset gave it.
    e.applicationPause(false);
    EXPECT_EQ(c.activations(), 0);
}

}  // namespace
