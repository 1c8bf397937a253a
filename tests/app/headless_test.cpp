/*
 * Runs whole headless games from a command line and checks the JSON summary they report, along
 * with command lines and scenes that must be turned down. Summary tests go through runJson, which
 * gives each run a data folder and deletes it afterwards, so no saved progress carries over.
 * Player input is supplied as a script file of events tied to frame numbers, written by scriptFile
 * and partly built by dragThen. The refusal tests call parseOptions or run directly, because there
 * the exception or the exit status is the result.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "support/run_game.h"

using namespace bv::app;
namespace fs = std::filesystem;

namespace {

// The folder name is the same for every call in a process, so it has to be removed before the next
// run, or that run would start from this one's saved data.
nlohmann::json runJson(std::vector<std::string> args) {
    fs::path data = fs::temp_directory_path() / ("bv_app_" + std::to_string(::getpid()));
    auto j = bvtest::runGameJson(std::move(args), data);
    fs::remove_all(data);
    return j;
}

// Three seconds give 180 frames at 60 a second and 150 physics steps at 50 a second, so the two
// counts also show that physics keeps its own step. Elapsed times are checked only for being
// numbers, since wall time differs between runs.
TEST(Headless, SameSeedSameStateHashOtherSeedDiffers) {
    auto a = runJson({"--headless", "--scene", "EngineDemo", "--seconds", "3", "--seed", "7", "--json"});
    auto b = runJson({"--headless", "--scene", "EngineDemo", "--seconds", "3", "--seed", "7", "--json"});
    auto c = runJson({"--headless", "--scene", "EngineDemo", "--seconds", "3", "--seed", "8", "--json"});
    EXPECT_EQ(a["state_hash"], b["state_hash"]);
    EXPECT_NE(a["state_hash"], c["state_hash"]);
    EXPECT_EQ(a["scene"], "EngineDemo");
    EXPECT_EQ(a["frames"], 180);
    EXPECT_EQ(a["physics_steps"], 150);
    EXPECT_EQ(a["objects"], 4);
    for (const char* k : {"sim_seconds", "wall_seconds"}) EXPECT_TRUE(a[k].is_number()) << k;
}

TEST(Headless, BadCommandLinesAreRefused) {
    // The first entry spells out its type so that the braced list can be deduced; the others
    // convert to it. The last row holds two options that are valid words but name conflicting
    // modes.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--frames", "-3"}, {"--size", "10x"},
                                         {"--pref", "=3"}, {"--bogus"}, {"--headless", "--train"}}) {
        bad.insert(bad.begin(), "brunvale");
        std::vector<char*> argv;
        for (auto& a : bad) argv.push_back(a.data());
        EXPECT_THROW(parseOptions(int(argv.size()), argv.data()), std::runtime_error) << bad[1];
    }
}

// Unlike --headless with --train, this pair is accepted, and the demo mode wins whichever option
// comes last.
TEST(Headless, HeadlessDemoIsTheDemo) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--headless", "--demo"}, {"--demo", "--headless"}}) {
        args.insert(args.begin(), "brunvale");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        EXPECT_EQ(parseOptions(int(argv.size()), argv.data()).mode, Options::Mode::Demo) << args[1];
    }
}

TEST(Headless, BadSceneExitsWithStatusTwo) {
    std::string dir = (fs::temp_directory_path() / "bv_app_bad").string();
    const char* args[] = {"brunvale", "--headless", "--scene", "../x", "--frames", "1", "--data-dir", dir.c_str()};
    // The count must match the array, which has eight entries and no closing null. The scene path
    // passes parsing and is refused only when run tries to load it.
    Options o = parseOptions(8, const_cast<char**>(args));
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(o), kExitBadInput);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not allowed"), std::string::npos) << err;
}

}  // namespace

namespace {

// The stream is a temporary, so the file is flushed and closed before the path is returned.
// Calling again with the same name overwrites the same file.
std::string scriptFile(const std::string& name, const nlohmann::json& events) {
    fs::path f = fs::temp_directory_path() / ("bv_summary_" + std::to_string(::getpid()) + "_" + name + ".json");
    std::ofstream(f) << nlohmann::json{{"events", events}}.dump();
    return f.string();
}

// Builds one finger's drag over frames 5 to 8 with x at 640, 660, 680 and 680: the touch ends
// where it last moved. The extra events are appended as given, so their frames should come after 8
// to keep the script in order.
nlohmann::json dragThen(std::vector<nlohmann::json> more) {
    nlohmann::json ev = nlohmann::json::array();
    for (int i = 0; i < 4; ++i)
        ev.push_back({{"frame", 5 + i}, {"touch", i == 0 ? "began" : i == 3 ? "ended" : "moved"}, {"finger", 0},
                      {"pos", {640 + 20 * std::min(i, 2), 360}}});
    for (auto& e : more) ev.push_back(e);
    return ev;
}

// The summary says what a player would see and hear: the time scale, the pause, the windows
// and panels on screen, the language and the mixer's levels.
TEST(Headless, SummaryShowsTimePauseOpenPanelsLanguageAndMix) {
    struct Row {
        const char* what;
        const char* scene;
        const char* lang;
        nlohmann::json events;
        int frames;
        float timeScale;
        bool paused;
        std::vector<std::string> panels;
        bool quieter;  // the master slider was moved down
    } rows[] = {
        {"title", "Level1", "en", nlohmann::json::array(), 10, 1.0f, false, {}, false},
        {"settings over the wait, master turned down", "DadeVevuvLevel1", "cn",
         nlohmann::json::array({{{"frame", 5}, {"press", "/Canvas/SettingsButton"}},
                                {{"frame", 8}, {"slider", "/Canvas/Settings/MasterSlider"}, {"value", 0.3}}}),
         20, 0.0f, true, {"/Canvas/Upgrade", "/Canvas/Settings"}, true},
        {"paused in play", "DadeVevuvLevel1", "en", dragThen({{{"frame", 40}, {"key", "p"}, {"down", true}}}), 60, 1.0f,
         true, {"/PauseScreen/Window"}, false},
        {"lost", "ScreenTestLose", "cn", dragThen({}), 90, 1.0f, false, {"/Canvas/LoseMsg", "/Canvas/Upgrade"}, false},
    };
    // In the level scenes the row without a drag expects a time scale of 0 and the row with one
    // expects 1. The pause is separate from that: the "paused in play" row expects paused to be
    // true while the time scale stays 1.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto j = runJson({"--headless", "--json", "--scene", r.scene, "--lang", r.lang, "--seed", "1", "--frames",
                          std::to_string(r.frames), "--script", scriptFile("row", r.events)});
        EXPECT_EQ(j["time_scale"], r.timeScale);
        EXPECT_EQ(j["paused"], r.paused);
        // Arrays compare element by element, so the panels must come in the listed order as well
        // as be the right ones.
        EXPECT_EQ(j["panels"], nlohmann::json(r.panels));
        EXPECT_EQ(j["language"], r.lang);
        const auto& mix = j["mixer_db"];
        ASSERT_TRUE(mix.is_object());
        for (const char* g : {"Master", "Master/Music", "Master/Collision"}) ASSERT_TRUE(mix.contains(g)) << g;
        if (r.quieter) {
            // Moving the slider to 0.3 has to lower the level clearly, but the exact decibel value
            // is left open.
            EXPECT_LT(mix["Master"].get<float>(), -1.0f);
            EXPECT_EQ(mix["Master/Collision"], mix["Master"]) << "a group follows its parent";
        } else {
            EXPECT_EQ(mix["Master"], 0.0f);
        }
    }
    // The call is made for the path it returns. It writes the file once more and the removal then
    // deletes it; one removal is enough because all rows used the name "row".
    fs::remove(scriptFile("row", nlohmann::json::array()));
}

}  // namespace
