// What the game really sends to a sound card, measured on OpenAL Soft's wave-file driver: an
// eight-kart match never clips. OpenAL picks its driver once per process and the other tests
// use the null one, so each run is a child copy of this binary (support/wave_child.h) set up
// as the window mode sets the game up, without the window, and paced to the wall clock as
// the driver writes in real time.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/player_bot.h"
#include "match/game_status_manager.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"
#include "support/wave_child.h"

namespace fs = std::filesystem;
using namespace bv;

namespace {

constexpr float kDt = 1.0f / 60.0f;

// The game as `brunvale --pref ...` starts it in a window, stepped at the wall clock's pace.
struct PacedGame {
    fs::path data;
    Engine e;
    std::chrono::steady_clock::time_point start;
    std::uint64_t frames = 0;

    explicit PacedGame(const std::string& tag, std::vector<std::string> args) {
        data = fs::temp_directory_path() / ("bv_wave_" + tag + "_" + std::to_string(::getpid()));
        fs::remove_all(data);
        args.insert(args.begin(), "brunvale");
        args.push_back("--data-dir");
        args.push_back(data.string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        app::Options o = app::parseOptions(int(argv.size()), argv.data());
        // The device opens here: the output file's first frame is about now.
        start = std::chrono::steady_clock::now();
        app::configureEngine(e, o);
        registerTypes<app::PlayerBot>();
    }
    ~PacedGame() {
        e.setScene(nullptr);
        fs::remove_all(data);
    }
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
    void frame() {
        e.frame(kDt);
        ++frames;
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(double(frames) * kDt)));
    }
};

// The one-shot sounds that started since the last call, by the names of their objects.
struct SoundWatch {
    std::vector<const GameObject*> playing;
    std::vector<std::string> started(Scene& s) {
        std::vector<const GameObject*> now;
        std::vector<std::string> fresh;
        s.forEachObject([&](GameObject& o) {
            if (!o.activeSelf() || !o.name().starts_with("SFX_")) return;
            now.push_back(&o);
            if (std::find(playing.begin(), playing.end(), &o) == playing.end()) fresh.push_back(o.name().substr(4));
        });
        playing = std::move(now);
        return fresh;
    }
};

// Lines "seconds name" that a child writes for its parent.
void writeEvents(const std::string& path, const std::vector<std::pair<double, std::string>>& events) {
    std::ofstream out(path);
    for (auto& [t, name] : events) out << t << " " << name << "\n";
}

std::vector<std::pair<double, std::string>> readEvents(const std::string& path) {
    std::vector<std::pair<double, std::string>> events;
    std::ifstream in(path);
    double t;
    std::string name;
    while (in >> t >> name) events.emplace_back(t, name);
    return events;
}

struct WaveRun {
    std::string dir = testing::TempDir();
    std::string tag;
    explicit WaveRun(std::string t) : tag(std::move(t)) {}
    std::string wav() const { return dir + "/bv_" + tag + ".wav"; }
    std::string events() const { return dir + "/bv_" + tag + ".events"; }
    int run(const std::string& childTest, const std::string& var) {
        std::remove(wav().c_str());
        std::remove(events().c_str());
        return bvtest::runOnWaveDevice(childTest, dir + "/bv_" + tag + "_alsoft.conf", wav(), var, events());
    }
};

// Eight-kart match -------------------------------------------------------------------------

constexpr const char* kMatchVar = "BV_WAVE_MATCH_EVENTS";
constexpr double kMatchSeconds = 60;

TEST(AudioWave, EightKartsAndEverySoundOfAMinuteOfPlayNeverClip) {
    WaveRun r("match");
    ASSERT_EQ(r.run("AudioWaveChild.PlaysAMinuteOfEightKarts", kMatchVar), 0) << "the child failed, see above";
    bvtest::WaveLevels out;
    std::string error;
    ASSERT_TRUE(bvtest::readWaveLevels(r.wav(), out, error)) << r.wav() << ": " << error;
    std::map<std::string, int> heard;
    for (auto& [t, name] : readEvents(r.events())) ++heard[name];
    std::string list;
    for (auto& [name, n] : heard) list += " " + name + " x" + std::to_string(n);
    const double seconds = double(out.level.size()) / out.rate;
    std::printf("wave output: %.1f s, %d channels at %d Hz; peak %.4f; frames >= 0.9: %zu, >= 0.99: %zu, >= 0.999: %zu\n"
                "sounds:%s\n",
                seconds, out.channels, out.rate, out.peak(0, seconds), out.countAtLeast(0.9f), out.countAtLeast(0.99f),
                out.countAtLeast(0.999f), list.c_str());
    EXPECT_GE(seconds, kMatchSeconds - 1);
    EXPECT_GT(out.peak(0, seconds), 0.05f) << "nothing was heard";
    // The minute is worth something only with the match's sounds in it.
    for (const char* sound : {"ram_hit", "bounce", "pickup"}) EXPECT_GT(heard[sound], 0) << sound;
    EXPECT_EQ(out.countAtLeast(0.99f), 0u) << "peak " << out.peak(0, seconds);
}

// The child half of the test above; does nothing in a normal run.
TEST(AudioWaveChild, PlaysAMinuteOfEightKarts) {
    const char* eventsPath = std::getenv(kMatchVar);
    if (!eventsPath) GTEST_SKIP() << "runs only inside AudioWave.EightKartsAndEverySoundOfAMinuteOfPlayNeverClip";
    // From progress level 3 every level has eight karts; the bot drives the player's.
    PacedGame g("match", {"--seed", "3", "--pref", "levelnumkey=3"});
    g.e.onSceneStarted([](Scene&) { app::PlayerBot::attachToPlayer(); });
    g.e.loadScene("DadeVevuvLevel1");
    std::vector<std::pair<double, std::string>> events;
    SoundWatch watch;
    double resultAt = -1;
    while (g.seconds() < kMatchSeconds) {
        g.frame();
        Scene* s = g.e.scene();
        ASSERT_NE(s, nullptr);
        for (std::string& name : watch.started(*s)) events.emplace_back(g.seconds(), name);
        // After a result, on to the next match as the result buttons would.
        auto* status = s->findComponent<GameStatusManager>();
        const KartGameState st = matchStateOf(status);
        if (st != KartGameState::Won && st != KartGameState::Lost) continue;
        if (resultAt < 0) {
            resultAt = g.seconds();
            events.emplace_back(resultAt, st == KartGameState::Won ? "result_won" : "result_lost");
        }
        if (g.seconds() - resultAt < 1.0) continue;
        GameObject* next = st == KartGameState::Won ? status->resultPanels.NextLevel : status->resultPanels.Restart;
        auto* button = next ? next->getComponent<Button>() : nullptr;
        ASSERT_NE(button, nullptr);
        events.emplace_back(g.seconds(), "pressed_" + next->name());
        button->click();
        resultAt = -1;
    }
    writeEvents(eventsPath, events);
}

// Stored volume --------------------------------------------------------------------------

constexpr const char* kVolumeVar = "BV_WAVE_VOLUME";
constexpr double kTitleSeconds = 1.5, kLevelSeconds = 2.5;

TEST(AudioWave, AStoredMasterVolumeIsInForceFromTheFirstSoundOfEachScene) {
    struct Case {
        const char* volume;  // --pref volumeKey=
        bool silent;
    } cases[] = {{"0", true}, {"0.5", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("volumeKey=") + c.volume);
        WaveRun r(std::string("volume") + c.volume);
        std::remove(r.wav().c_str());
        ASSERT_EQ(bvtest::runOnWaveDevice("AudioWaveChild.TitleThenLevel", r.dir + "/bv_volume_alsoft.conf", r.wav(),
                                          kVolumeVar, c.volume),
                  0)
            << "the child failed, see above";
        bvtest::WaveLevels out;
        std::string error;
        ASSERT_TRUE(bvtest::readWaveLevels(r.wav(), out, error)) << r.wav() << ": " << error;
        const double end = double(out.level.size()) / out.rate;
        ASSERT_GE(end, kTitleSeconds + kLevelSeconds - 0.5);
        const float title = out.peak(0, kTitleSeconds), level = out.peak(kTitleSeconds + 0.1, end);
        std::printf("volumeKey=%s: peak %.5f on the title, %.5f in the level\n", c.volume, title, level);
        if (c.silent) {
            // From the very first frame of the file, both scenes.
            EXPECT_LT(out.peak(0, end), 1e-3f);
        } else {
            EXPECT_GT(title, 0.05f) << "the title's music";
            EXPECT_GT(level, 0.02f) << "the level's engines";
        }
    }
}

// The child half of the test above: the title with its music, then the first level.
TEST(AudioWaveChild, TitleThenLevel) {
    const char* volume = std::getenv(kVolumeVar);
    if (!volume) GTEST_SKIP() << "runs only inside AudioWave.AStoredMasterVolumeIsInForceFromTheFirstSoundOfEachScene";
    PacedGame g("volume", {"--seed", "1", "--pref", std::string("volumeKey=") + volume});
    g.e.loadScene(app::kFirstScene);
    while (g.seconds() < kTitleSeconds) g.frame();
    auto* play = g.e.scene()->findPath("Canvas/Play");
    ASSERT_NE(play, nullptr);
    ASSERT_TRUE(play->getComponent<Button>()->click());
    while (g.seconds() < kTitleSeconds + kLevelSeconds) g.frame();
    EXPECT_EQ(g.e.activeSceneName(), "DadeVevuvLevel1");
}

}  // namespace
