// A short soak in-process: whole matches of the first level in a row, played by the bot and by
// random touches, checked for an end to every match and finite kart and body states.
// tools/soak/soak.sh runs the long version (1000 matches under the sanitizers).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "support/run_game.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Random drags and taps of one finger over the steering area of a 1280x720 screen.
json randomTouches(std::uint32_t seed, std::uint64_t frames) {
    std::mt19937 rng(seed);
    auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    json events = json::array();
    auto touch = [&](std::uint64_t f, const char* phase, float x, float y) {
        events.push_back({{"frame", f}, {"touch", phase}, {"finger", 0},
                          {"pos", {std::clamp(x, 130.0f, 1150.0f), std::clamp(y, 74.0f, 646.0f)}}});
    };
    std::uint64_t f = 5;
    while (f + 200 < frames) {
        float x = uniform(130, 1150), y = uniform(74, 646), vx = uniform(-25, 25);
        touch(f, "began", x, y);
        int steps = std::uniform_int_distribution<int>(1, 90)(rng);
        for (int i = 0; i < steps; ++i) touch(++f, "moved", x += vx, y);
        touch(++f, "ended", x, y);
        f += 1 + std::uniform_int_distribution<std::uint64_t>(0, 150)(rng);
    }
    return {{"events", events}};
}

struct SoakDir {
    fs::path dir = fs::temp_directory_path() / ("bv_soak_" + std::to_string(::getpid()));
    SoakDir() { fs::remove_all(dir); fs::create_directories(dir); }
    ~SoakDir() { fs::remove_all(dir); }
};

void expectSoundRun(const json& j, int matches) {
    ASSERT_TRUE(j["matches"].is_array());
    ASSERT_EQ(j["matches"].size(), std::size_t(matches)) << "a match never ended";
    for (const auto& m : j["matches"]) {
        EXPECT_TRUE(m["result"] == "Won" || m["result"] == "Lost") << m.dump();
        EXPECT_NE(m["reason"], "") << m.dump();
        double s = m["sim_seconds"].get<double>();
        EXPECT_TRUE(std::isfinite(s) && s > 0) << m.dump();
    }
    ASSERT_FALSE(j["karts"].empty());
    for (const auto& k : j["karts"])
        for (const auto& v : k["pos"]) EXPECT_TRUE(v.is_number() && std::isfinite(v.get<double>())) << k.dump();
    EXPECT_EQ(j["physics"]["non_finite_steps"], 0);
    EXPECT_EQ(j["physics"]["steps"], j["physics_steps"]);
}

TEST(Soak, TwentyBotMatchesEachEndWithFiniteStates) {
    SoakDir d;
    json j = bvtest::runGameJson({"--headless", "--scene", "DadeVevuvLevel1", "--player", "bot", "--matches", "20", "--seed",
                      "1", "--json"},
                     d.dir / "data");
    expectSoundRun(j, 20);
}

// From progress level 3 on, all seven opponents play.
TEST(Soak, RandomTouchesPlayFiveEightKartMatches) {
    SoakDir d;
    fs::path script = d.dir / "touches.json";
    std::ofstream(script) << randomTouches(7, 60 * 60 * 30).dump();
    // The script covers 30 minutes of frames; five matches take a few of them.
    json j = bvtest::runGameJson({"--headless", "--scene", "DadeVevuvLevel1", "--player", "script", "--script", script.string(),
                      "--matches", "5", "--seconds", "1700", "--seed", "3", "--pref", "levelnumkey=3", "--json"},
                     d.dir / "data");
    expectSoundRun(j, 5);
}

}  // namespace
