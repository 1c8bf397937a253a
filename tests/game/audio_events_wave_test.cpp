// Every event of a match is heard over the engines of a full field and the level's music: on
// the real output device (OpenAL Soft's wave-file driver, in a child copy of this binary as in
// audio_ram_wave_test.cpp), each event's sound lifts the output well above what the engines
// and the music alone reach in the moment before it, and nothing clips.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "audio_test_world.h"
#include "match_test_world.h"
#include "support/wave_child.h"

namespace {

using namespace audiotest;
using namespace matchtest;

constexpr const char* kChildVar = "BV_EVENTS_WAVE_CHILD";
constexpr const char* kChildTest = "AudioEventsWaveChild.PlaysEachEventOverTheEngines";
constexpr double kSettle = 1.0;  // seconds of engines and music before the first event
constexpr double kGap = 1.3;     // seconds from one event to the next
// An event counts as heard when its first moments peak at least this many times (5 dB) higher than
// the moment before it.
constexpr float kAbove = 1.8f;

// The player and seven opponents (their engines from the Kart template), the level's music, a
// wall ahead of the start slots (z = 40) for a bounce, a button, and the listener where a
// follow camera would be.
json eventsMatch() {
    json listener = {{"name", "Ears"}, {"position", {0, 13, 28}}, {"components", {{{"type", "AudioListener"}}}}};
    json button = {{"name", "Press"}, {"components", {{{"type", "Button"}}}}};
    json music = {{"template", "LevelMusic"}, {"name", "Music"}};
    return registered(matchObjects(true, 7,
                                   json::array({audioManager(), music, listener, button,
                                                box("Wall", {0, 1, 30}, {130, 2, 1}, "Wall")})));
}

TEST(AudioEventsWave, EachEventIsHeardOverEightEnginesAndTheMusic) {
    const std::string dir = testing::TempDir();
    const std::string wav = dir + "/bv_events_out.wav", events = dir + "/bv_events.txt";
    std::remove(wav.c_str());
    std::remove(events.c_str());
    ASSERT_EQ(bvtest::runOnWaveDevice(kChildTest, dir + "/bv_events_alsoft.conf", wav, kChildVar, events), 0)
        << "the match child failed, see its output above";
    bvtest::WaveLevels out;
    std::string error;
    ASSERT_TRUE(bvtest::readWaveLevels(wav, out, error)) << wav << ": " << error;
    const double end = double(out.level.size()) / out.rate;

    std::ifstream in(events);
    std::string name;
    double t;
    int seen = 0;
    while (in >> name >> t) {
        ++seen;
        // The child's clock starts a little before the device, so the sound may come up to
        // a few tens of milliseconds early in the file.
        const float before = out.peak(t - 0.7, t - 0.15), during = out.peak(t - 0.1, t + 0.35);
        std::printf("%-7s at %5.2f s: engines and music %.3f, then %.3f (x%.1f)\n", name.c_str(), t, before, during,
                    during / before);
        EXPECT_GT(before, 0.01f) << name << ": the engines and the music are not heard";
        EXPECT_GE(during, kAbove * before) << name << " is not heard over the engines";
    }
    EXPECT_EQ(seen, 6) << "click, pickup, steal, bounce, win and lose";
    std::printf("peak %.3f over %.1f s\n", out.peak(0, end), end);
    EXPECT_EQ(out.countAtLeast(0.99f), 0u);
}

// The child half of the test above; does nothing in a normal run.
TEST(AudioEventsWaveChild, PlaysEachEventOverTheEngines) {
    const char* eventsPath = std::getenv(kChildVar);
    if (!eventsPath) GTEST_SKIP() << "runs only inside AudioEventsWave.EachEventIsHeardOverEightEnginesAndTheMusic";
    const auto start = std::chrono::steady_clock::now();
    AudioWorld w(eventsMatch(), /*useDevice=*/true);
    ASSERT_TRUE(w.audio().hasDevice());
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    int frames = 0;
    auto frame = [&] {
        w.step();
        ++frames;
        std::this_thread::sleep_until(start + std::chrono::microseconds(std::int64_t(frames * double(kDt) * 1e6)));
    };
    auto until = [&](double t) {
        while (seconds() < t) frame();
    };
    auto contactOf = [&](const std::string& kart) {
        bv::GameObject* col = w.object(kart)->child("KartCollider");
        bv::Contact c;
        c.object = col;
        c.collider = col->getComponent<bv::Collider>();
        c.rigidBody = w.object(kart)->getComponent<ArcadeKart>()->Rigidbody;
        return c;
    };
    auto& status = *w.scene().findComponent<GameStatusManager>();
    auto& lollipop = *w.scene().findComponent<LollipopTrigger>(true);
    std::ofstream log(eventsPath);
    auto mark = [&](const char* name) { log << name << " " << seconds() << "\n"; };

    double next = kSettle;
    until(next);
    mark("click");
    ASSERT_TRUE(w.object("Press")->getComponent<bv::Button>()->click());
    until(next += kGap);
    mark("pickup");
    lollipop.onTriggerEnter(contactOf("Kart1"));
    ASSERT_NE(w.object("SFX_pickup"), nullptr);
    until(next += kGap);
    mark("steal");
    w.object(kPlayer)->getComponentInChildren<KartCollisionWeapon>(true)->onTriggerEnter(contactOf("Kart1"));
    ASSERT_NE(w.object("SFX_steal"), nullptr);
    // Kart2, put down facing the wall 5 units away, rolls into it.
    until(next += kGap - 0.3);
    w.object("Kart2")->setPositionAndRotation({0, 0.05f, 25}, bv::Quat::identity());
    w.object("Kart2")->getComponent<ArcadeKart>()->Rigidbody->setVelocity({0, 0, 10});
    while (!w.object("SFX_bounce") && seconds() < next + 2) frame();
    ASSERT_NE(w.object("SFX_bounce"), nullptr);
    mark("bounce");
    until(next += kGap);
    mark("win");
    status.win();
    // Once a match is over its karts drive off: the loss comes in a new match, over its own
    // engines and music, after the jingle (1.75 s).
    until(next += 1.8);
    w.load(eventsMatch());
    until(next += 1.0);
    mark("lose");
    w.scene().findComponent<GameStatusManager>()->Lost();
    until(next += 2.0);
}

}  // namespace
