// The local analytics client, and whole matches played headless by the player bot.
#include <filesystem>
#include <fstream>

#include "support/alloc_count.h"
#include "support/run_game.h"
#include "app/app.h"
#include "app/player_bot.h"
#include "input/touch_input.h"
#include "match_test_world.h"

using namespace matchtest;
namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test runs going on side by side out of each other's files.
// Whatever an earlier run left at this path is deleted, and the directory itself is not created
// here. A second call with the same tag in one process returns the same path and wipes it, so a
// test that needs two directories must use two tags.
fs::path tempDir(const std::string& tag) {
    fs::path d = fs::temp_directory_path() / ("bv_match_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(d);
    return d;
}

// A file that is missing or cannot be opened gives an empty vector, because the first getline
// fails at once. A line that is not valid JSON, a blank one included, makes json::parse throw,
// which fails the test.
std::vector<json> readLines(const fs::path& p) {
    std::vector<json> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

TEST(MatchAnalytics, WritesOneJsonLinePerEventNextToTheStore) {
    fs::path dir = tempDir("analytics");
    bv::Engine e;
    e.store().open(dir.string());
    auto& a = bv::AnalyticsClient::instance();
    // The client is a singleton that outlives the engine of a test, so it is cleared before use.
    // Without that, the seq of 2 expected for the second event would depend on which tests ran
    // earlier in the process.
    a.clear();
    EXPECT_TRUE(a.addProgressionEvent(bv::ProgressionStatus::Start, "World_0", "Start", "Level_Progress"));
    EXPECT_TRUE(a.addProgressionEvent(bv::ProgressionStatus::Start, "World_1", "win", "Level_Progress"));
    auto lines = readLines(dir / "analytics.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["event"], "progression");
    EXPECT_EQ(lines[0]["status"], "Start");
    EXPECT_EQ(lines[1]["p1"], "World_1");
    EXPECT_EQ(lines[1]["p2"], "win");
    EXPECT_EQ(lines[1]["p3"], "Level_Progress");
    EXPECT_EQ(lines[1]["seq"], 2);
    EXPECT_TRUE(lines[1]["time"].is_number_integer());
    fs::remove_all(dir);
}

TEST(MatchAnalytics, LinesAreAsAJsonDumpWroteThemAndOnlyTheFirstEventAllocates) {
    fs::path dir = tempDir("analytics_lines");
    bv::Engine e;
    e.store().open(dir.string());
    e.setScene(std::make_unique<bv::Scene>(e, "DadeVevuvLevel1"));
    auto& a = bv::AnalyticsClient::instance();
    a.clear();
    using S = bv::ProgressionStatus;
    const S statuses[] = {S::Start, S::Complete, S::Fail, S::Undefined};
    // The names take the writer through different escaping cases: plain text, a quote and a
    // newline, multi-byte UTF-8, a backslash, and control characters. Four statuses and five names
    // share no common factor, so the 40 events go through all 20 pairs twice.
    const std::string names[] = {"World_0", "say \"hi\"\n", "\xe9\x9f\xb3\xe9\x87\x8f", "back\\slash", "\x01\x7f"};
    constexpr int kEvents = 40;
    // This event is sent before the counter exists, so the allocations it is allowed to make are
    // not counted.
    ASSERT_TRUE(a.addProgressionEvent(S::Start, names[0], "Start", "Level_Progress"));
    {
        bvtest::AllocationCounter count;
        // The return values are not checked in the loop, but a dropped event would still show up
        // as a missing line in the count of 40 below.
        for (int i = 1; i < kEvents; ++i) a.addProgressionEvent(statuses[i % 4], names[i % 5], "win", "Level_Progress");
        EXPECT_EQ(count.count(), 0);
    }
    std::vector<std::string> lines;
    std::ifstream in(dir / "analytics.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), std::size_t(kEvents));
    for (int i = 0; i < kEvents; ++i) {
        SCOPED_TRACE(i);
        json j = json::parse(lines[std::size_t(i)]);
        // Keys in name order, escapes and numbers as dump() writes them.
        EXPECT_EQ(j.dump(), lines[std::size_t(i)]);
        // The nine keys are the ones read below, from event to session_seconds, so an added key
        // fails here even if its value is well formed.
        EXPECT_EQ(j.size(), 9u);
        EXPECT_EQ(j["event"], "progression");
        EXPECT_EQ(j["status"], bv::progressionStatusName(i == 0 ? S::Start : statuses[i % 4]));
        EXPECT_EQ(j["p1"], names[i % 5]);
        EXPECT_EQ(j["p2"], i == 0 ? "Start" : "win");
        EXPECT_EQ(j["p3"], "Level_Progress");
        EXPECT_EQ(j["scene"], "DadeVevuvLevel1");
        EXPECT_EQ(j["seq"], i + 1);
        EXPECT_TRUE(j["time"].is_number_integer());
        EXPECT_TRUE(j["session_seconds"].is_number_float());
    }
    // The last kKeptEvents, oldest first.
    const auto& recent = a.recentEvents();
    ASSERT_EQ(recent.size(), bv::AnalyticsClient::kKeptEvents);
    // k is the place in the file of the oldest event still held in memory. From there the file and
    // the kept list are walked side by side and must end together on the last line.
    std::size_t k = kEvents - bv::AnalyticsClient::kKeptEvents;
    for (const std::string& line : recent) EXPECT_EQ(line, lines[k++]);
    EXPECT_EQ(recent.front(), lines[kEvents - bv::AnalyticsClient::kKeptEvents]);
    EXPECT_EQ(recent.back(), lines.back());
    fs::remove_all(dir);
}

TEST(MatchAnalytics, TheStoreKeySwitchesItOff) {
    fs::path dir = tempDir("analytics_off");
    bv::Engine e;
    e.store().open(dir.string());
    // The key has to be in the store before the event is sent. With 0 the call returns false, no
    // file is created and nothing is kept in memory either.
    e.store().setInt("analytics", 0);
    auto& a = bv::AnalyticsClient::instance();
    a.clear();
    EXPECT_FALSE(a.addProgressionEvent(bv::ProgressionStatus::Start, "World_0", "Start", "Level_Progress"));
    EXPECT_FALSE(fs::exists(dir / "analytics.jsonl"));
    EXPECT_TRUE(a.recentEvents().empty());
    fs::remove_all(dir);
}

TEST(MatchHeadless, TheBotPlaysTwoMatchesToAResultEach) {
    fs::path data = tempDir("headless_bot");
    json j = bvtest::runGameJson({"--headless", "--scene", "DadeVevuvLevel1", "--player", "bot", "--matches", "2", "--seed", "1",
                          "--json"},
                         data);
    ASSERT_EQ(j["matches"].size(), 2u);
    // The payments of both matches are added up and must equal the final gold. That works because
    // the data directory is fresh, so the run starts without saved gold.
    int paid = 0;
    for (auto& m : j["matches"]) {
        EXPECT_TRUE(m["result"] == "Won" || m["result"] == "Lost") << m.dump();
        EXPECT_TRUE(m["reason"] == "hold" || m["reason"] == "death" || m["reason"] == "eliminated") << m.dump();
        EXPECT_GT(m["sim_seconds"].get<double>(), 0.0);
        paid += m["gold_paid"].get<int>();
    }
    EXPECT_EQ(j["gold"], paid);
    EXPECT_TRUE(j["state"] == "Won" || j["state"] == "Lost");
    ASSERT_EQ(j["karts"].size(), 9u);
    EXPECT_EQ(j["karts"][0]["name"], kPlayer);
    // Two progression events per match: its start and its result.
    EXPECT_EQ(readLines(data / "analytics.jsonl").size(), 4u);
    // The same seed plays the same matches.
    fs::path again = tempDir("headless_bot2");
    // The second run needs an empty directory of its own. The first one now holds the saves of two
    // played matches, and starting from those would make the runs differ even with the same seed.
    json k = bvtest::runGameJson({"--headless", "--scene", "DadeVevuvLevel1", "--player", "bot", "--matches", "2", "--seed", "1",
                          "--json"},
                         again);
    EXPECT_EQ(j["matches"], k["matches"]);
    // The match list covers the results, while the hash also compares the state in which the two
    // runs ended.
    EXPECT_EQ(j["state_hash"], k["state_hash"]);
    fs::remove_all(data);
    fs::remove_all(again);
}

TEST(MatchHeadless, TheBotsDragThroughTheTouchSteeringStartsTheMatch) {
    bv::Engine e;
    // Component types and physics are set up before the scene is loaded, since loading builds its
    // objects from registered types.
    bv::app::registerAllTypes();
    bv::installPhysics(e);
    bv::registerTypes<bv::app::PlayerBot>();
    e.loadScene("DadeVevuvLevel1");
    bv::app::PlayerBot* bot = bv::app::PlayerBot::attachToPlayer();
    ASSERT_NE(bot, nullptr);
    e.frame(1.0f / 60);
    const GameStatusManager& rules = *e.scene()->findComponent<GameStatusManager>();
    EXPECT_EQ(e.time().timeScale, 0.0f);  // the touch hint holds the world still
    EXPECT_EQ(rules.gameState, KartGameState::WaitPlay);
    int frames = 0;
    // The limit of 60 frames turns a bot that never starts the match into a failed check instead
    // of an endless loop. The frames still advance although the time scale is 0, which is how the
    // drag can go on.
    while (rules.gameState == KartGameState::WaitPlay && frames < 60) {
        e.frame(1.0f / 60);
        ++frames;
    }
    EXPECT_EQ(rules.gameState, KartGameState::Play);
    // The touch source started it: the bot's own steering was still silent.
    EXPECT_EQ(bot->phase(), bv::app::PlayerBot::Phase::Dragging);
    auto* touch = e.scene()->findObject(kPlayer)->getComponent<bv::kart::PlayerTouchInput>();
    ASSERT_NE(touch, nullptr);
    EXPECT_TRUE(touch->ifTouching);
    // The time scale is checked one frame after the change to Play, so the test does not ask for
    // both in the same frame.
    e.frame(1.0f / 60);
    EXPECT_EQ(e.time().timeScale, 1.0f);
}

TEST(MatchHeadless, WithoutAPlayerTheMatchWaitsWithTimeFrozen) {
    fs::path data = tempDir("headless_idle");
    // Nobody gives input here, so three seconds of frames pass with the clock stopped: no physics
    // step runs, and a match that never began adds no entry to the list.
    json j = bvtest::runGameJson({"--headless", "--scene", "DadeVevuvLevel1", "--seconds", "3", "--seed", "1", "--json"}, data);
    EXPECT_EQ(j["state"], "WaitPlay");
    EXPECT_EQ(j["physics_steps"], 0);
    EXPECT_TRUE(j["matches"].empty());
    fs::remove_all(data);
}

}  // namespace
