// Pausing a match in the shipped level scenes: the ways in, what stands still, what input
// reaches the game while the pause screen or the settings window is open, and the pause
// screen's buttons in both languages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/level_match.h"
#include "kart/arcade_kart.h"
#include "lang/ui_words.h"
#include "platform/audio/audio_components.h"

using namespace bv;
using bvtest::Match;

namespace {

// Runs each way in on a match of its own: drive, pause, push input at the paused game, resume. The
// snapshot is taken after the pause has begun, so whatever moved before it does not count.
TEST(Pause, EveryWayInHoldsTheMatchAndTheSameWayOrResumeGoesOn) {
    // The two halves of a way in. A tap runs one frame with the key down and one with it up, so
    // the release must not undo what the press did.
    struct Way {
        const char* what;
        std::function<void(Match&)> pause;
        std::function<void(Match&)> resume;
    } ways[] = {
        {"P", [](Match& m) { m.tap(Key::P); }, [](Match& m) { m.tap(Key::P); }},
        {"a controller's Start", [](Match& m) { m.tap(Key::Pause); }, [](Match& m) { m.tap(Key::Pause); }},
        {"the window losing focus", [](Match& m) { m.e.applicationPause(true); m.frames(1); },
         [](Match& m) {
             m.e.applicationPause(false);  // coming back does not resume by itself
             m.frames(2);
             EXPECT_TRUE(m.e.paused());
             m.press("/PauseScreen/Window/Resume");
         }},
        {"the on-screen button", [](Match& m) { m.press("/PauseScreen/PauseButton"); },
         [](Match& m) { m.press("/PauseScreen/Window/Resume"); }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        // Presented, as in a window: the engine sounds are only worked out for someone to hear.
        Match m("DadeVevuvLevel1", "en", {"--present"});
        m.drag();
        // Half a second of play, so the karts are moving and the engine loops have had time to
        // start before the pause has to stop them.
        m.frames(30);
        ASSERT_EQ(m.state(), KartGameState::Play);
        EXPECT_TRUE(m.shown("/PauseScreen/PauseButton"));
        EXPECT_FALSE(m.shown("/PauseScreen/Window"));
        EXPECT_GT(m.enginesPlaying(), 0);

        w.pause(m);
        ASSERT_TRUE(m.e.paused());
        EXPECT_TRUE(m.shown("/PauseScreen/Window"));
        EXPECT_FALSE(m.shown("/PauseScreen/PauseButton"));
        EXPECT_EQ(m.enginesPlaying(), 0) << "engine sounds go on under the pause";
        // Clock, physics step count and a hash of poses and velocities: the clock alone could
        // stand still while something was still being moved directly.
        const double t = m.e.time().time;
        const std::uint64_t steps = m.e.time().physicsSteps;
        const std::uint64_t world = m.world();
        // Steering keys, a drag in the arena and a stick: none of it reaches the karts.
        m.e.input().keyEvent(Key::Left, true);
        m.e.input().setStick({1, 0});
        // Starts 85% of the way across the screen, beside the window, so the drag lands in the
        // arena and not on a button. On a 1280 wide screen it runs from 1088 to 1148.
        m.drag(0.85f);
        m.frames(60);
        // Compared exactly: the drag's 8 frames and these 60 would add over a second to a running
        // clock, and even one small step must fail.
        EXPECT_EQ(m.e.time().time, t);
        EXPECT_EQ(m.e.time().physicsSteps, steps);
        EXPECT_EQ(m.world(), world) << "something moved while paused";
        EXPECT_EQ(m.player()->getComponent<kart::ArcadeKart>()->Input.x, 0.0f);
        // A key or stick stays as last set until another event changes it, so both are let go
        // before the resume; otherwise they would steer the kart in the frames that follow.
        m.e.input().keyEvent(Key::Left, false);
        m.e.input().setStick({});

        w.resume(m);
        EXPECT_FALSE(m.e.paused());
        EXPECT_FALSE(m.shown("/PauseScreen/Window"));
        EXPECT_GT(m.enginesPlaying(), 0) << "engine sounds did not come back";
        m.frames(10);
        EXPECT_GT(m.e.time().time, t);
        EXPECT_TRUE(m.shown("/PauseScreen/PauseButton"));
    }
}

// Each block ends its match before the next is built. The cases are a match waiting for input, one
// already lost, and the title scene.
TEST(Pause, OnlyAMatchThatWaitsOrIsPlayedPauses) {
    {
        Match m("DadeVevuvLevel1");  // waiting for the first input
        m.tap(Key::P);
        EXPECT_TRUE(m.e.paused());
        EXPECT_TRUE(m.shown("/PauseScreen/Window"));
    }
    {
        Match m("ScreenTestLose");
        m.drag();
        m.frames(60);
        ASSERT_EQ(m.state(), KartGameState::Lost);
        m.tap(Key::P);
        // Losing focus is tried on top of the key, since it reaches the engine by another path and
        // must be turned down as well.
        m.e.applicationPause(true);
        m.frames(1);
        EXPECT_FALSE(m.e.paused()) << "a match that is over has nothing to pause";
        EXPECT_FALSE(m.shown("/PauseScreen/Window"));
    }
    {
        Match m("Level1");  // the title: no match
        m.tap(Key::P);
        m.e.applicationPause(true);
        m.frames(1);
        EXPECT_FALSE(m.e.paused());
    }
}

// The match waits for its first input while a window is open: no key, drag or stick ends the
// wait or moves a kart; once the window closes, the key still held starts the match.
TEST(Pause, KeysDragsAndSticksReachNoKartBehindTheSettingsWindowOrThePauseScreen) {
    // How a window is opened, and the path of the button that closes it again.
    struct Window {
        const char* what;
        std::function<void(Match&)> open;
        const char* close;
    } windows[] = {{"settings window", [](Match& m) { m.press("/Canvas/SettingsButton"); }, "/Canvas/Settings/Close"},
                   {"pause screen", [](Match& m) { m.tap(Key::P); }, "/PauseScreen/Window/Resume"}};
    for (const Window& w : windows) {
        SCOPED_TRACE(w.what);
        Match m("DadeVevuvLevel1");
        // Taken before the window opens, so a kart shifted by the opening itself would show up
        // too.
        Vec3 slot = m.player()->position();
        w.open(m);
        ASSERT_TRUE(m.e.paused());
        // Held down past the closing of the window on purpose: this key is what has to start the
        // match afterwards.
        m.e.input().keyEvent(Key::Right, true);
        m.e.input().setStick({0.8f, 0});
        m.drag(0.85f);
        m.frames(30);
        EXPECT_EQ(m.state(), KartGameState::WaitPlay);
        EXPECT_EQ(m.player()->position(), slot);
        // The stick is centred and the drag has already ended, which leaves the held key as the
        // one input that can end the wait.
        m.e.input().setStick({});
        m.press(w.close);
        EXPECT_FALSE(m.e.paused());
        m.frames(2);
        EXPECT_EQ(m.state(), KartGameState::Play) << "the held key did not start the match once the window closed";
        m.e.input().keyEvent(Key::Right, false);
    }
}

TEST(Pause, SettingsComesBackToThePauseScreenTitleAndQuitLeave) {
    Match m("DadeVevuvLevel1");
    m.drag();
    m.frames(20);
    m.tap(Key::P);
    m.press("/PauseScreen/Window/Settings");
    EXPECT_TRUE(m.shown("/Canvas/Settings"));
    EXPECT_FALSE(m.shown("/PauseScreen/Window"));
    // Goes to the settings window's turn: P must neither close it nor resume the match beneath it.
    m.tap(Key::P);
    EXPECT_TRUE(m.shown("/Canvas/Settings")) << "P under the settings window";
    m.press("/Canvas/Settings/Close");
    m.frames(1);
    EXPECT_TRUE(m.e.paused()) << "closing the settings window ended the pause";
    EXPECT_TRUE(m.shown("/PauseScreen/Window"));
    const double t = m.e.time().time;
    m.press("/PauseScreen/Window/Title");
    // The press runs a frame of its own before the scene changes. Equality with the paused clock
    // shows that the match did not get that frame to play on.
    EXPECT_EQ(m.e.time().time, t) << "time ran between Title and the title scene";
    m.frames(1);
    EXPECT_EQ(m.e.activeSceneName(), "Level1");
    EXPECT_FALSE(m.e.paused());
    // A time scale left at the paused value would freeze the scene that follows.
    EXPECT_EQ(m.e.time().timeScale, 1.0f);

    Match q("DadeVevuvLevel2");
    q.tap(Key::P);
    // Puts an unsaved change in the store first, so that finding it no longer dirty after Quit
    // means the change was written out.
    q.e.store().setInt("goldnumkey", 77);
    q.press("/PauseScreen/Window/Quit");
    EXPECT_TRUE(q.e.quitRequested());
    EXPECT_FALSE(q.e.store().dirty());
}

TEST(Pause, RestartStartsTheMatchOverAndWaitsForTheFirstInput) {
    Match m("DadeVevuvLevel1");
    m.drag();
    // Two seconds of driving take the karts off their slots, so the restart has something to put
    // back.
    m.frames(120);
    ASSERT_EQ(m.state(), KartGameState::Play);
    ASSERT_FALSE(m.shown("/Canvas/SettingsButton"));
    m.tap(Key::P);
    m.press("/PauseScreen/Window/Restart");
    EXPECT_FALSE(m.e.paused());
    EXPECT_FALSE(m.shown("/PauseScreen/Window"));
    EXPECT_EQ(m.state(), KartGameState::WaitPlay);
    EXPECT_TRUE(m.shown("/Canvas/SettingsButton")) << "the waiting match has no settings button";
    // Read after the restart, not before the drive: the check is that the kart stays where it was
    // placed, whichever slot that is.
    const Vec3 slot = m.player()->position();
    m.frames(30);
    EXPECT_EQ(m.state(), KartGameState::WaitPlay);
    EXPECT_EQ(m.player()->position(), slot) << "the restarted match ran before any input";
    m.drag();
    m.frames(2);
    EXPECT_EQ(m.state(), KartGameState::Play);
}

TEST(Pause, ThePauseScreenSpeaksBothLanguages) {
    // Path below the pause window, then the word key its text must come from.
    const std::vector<std::pair<std::string, std::string>> labels = {{"Heading", "paused"},
                                                                     {"Resume/Text", "resume"},
                                                                     {"Restart/Text", "restart"},
                                                                     {"Settings/Text", "settings"},
                                                                     {"Title/Text", "title"},
                                                                     {"Quit/Text", "quit"}};
    for (const char* lang : {"en", "cn"}) {
        SCOPED_TRACE(lang);
        Match m("DadeVevuvLevel3", lang);
        m.tap(Key::P);
        for (const auto& [path, key] : labels) {
            auto* t = m.at("/PauseScreen/Window/" + path)->getComponent<Text>();
            ASSERT_NE(t, nullptr) << path;
            EXPECT_EQ(t->text, UiWords::get(lang, key)) << path;
            // Catches a lookup that hands back the key itself for a missing word, which the
            // comparison above would accept on both sides.
            EXPECT_NE(t->text, key) << path << ": no word for " << key;
        }
    }
    // Without this, one table serving both languages would pass the loop.
    EXPECT_NE(UiWords::get("en", "resume"), UiWords::get("cn", "resume"));
}

}  // namespace
