// A run recorded in a window (the offscreen video driver, driven by an input script) replays
// headless to the same world, from the recording alone and a store like the one it started
// from; a store that differs is refused by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "platform/render/renderer.h"
#include "platform/render/window.h"
#include "support/run_game.h"

using namespace bv;
using namespace bv::app;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Set while the program's globals are initialised, so it is in place before a test body creates a
// window. The last argument, 1, replaces a value already in the environment.
const bool kOffscreen = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    return true;
}();

// Tries a real 64 x 64 window and a renderer on it, and returns an empty string when both can be
// made. Otherwise the text becomes the skip message. Window and renderer are gone again when it
// returns, so the test that follows starts without them.
std::string noGlReason() {
    (void)kOffscreen;
    std::string err;
    auto w = gfx::Window::create(64, 64, false, false, &err);
    if (!w) return "no GL 3.3 context (SDL_VIDEODRIVER=offscreen): " + err;
    if (!gfx::Renderer::create(*w, {}, &err)) return "no renderer: " + err;
    return {};
}

// The process id keeps two test programs running at once apart. Within one process the same name
// gives the same path, so the tests remove what they leave there.
fs::path scratch(const std::string& name) {
    return fs::temp_directory_path() / ("bv_record_" + std::to_string(::getpid()) + "_" + name);
}

// Runs the game inside the test process and returns its exit code; its stderr goes to err if
// given. The argv pointers point into args, so nothing may be added to args once they have been
// collected.
int runArgs(std::vector<std::string> args, std::string* err = nullptr) {
    args.insert(args.begin(), "brunvale");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Options o = parseOptions(int(argv.size()), argv.data());
    // Capturing starts after the options are parsed, so an exception from parseOptions leaves no
    // capture open.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = run(o);
    // The text is dropped, but the call is needed: it ends the capture, and GoogleTest allows one
    // stdout capture at a time.
    testing::internal::GetCapturedStdout();
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return rc;
}

// From the title through a match on a 640 x 360 screen: play pressed, a mouse drag starts it,
// steering with the keys, a pause by P and by the window losing focus, a change of screen size,
// and Escape.
json playedFromTheTitle() {
    // The drag starts at the middle of 640 x 360. The Resume press at frame 84 follows the focus
    // loss at 80, so the game is running again when Escape comes at 140; the replay's check on
    // "paused" depends on that.
    return json::array({
        {{"frame", 10}, {"press", "/Canvas/Play"}},
        {{"frame", 20}, {"pointer", "down"}, {"pos", {320, 180}}},
        {{"frame", 21}, {"pointer", "held"}, {"pos", {340, 180}}},
        {{"frame", 22}, {"pointer", "held"}, {"pos", {360, 180}}},
        {{"frame", 23}, {"pointer", "up"}, {"pos", {360, 180}}},
        {{"frame", 30}, {"key", "left"}, {"down", true}},
        {{"frame", 55}, {"key", "left"}, {"down", false}},
        {{"frame", 60}, {"key", "p"}, {"down", true}},
        {{"frame", 61}, {"key", "p"}, {"down", false}},
        {{"frame", 70}, {"key", "p"}, {"down", true}},
        {{"frame", 71}, {"key", "p"}, {"down", false}},
        {{"frame", 75}, {"screen", {480, 360}}},
        {{"frame", 80}, {"focus", false}},
        {{"frame", 84}, {"press", "/PauseScreen/Window/Resume"}},
        {{"frame", 90}, {"stick", {0.6, 0}}},
        {{"frame", 110}, {"stick", {0, 0}}},
        {{"frame", 140}, {"key", "escape"}, {"down", true}},
    });
}

TEST(Record, AWindowRunReplaysHeadlessToTheSameStateHash) {
    if (std::string why = noGlReason(); !why.empty()) GTEST_SKIP() << why;
    fs::path input = scratch("input.json"), recording = scratch("recorded.json");
    fs::path windowData = scratch("window_data"), replayData = scratch("replay_data");
    for (const fs::path& d : {windowData, replayData}) fs::remove_all(d);
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the run reads it.
    std::ofstream(input) << json{{"events", playedFromTheTitle()}}.dump();

    ASSERT_EQ(runArgs({"--data-dir", windowData.string(), "--seed", "11", "--lang", "cn", "--size", "640x360", "--script",
                       input.string(), "--record", recording.string()}),
              kExitOk);
    json rec = json::parse(std::ifstream(recording));
    EXPECT_EQ(rec["seed"], 11);
    EXPECT_EQ(rec["scene"], "Level1");
    EXPECT_EQ(rec["level"], 0);
    EXPECT_EQ(rec["lang"], "cn");
    // The size the run started with, not the 480 x 360 the script changes to at frame 75.
    EXPECT_EQ(rec["size"], json::array({640, 360}));
    EXPECT_EQ(rec["frames"], 140) << "the run did not end at the Escape";
    EXPECT_GE(rec["events"].size(), playedFromTheTitle().size());  // and whatever the window itself sent
    // Reading a missing key through operator[] gives null, and two nulls compare equal, so without
    // this check the hash comparisons below could pass with no hash at all.
    ASSERT_TRUE(rec["state_hash"].is_string());

    // Nothing but the recording and a fresh store, like the one the window run started from.
    json j = bvtest::runGameJson({"--headless", "--json", "--script", recording.string()}, replayData);
    EXPECT_EQ(j["state_hash"], rec["state_hash"]);
    EXPECT_EQ(j["recorded_state_hash"], rec["state_hash"]);
    // The replay was given no frame limit, seed or language, so the 140 frames and "cn" come from
    // the recording.
    EXPECT_EQ(j["frames"], 140);
    // The recording names the scene the run began in, Level1; the replay reports the one it ended
    // in, reached through the Play press at frame 10.
    EXPECT_EQ(j["scene"], "DadeVevuvLevel1");
    EXPECT_EQ(j["state"], "Play");
    EXPECT_EQ(j["language"], "cn");
    EXPECT_FALSE(j["paused"]);

    // The window run moved on the store (its level, say): a replay from it is refused.
    fs::remove_all(replayData);
    // The preference puts level 2 into an otherwise fresh store, while the recording says 0, so
    // the run must stop with the bad input code and name both values.
    std::string err;
    EXPECT_EQ(runArgs({"--headless", "--data-dir", replayData.string(), "--pref", "levelnumkey=2", "--script",
                       recording.string()},
                      &err),
              kExitBadInput);
    EXPECT_NE(err.find(recording.string() + ": level: recorded from 0, but the store holds 2"), std::string::npos) << err;

    for (const fs::path& p : {input, recording}) fs::remove(p);
    for (const fs::path& d : {windowData, replayData}) fs::remove_all(d);
}

TEST(Record, BadRecordingsAndPlacesAreRefusedByName) {
    fs::path f = scratch("bad.json");
    // The message is what follows the script's path in the error; events are counted from 0, so
    // the first one is events[0].
    struct Case {
        json top;
        const char* message;
    } cases[] = {
        {{{"seed", "nine"}, {"events", json::array()}}, ": seed: must be a whole number"},
        {{{"size", {10, 10}}, {"events", json::array()}}, ": size: must be [width, height] in pixels"},
        {{{"upgrades", 3}, {"events", json::array()}}, ": upgrades: must be an object"},
        {{{"events", json::array({{{"frame", 1}, {"stick", {2, 0}}}})}}, ": events[0].stick: must be [x, y] within -1..1"},
        {{{"events", json::array({{{"frame", 1}, {"focus", 1}}})}}, ": events[0].focus: must be true or false"},
    };
    for (const Case& c : cases) {
        // Opening the stream empties the file, so the cases can share one path.
        std::ofstream(f) << c.top.dump();
        std::string err;
        EXPECT_EQ(runArgs({"--headless", "--frames", "1", "--data-dir", scratch("bad_data").string(), "--script", f.string()},
                          &err),
                  kExitBadInput);
        EXPECT_NE(err.find(f.string() + c.message), std::string::npos) << err;
    }
    std::string err;
    EXPECT_EQ(runArgs({"--record", scratch("no_such_folder/r.json").string(), "--data-dir", scratch("bad_data").string()}, &err),
              kExitBadInput);
    EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
    // Refused while the options are parsed, as an exception and not an exit code, hence the direct
    // call.
    const char* headless[] = {"brunvale", "--headless", "--record", "x.json"};
    EXPECT_THROW(parseOptions(4, const_cast<char**>(headless)), std::runtime_error) << "--record outside a window";
    fs::remove(f);
    fs::remove_all(scratch("bad_data"));
}

// A store that never chose smoothing gets what the machine affords; a choice is kept.
TEST(WindowRun, SmoothingStartsOffOnASoftwareRasteriserWithTwoThreads) {
    if (std::string why = noGlReason(); !why.empty()) GTEST_SKIP() << why;
    // The value is copied because setenv below may invalidate the pointer getenv returned;
    // afterwards the pointer serves just to tell unset from set.
    const char* before = std::getenv("LP_NUM_THREADS");
    const std::string kept = before ? before : "";
    // With two threads an empty store gets 0, with four the key stays absent, and a stored 1
    // survives two threads.
    struct Case {
        const char* threads;
        std::vector<std::string> prefs;
        int expected;  // -1: not written
    } cases[] = {{"2", {}, 0}, {"4", {}, -1}, {"2", {"--pref", "smoothingKey=1"}, 1}};
    {
        // The probe has its own block so that its window and renderer are destroyed before the
        // game opens its own.
        std::string err;
        auto w = gfx::Window::create(64, 64, false, false, &err);
        auto r = w ? gfx::Renderer::create(*w, {}, &err) : nullptr;
        if (!r || !r->softwareGl()) GTEST_SKIP() << "not a software rasteriser: " << (r ? r->glRenderer() : err);
    }
    fs::path input = scratch("quit.json");
    std::ofstream(input) << json{{"events", json::array({{{"frame", 3}, {"key", "escape"}, {"down", true}}})}}.dump();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("LP_NUM_THREADS=") + c.threads);
        setenv("LP_NUM_THREADS", c.threads, 1);
        fs::path data = scratch("smoothing_data");
        // A fresh store for each case, or the 0 written by the first would count as a choice in
        // the second.
        fs::remove_all(data);
        std::vector<std::string> args = {"--data-dir", data.string(), "--size", "320x180", "--script", input.string()};
        args.insert(args.end(), c.prefs.begin(), c.prefs.end());
        ASSERT_EQ(runArgs(args), kExitOk);
        // A run that changed nothing writes no store file.
        json prefs = fs::exists(data / "prefs.json") ? json::parse(std::ifstream(data / "prefs.json")) : json::object();
        // The fallback of -1 in the other branch makes a missing key fail there, since those cases
        // expect 0 or 1.
        if (c.expected < 0)
            EXPECT_FALSE(prefs.contains("smoothingKey")) << prefs.dump();
        else
            EXPECT_EQ(prefs.value("smoothingKey", -1), c.expected) << prefs.dump();
        fs::remove_all(data);
    }
    // An unset variable is unset again, not left as an empty string, so later tests see the
    // environment as it was.
    if (before)
        setenv("LP_NUM_THREADS", kept.c_str(), 1);
    else
        unsetenv("LP_NUM_THREADS");
    fs::remove(input);
}

}  // namespace
