// Pinned state hashes of fixed runs. A change here means play changed: update a hash only in a
// commit that says which change of play moved it and why. Each run is pinned twice: as headless
// runs play (presentation-only components left out) and with --present (as a window would move
// the shown parts); everything but the hash must be the same between the two.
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
    const char* hash;         // as headless runs play, without what only shows
    const char* presentHash;  // with --present: wheels, driver and particles moved as drawn
    const char* endScene;
    const char* endState;
    int gold;
};

TEST(StateHashPin, FixedRunsEndInTheirPinnedState) {
    const PinnedRun runs[] = {
        {"engine demo", {"--scene", "EngineDemo", "--seconds", "3", "--seed", "1"}, "aaa83455f3767f22", "aaa83455f3767f22",
         "EngineDemo",
         "none", 0},
        // One whole match, however long the level-0 opponent makes it.
        {"level 1, bot", {"--scene", "DadeVevuvLevel1", "--player", "bot", "--matches", "1", "--seed", "1"},
         "c1777ae1565bbeb8", "a1d8c6785a6be0c1", "DadeVevuvLevel1", "Won", 200},
        {"training arena", {"--scene", "TrainArena", "--seconds", "30", "--seed", "1"}, "0ea597d7b8124338", "11ccb9b905307ceb",
         "TrainArena",
         "Play", 0},
        {"three matches from level 3",
         {"--scene", "DadeVevuvLevel1", "--player", "bot", "--matches", "3", "--seed", "5", "--pref", "levelnumkey=3"},
         "b407cdc9602a100e", "ed190e6a6d0cc92b", "DadeVevuvLevel4", "Lost", 390},
    };
    for (const PinnedRun& r : runs) {
        nlohmann::json plays[2];
        for (int present = 0; present < 2; ++present) {
            fs::path data = fs::temp_directory_path() / ("bv_pin_" + std::to_string(::getpid()));
            fs::remove_all(data);
            std::vector<std::string> args = {"--headless", "--json"};
            if (present) args.push_back("--present");
            args.insert(args.end(), r.args.begin(), r.args.end());
            auto j = bvtest::runGameJson(args, data);
            fs::remove_all(data);
            EXPECT_EQ(j["state_hash"], present ? r.presentHash : r.hash) << r.what << (present ? ", --present" : "");
            EXPECT_EQ(j["scene"], r.endScene) << r.what;
            EXPECT_EQ(j["state"], r.endState) << r.what;
            EXPECT_EQ(j["gold"], r.gold) << r.what;
            j.erase("state_hash");
            j.erase("wall_seconds");
            plays[present] = j;
        }
        // What only shows changes nothing else: karts, matches, steps, objects, mixer.
        EXPECT_EQ(plays[0], plays[1]) << r.what;
    }
}

}  // namespace
