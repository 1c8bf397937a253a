// Kills a headless run at random moments and checks that the progress file always parses and
// never goes back past a save that had finished; and kills a match the moment its result shows
// and checks that the reward it paid is on disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/player_bot.h"
#include "match/game_status_manager.h"
#include "platform/core/engine.h"
#include "progression/standing.h"

namespace fs = std::filesystem;

namespace {

int cycles() {
    const char* n = std::getenv("BRUNVALE_CRASH_CYCLES");  // the long run sets hundreds
    return n ? std::max(1, std::atoi(n)) : 6;
}

TEST(CrashSafety, StoreSurvivesSigkillAtRandomMoments) {
    fs::path dir = fs::temp_directory_path() / ("bv_crash_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> waitMs(30, 250);
    long long last = 0;
    int parsedAfterKill = 0;
    for (int i = 0; i < cycles(); ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string d = dir.string();
            const char* args[] = {"brunvale", "--headless", "--scene", "StoreSoak", "--seconds", "1000000",
                                  "--data-dir", d.c_str(), nullptr};
            auto o = bv::app::parseOptions(8, const_cast<char**>(args));
            std::freopen("/dev/null", "w", stderr);
            ::_exit(bv::app::run(o));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended by itself";
        fs::path prefs = dir / "prefs.json";
        if (!fs::exists(prefs)) continue;  // killed before its first save
        std::ifstream in(prefs);
        std::stringstream ss;
        ss << in.rdbuf();
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(ss.str())) << "cycle " << i << ": " << ss.str();
        long long ticks = j.value("ticks", 0LL);
        EXPECT_GE(ticks, last) << "cycle " << i << " went back";
        last = ticks;
        ++parsedAfterKill;
        int temps = 0;
        for (auto& f : fs::directory_iterator(dir)) {
            EXPECT_EQ(f.path().filename().string().find("corrupt"), std::string::npos) << f.path();
            temps += f.path().filename().string().rfind("prefs.json.tmp", 0) == 0;
        }
        // A kill in the middle of a write leaves its temporary file; the next run clears it.
        EXPECT_LE(temps, 1) << "cycle " << i;
    }
    EXPECT_GT(parsedAfterKill, 0);
    EXPECT_GT(last, 0);
    fs::remove_all(dir);
}

nlohmann::json readPrefs(const fs::path& dir) {
    std::ifstream in(dir / "prefs.json");
    if (!in) return nlohmann::json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::json::parse(ss.str());
}

// Kills its process with SIGKILL in the frame the match result shows: after the match rules'
// update settled it, before the flush that ends the frame.
class KillOnResult : public bv::Component {
    BV_COMPONENT(KillOnResult)
    static void describe(bv::TypeBuilder<KillOnResult>&) {}

public:
    bv::GameStatusManager* status = nullptr;
    void afterUpdate() override {
        if (status && (status->gameState == bv::KartGameState::Won || status->gameState == bv::KartGameState::Lost))
            ::kill(::getpid(), SIGKILL);
    }
};

// The child: the bot plays the stored level's match until the result kills it.
[[noreturn]] void playUntilTheResultThenDie(const fs::path& dir, int seed) {
    std::string d = dir.string(), s = std::to_string(seed);
    const char* args[] = {"brunvale", "--headless", "--scene", "DadeVevuvLevel1", "--player", "bot",
                          "--seed", s.c_str(), "--data-dir", d.c_str(), nullptr};
    auto o = bv::app::parseOptions(10, const_cast<char**>(args));
    std::freopen("/dev/null", "w", stderr);
    bv::Engine e;
    bv::app::configureEngine(e, o);
    bv::registerTypes<bv::app::PlayerBot, KillOnResult>();
    e.onSceneStarted([](bv::Scene& sc) {
        bv::app::PlayerBot::attachToPlayer();
        sc.createObject("KillOnResult")->addComponent<KillOnResult>()->status = sc.findComponent<bv::GameStatusManager>();
    });
    e.loadScene("DadeVevuvLevel1");
    for (int f = 0; f < 60 * 600; ++f) e.frame(1.0f / 60);
    ::_exit(7);  // no result in ten minutes of play
}

TEST(CrashSafety, AKillTheMomentTheResultShowsKeepsTheRewardPaid) {
    fs::path dir = fs::temp_directory_path() / ("bv_crash_result_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    for (int i = 0; i < cycles(); ++i) {
        nlohmann::json before = readPrefs(dir);
        int level = before.value("levelnumkey", 0), gold = before.value("goldnumkey", 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) playUntilTheResultThenDie(dir, i + 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "cycle " << i << ": no result";
        nlohmann::json after;
        ASSERT_NO_THROW(after = readPrefs(dir)) << "cycle " << i;
        int levelAfter = after.value("levelnumkey", 0);
        bool won = levelAfter == level + 1;
        EXPECT_TRUE(won || levelAfter == level) << "cycle " << i << ": level " << level << " -> " << levelAfter;
        EXPECT_EQ(after.value("goldnumkey", 0), gold + bv::progression::matchReward(won, level))
            << "cycle " << i << (won ? ": won" : ": lost") << " at level " << level;
    }
    EXPECT_GT(readPrefs(dir).value("goldnumkey", 0), 0);
    fs::remove_all(dir);
}

}  // namespace
