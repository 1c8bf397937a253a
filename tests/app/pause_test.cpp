// Pausing a match in the shipped level scenes: the ways in, what stands still, what input
// reaches the game while the pause screen or the settings window is open, and the pause
// screen's buttons in both languages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "kart/arcade_kart.h"
#include "lang/ui_words.h"
#include "match/game_status_manager.h"
#include "platform/audio/audio_components.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"
#include "platform/physics/physics.h"

using namespace bv;
using namespace bv::app;
namespace fs = std::filesystem;

namespace {

struct Match {
    fs::path data;
    Engine e;
    explicit Match(const std::string& scene, const std::string& lang = "en") {
        static int n = 0;
        data = fs::temp_directory_path() / ("bv_pause_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
        fs::remove_all(data);
        std::vector<std::string> args = {"brunvale", "--headless", "--data-dir", data.string(), "--seed", "2",
                                         "--lang", lang};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        configureEngine(e, parseOptions(int(argv.size()), argv.data()));
        e.loadScene(scene);
        frames(3);
    }
    ~Match() {
        e.setScene(nullptr);
        fs::remove_all(data);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) e.frame(1.0f / 60);
    }
    GameObject* at(const std::string& path) {
        GameObject* o = e.scene()->findPath(path);
        EXPECT_NE(o, nullptr) << path;
        return o;
    }
    bool shown(const std::string& path) {
        GameObject* o = at(path);
        return o && o->activeInHierarchy();
    }
    void press(const std::string& path) {
        e.input().uiActions().push_back({UiAction::Press, path, 0});
        frames(1);
    }
    void tap(Key k) {
        e.input().keyEvent(k, true);
        frames(1);
        e.input().keyEvent(k, false);
        frames(1);
    }
    // A mouse drag to the right, from the middle of the screen or from a point `across` of the
    // way over it, beside the windows.
    void drag(float across = 0.5f) {
        Vec2 mid{float(e.device().screenWidth) * across, float(e.device().screenHeight) / 2};
        e.input().pointerEvent(0, mid);
        frames(1);
        for (int i = 1; i <= 6; ++i) {
            e.input().pointerEvent(1, {mid.x + 10.0f * float(i), mid.y});
            frames(1);
        }
        e.input().pointerEvent(2, {mid.x + 60, mid.y});
        frames(1);
    }
    // The world without the camera, which settles in real time: every other object's pose and
    // activity, and every body's velocities.
    std::uint64_t world() {
        StateHasher h;
        e.scene()->forEachObject([&](GameObject& o) {
            if (o.path().rfind("MainCamera", 0) == 0) return;
            h.str(o.path());
            h.i(o.activeInHierarchy());
            h.vec(o.position());
            h.quat(o.rotation());
            if (auto* rb = o.getComponent<RigidBody>()) {
                h.vec(rb->velocity());
                h.vec(rb->angularVelocity());
            }
        });
        return h.value();
    }
    KartGameState state() { return matchStateOf(e.scene()->findComponent<GameStatusManager>()); }
    GameObject* player() { return at("/" + GameStatusManager::playerName); }
    // Every engine loop of every kart that is playing.
    int enginesPlaying() {
        int n = 0;
        for (GameObject* k : {player(), at("/Kart1")}) {
            std::vector<AudioSource*> sources;
            k->getComponentsInChildren(sources);
            for (AudioSource* s : sources)
                if (s->loop && s->isPlaying()) ++n;
        }
        return n;
    }
};

TEST(Pause, EveryWayInHoldsTheMatchAndTheSameWayOrResumeGoesOn) {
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
        Match m("DadeVevuvLevel1");
        m.drag();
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
        const double t = m.e.time().time;
        const std::uint64_t steps = m.e.time().physicsSteps;
        const std::uint64_t world = m.world();
        // Steering keys, a drag in the arena and a stick: none of it reaches the karts.
        m.e.input().keyEvent(Key::Left, true);
        m.e.input().setStick({1, 0});
        m.drag(0.85f);
        m.frames(60);
        EXPECT_EQ(m.e.time().time, t);
        EXPECT_EQ(m.e.time().physicsSteps, steps);
        EXPECT_EQ(m.world(), world) << "something moved while paused";
        EXPECT_EQ(m.player()->getComponent<kart::ArcadeKart>()->Input.x, 0.0f);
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
TEST(Pause, NoInputEndsTheWaitWhileTheSettingsWindowOrThePauseScreenIsOpen) {
    struct Window {
        const char* what;
        std::function<void(Match&)> open;
        const char* close;
    } windows[] = {{"settings window", [](Match& m) { m.press("/Canvas/SettingsButton"); }, "/Canvas/Settings/Close"},
                   {"pause screen", [](Match& m) { m.tap(Key::P); }, "/PauseScreen/Window/Resume"}};
    for (const Window& w : windows) {
        SCOPED_TRACE(w.what);
        Match m("DadeVevuvLevel1");
        Vec3 slot = m.player()->position();
        w.open(m);
        ASSERT_TRUE(m.e.paused());
        m.e.input().keyEvent(Key::Right, true);
        m.e.input().setStick({0.8f, 0});
        m.drag(0.85f);
        m.frames(30);
        EXPECT_EQ(m.state(), KartGameState::WaitPlay);
        EXPECT_EQ(m.player()->position(), slot);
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
    m.tap(Key::P);
    EXPECT_TRUE(m.shown("/Canvas/Settings")) << "P under the settings window";
    m.press("/Canvas/Settings/Close");
    m.frames(1);
    EXPECT_TRUE(m.e.paused()) << "closing the settings window ended the pause";
    EXPECT_TRUE(m.shown("/PauseScreen/Window"));
    const double t = m.e.time().time;
    m.press("/PauseScreen/Window/Title");
    EXPECT_EQ(m.e.time().time, t) << "time ran between Title and the title scene";
    m.frames(1);
    EXPECT_EQ(m.e.activeSceneName(), "Level1");
    EXPECT_FALSE(m.e.paused());
    EXPECT_EQ(m.e.time().timeScale, 1.0f);

    Match q("DadeVevuvLevel2");
    q.tap(Key::P);
    q.e.store().setInt("goldnumkey", 77);
    q.press("/PauseScreen/Window/Quit");
    EXPECT_TRUE(q.e.quitRequested());
    EXPECT_FALSE(q.e.store().dirty());
}

TEST(Pause, ThePauseScreenSpeaksBothLanguages) {
    const std::vector<std::pair<std::string, std::string>> labels = {{"Heading", "paused"},
                                                                     {"Resume/Text", "resume"},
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
            EXPECT_NE(t->text, key) << path << ": no word for " << key;
        }
    }
    EXPECT_NE(UiWords::get("en", "resume"), UiWords::get("cn", "resume"));
}

}  // namespace
