// Escape ends the game from the title, a level in any match state, its windows and training: the
// frame it goes down in stops after input, and the store is on disk before the run returns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "platform/core/engine.h"
#include "support/run_game.h"

using namespace bv;
using namespace bv::app;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path scratch(const std::string& name) {
    return fs::temp_directory_path() / ("bv_quit_" + std::to_string(::getpid()) + "_" + name);
}

// A drag from the middle of the 1280 x 720 screen at frames 5 to 8: the match starts.
json drag() {
    return json::array({{{"frame", 5}, {"touch", "began"}, {"finger", 0}, {"pos", {640, 360}}},
                        {{"frame", 6}, {"touch", "moved"}, {"finger", 0}, {"pos", {660, 360}}},
                        {{"frame", 7}, {"touch", "moved"}, {"finger", 0}, {"pos", {680, 360}}},
                        {{"frame", 8}, {"touch", "ended"}, {"finger", 0}, {"pos", {680, 360}}}});
}

std::string writeScript(const std::string& name, const json& events) {
    fs::path f = scratch(name + ".json");
    std::ofstream(f) << json{{"events", events}}.dump();
    return f.string();
}

json run(const std::string& scene, const std::string& script, const std::string& limit, const std::string& value) {
    fs::path data = scratch("data");
    fs::remove_all(data);
    auto j = bvtest::runGameJson({"--headless", "--json", "--seed", "3", "--scene", scene, "--script", script, limit, value},
                                 data);
    fs::remove_all(data);
    return j;
}

struct QuitCase {
    const char* what;
    const char* scene;
    json before;  // events before the Escape
    int escapeFrame;
    const char* state;  // the match state the run ends in
};

TEST(Quit, EscapeEndsTheRunWhereverItIsWithNothingMovedInItsFrame) {
    json settings = json::array({{{"frame", 5}, {"press", "/Canvas/SettingsButton"}}});
    json paused = drag();
    paused.push_back({{"frame", 40}, {"key", "p"}, {"down", true}});
    const QuitCase cases[] = {
        {"title", "Level1", json::array(), 20, "none"},
        {"level waiting for the first input", "DadeVevuvLevel1", json::array(), 20, "WaitPlay"},
        {"level in play", "DadeVevuvLevel1", drag(), 90, "Play"},
        {"result screen", "ScreenTestLose", drag(), 150, "Lost"},
        {"settings window open", "DadeVevuvLevel1", settings, 20, "WaitPlay"},
        {"paused in play", "DadeVevuvLevel1", paused, 90, "Play"},
        {"training arena", "TrainArena", json::array(), 40, "Play"},
    };
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.what);
        json quitting = c.before;
        quitting.push_back({{"frame", c.escapeFrame}, {"key", "escape"}, {"down", true}});
        auto quit = run(c.scene, writeScript("quit", quitting), "--seconds", "30");
        EXPECT_EQ(quit["frames"], c.escapeFrame) << "the run went on after Escape";
        EXPECT_EQ(quit["state"], c.state);
        // The same input one frame short, without the Escape: the same world.
        auto shorter = run(c.scene, writeScript("short", c.before), "--frames", std::to_string(c.escapeFrame - 1));
        EXPECT_EQ(quit["state_hash"], shorter["state_hash"]) << "something moved in the frame Escape went down";
        EXPECT_EQ(quit["game_seconds"], shorter["game_seconds"]);
    }
    fs::remove(scratch("quit.json"));
    fs::remove(scratch("short.json"));
}

// The store's timed flush never comes here (its clock stands still), so only the quit writes
// the value that was set just before Escape.
TEST(Quit, TheStoreIsOnDiskWhenTheQuitIsRequested) {
    fs::path data = scratch("flush");
    fs::remove_all(data);
    const char* args[] = {"brunvale", "--headless", "--scene", "DadeVevuvLevel1", "--data-dir", data.c_str(), "--seed", "1"};
    Options o = parseOptions(8, const_cast<char**>(args));
    {
        Engine e;
        configureEngine(e, o);
        e.setWallClock([] { return 0.0; });
        e.loadScene("DadeVevuvLevel1");
        e.store().setInt("goldnumkey", 1);
        for (int i = 0; i < 3; ++i) e.frame(1.0f / 60);  // the one timed flush the clock allows
        e.store().setInt("goldnumkey", 4321);
        e.frame(1.0f / 60);
        ASSERT_TRUE(e.store().dirty()) << "the timed flush wrote after all; the test shows nothing";
        e.input().keyEvent(Key::Escape, true);
        e.frame(1.0f / 60);
        EXPECT_TRUE(e.quitRequested());
        EXPECT_FALSE(e.store().dirty());
        std::ifstream f(data / "prefs.json");
        ASSERT_TRUE(f.good());
        json stored = json::parse(f);
        EXPECT_EQ(stored.value("goldnumkey", 0), 4321);
        e.setScene(nullptr);
    }
    fs::remove_all(data);
}

}  // namespace
