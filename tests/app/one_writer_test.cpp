// One writer per data folder: games started together on one folder either run or are refused
// with exit status 2, and every reward a running game paid is in the file at the end; runs
// that must not change a player's progress keep their store in memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "platform/core/store.h"

// Sets game runs against each other over a data folder and checks exit statuses, messages and the
// files left behind. The first test starts real child processes through spawnGame, their output
// sent to files, and reads each one's JSON report or refusal after it has exited. The other two
// call app::run inside the test process with stderr captured: one holds the folder itself through
// a Store, the other points XDG_DATA_HOME at a temporary folder to see which modes write there.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Starts out empty even if an earlier process with the same id left a folder behind. The
// destructor removes it, so a failed ASSERT that returns early from a test cleans up too.
struct TempDir {
    fs::path p;
    explicit TempDir(const std::string& what) {
        p = fs::temp_directory_path() / ("bv_" + what + "_" + std::to_string(::getpid()));
        fs::remove_all(p);
        fs::create_directories(p);
    }
    ~TempDir() { fs::remove_all(p); }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts the game binary with `args`, its output going to `out` and `err`.
pid_t spawnGame(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {BRUNVALE_BIN};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers go into the strings of `all`, which must be complete by now and outlive the
    // call: adding to it later could move them. The null pointer at the end marks where the list
    // stops.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno. The -1 passed on in that
    // case trips the caller's check for a pid above 0.
    int rc = posix_spawn(&pid, BRUNVALE_BIN, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

TEST(OneWriter, TwelveGamesStartedOnOneFolderLoseNoGold) {
    TempDir t("one_writer");
    const fs::path data = t.p / "data";
    constexpr int kGames = 12;
    std::vector<pid_t> pids;
    for (int i = 0; i < kGames; ++i) {
        pid_t pid = spawnGame({"--headless", "--scene", "DadeVevuvLevel1", "--player", "bot", "--matches", "3",
                               "--pref", "levelnumkey=3", "--seed", std::to_string(i + 1), "--json", "--data-dir",
                               data.string()},
                              t.p / ("out" + std::to_string(i)), t.p / ("err" + std::to_string(i)));
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    std::set<long> ran;
    long long paid = 0;
    // Refusals are kept until every game has been waited for: the holder that one names may have
    // been started later and not be in `ran` yet.
    std::vector<std::string> refusals;
    for (int i = 0; i < kGames; ++i) {
        int status = 0;
        ASSERT_EQ(::waitpid(pids[i], &status, 0), pids[i]);
        ASSERT_TRUE(WIFEXITED(status)) << "game " << i << " died: " << slurp(t.p / ("err" + std::to_string(i)));
        std::string out = slurp(t.p / ("out" + std::to_string(i))), err = slurp(t.p / ("err" + std::to_string(i)));
        if (WEXITSTATUS(status) == 0) {
            // Other text may come before the report, so the search goes backwards: first to the
            // last "frames" key, then to the nearest brace in front of it. In a log line "ready",
            // a newline and {"frames":900,...}, the key is at 7 and the brace at 6, and parsing
            // starts at 6.
            auto j = nlohmann::json::parse(out.substr(out.rfind('{', out.rfind("\"frames\""))));
            ASSERT_EQ(j["matches"].size(), 3u) << "game " << i;
            for (auto& m : j["matches"]) paid += m["gold_paid"].get<int>();
            ran.insert(pids[i]);
        } else {
            ASSERT_EQ(WEXITSTATUS(status), 2) << "game " << i << ": " << err;
            EXPECT_EQ(out.find('{'), std::string::npos) << "a refused game played: " << out;
            EXPECT_NE(err.find("the data folder " + data.string() + " is in use by another Brunvale (process "),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("--data-dir"), std::string::npos) << err;
            refusals.push_back(err);
        }
    }
    ASSERT_FALSE(ran.empty());
    // The holder each refusal names is a game that ran.
    for (const std::string& err : refusals) {
        // "(process " is nine characters long, so the pointer lands on the first digit, and atol
        // stops at the first character that is not one: "(process 4121)" gives 4121.
        long holder = std::atol(err.c_str() + err.find("(process ") + 9);
        EXPECT_TRUE(ran.count(holder)) << err;
    }
    auto prefs = nlohmann::json::parse(slurp(data / "prefs.json"));
    // The folder began empty, so the stored gold has to equal the sum of all rewards. More than
    // one game can run, one after another as holders exit; if two were paid 30 and 50, the file
    // must say 80, not 50.
    EXPECT_EQ(prefs["goldnumkey"].get<long long>(), paid) << ran.size() << " of " << kGames << " ran";
    for (auto& f : fs::directory_iterator(data)) {
        std::string name = f.path().filename().string();
        EXPECT_TRUE(name == "prefs.json" || name == "prefs.lock" || name == "social.jsonl" || name == "analytics.jsonl")
            << name;
    }
}

TEST(OneWriter, AGameOnAFolderInUseExitsTwoAndSaysWhoHoldsIt) {
    TempDir t("held");
    const std::string data = (t.p / "data").string();
    bv::Store holder;
    // The test process takes the folder itself, which is why each refusal below has to carry this
    // process's own id.
    holder.open(data);
    holder.setInt("goldnumkey", 40);
    holder.flush();
    for (const char* mode : {"--headless", "--eval", "--screenshot"}) {
        std::vector<std::string> args = {"brunvale", mode, "--data-dir", data, "--frames", "1"};
        // The picture's path has to follow its option directly: index 2 puts it between
        // --screenshot and --data-dir.
        if (std::string(mode) == "--screenshot") args.insert(args.begin() + 2, (t.p / "shot.png").string());
        if (std::string(mode) == "--eval") args = {"brunvale", mode, "--models", "chaser", "--episodes", "1", "--data-dir", data};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        bv::app::Options o = bv::app::parseOptions(int(argv.size()), argv.data());
        testing::internal::CaptureStderr();
        int rc = bv::app::run(o);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, bv::app::kExitBadInput) << mode;
        EXPECT_NE(err.find("is in use by another Brunvale (process " + std::to_string(::getpid()) + ")"), std::string::npos)
            << mode << ": " << err;
        EXPECT_FALSE(fs::exists(t.p / "shot.png"));
    }
    EXPECT_EQ(nlohmann::json::parse(slurp(fs::path(data) / "prefs.json"))["goldnumkey"], 40);
}

TEST(OneWriter, EvaluationTrainingAndTheDemoNeverTouchThePlayersFolder) {
    TempDir t("no_player_store");
    ::setenv("XDG_DATA_HOME", t.p.c_str(), 1);
    // With XDG_DATA_HOME set, this is the folder a run without --data-dir picks. The plain run at
    // the end shows that it is, which gives its absence after the other modes a meaning.
    const fs::path players = t.p / "brunvale";
    struct Run {
        std::vector<std::string> args;
        int rc;
    } runs[] = {
        {{"--eval", "--models", "chaser", "--episodes", "1", "--seed", "1", "--pref", "goldnumkey=5"}, bv::app::kExitOk},
        {{"--train", "--connect", "127.0.0.1:1", "--scene", "TrainArena", "--trainer-timeout", "1"}, bv::app::kExitTrainer},
        {{"--demo", "--seed", "1"}, bv::app::kExitOk},
    };
    for (Run& r : runs) {
        r.args.insert(r.args.begin(), "brunvale");
        std::vector<char*> argv;
        for (auto& a : r.args) argv.push_back(a.data());
        bv::app::Options o = bv::app::parseOptions(int(argv.size()), argv.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = bv::app::run(o);
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, r.rc) << r.args[1] << ": " << err;
        EXPECT_FALSE(fs::exists(players)) << r.args[1];
    }
    // A plain run without --data-dir does use the player's folder, and holds it.
    const char* plain[] = {"brunvale", "--headless", "--frames", "1"};
    bv::app::Options o = bv::app::parseOptions(4, const_cast<char**>(plain));
    testing::internal::CaptureStdout();
    EXPECT_EQ(bv::app::run(o), bv::app::kExitOk);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(players / "prefs.lock"));
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
