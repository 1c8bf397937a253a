// Pinned state hashes of fixed runs. A change here means play changed: update a hash only in a
// commit that says which change of play moved it and why.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_game.h"

namespace fs = std::filesystem;

namespace {

struct PinnedRun {
    const char* what;
    std::vector<std::string> args;
    const char* hash;
    const char* endScene;
    const char* endState;
    int gold;
};

TEST(StateHashPin, FixedRunsEndInTheirPinnedState) {
    const PinnedRun runs[] = {
        {"engine demo", {"--scene", "EngineDemo", "--seconds", "3", "--seed", "1"}, "aaa83455f3767f22", "EngineDemo",
         "none", 0},
        {"level 1, bot", {"--scene", "DadeVevuvLevel1", "--player", "bot", "--seconds", "30", "--seed", "1"},
         "854856918fc186fb", "DadeVevuvLevel1", "Won", 200},
        {"training arena", {"--scene", "TrainArena", "--seconds", "30", "--seed", "1"}, "95c8bf4291dd034e", "TrainArena",
         "Play", 0},
        {"three matches from level 3",
         {"--scene", "DadeVevuvLevel1", "--player", "bot", "--matches", "3", "--seed", "5", "--pref", "levelnumkey=3"},
         "a1ebae0a0e6ad668", "DadeVevuvLevel4", "Lost", 390},
    };
    for (const PinnedRun& r : runs) {
        fs::path data = fs::temp_directory_path() / ("bv_pin_" + std::to_string(::getpid()));
        fs::remove_all(data);
        std::vector<std::string> args = {"--headless", "--json"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        auto j = bvtest::runGameJson(args, data);
        fs::remove_all(data);
        EXPECT_EQ(j["state_hash"], r.hash) << r.what;
        EXPECT_EQ(j["scene"], r.endScene) << r.what;
        EXPECT_EQ(j["state"], r.endState) << r.what;
        EXPECT_EQ(j["gold"], r.gold) << r.what;
    }
}

}  // namespace
