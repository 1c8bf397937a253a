// Hostile values in the player's store: each is repaired with one warning when the game reads
// the file, the game plays on from the repaired standing, and no sum on gold, levels or prices
// overflows (the asan preset runs these with UBSan stopping at the first fault).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "platform/core/engine.h"
#include "progression/standing.h"
#include "progression/store_keys.h"
#include "support/run_game.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as one string. A file that cannot be opened gives an empty string, on which
// json::parse throws, so a missing prefs.json still fails the test that wanted it.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each row writes its prefs.json byte for byte, plays two bot matches and then carries level and
// gold forward from the repaired standing, match by match, to compare them with what the run
// reports and what it stored.
TEST(StoredValues, HostileValuesAreRepairedOnceAndTheMatchesPayWithinRange) {
    struct Case {
        const char* file;
        // Null where every stored value already keeps its rule: stderr must then stay empty.
        const char* said;  // in the one warning
        int level, gold;   // the standing the repair leaves
    } cases[] = {
        {R"({"levelnumkey": -1})", "levelnumkey was -1, now 0", 0, 0},
        {R"({"levelnumkey": 1000000000})", "levelnumkey was 1000000000, now 1000000", 1000000, 0},
        {R"({"goldnumkey": 2147483600, "levelnumkey": 3})", nullptr, 3, 2147483600},
        {R"({"goldnumkey": 500.0, "levelnumkey": 2})", "goldnumkey was 500.0, now 500", 2, 500},
        {R"({"goldnumkey": 9e18, "upgradeSpeednumkey": 1e9, "upgradeHealthnumkey": 1000000000, "upgradeSteernumkey": -4})",
         "upgradeHealthnumkey was 1000000000, now 10", 0, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::path data = fs::temp_directory_path() / ("bv_stored_" + std::to_string(::getpid()));
        fs::remove_all(data);
        fs::create_directories(data);
        // The unnamed stream closes at the end of this statement, so the file is complete on disk
        // before the run reads it.
        std::ofstream(data / "prefs.json") << c.file;
        testing::internal::CaptureStderr();
        auto j = bvtest::runGameJson(
            {"--headless", "--scene", "DadeVevuvLevel1", "--player", "bot", "--matches", "2", "--seed", "1", "--json"}, data);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.said) {
            // One newline is one warning line, even for the last row, where four values break
            // their rules at once.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(c.said), std::string::npos) << err;
            int kept = 0;
            // The repair keeps the file as it was under a name that begins with
            // prefs.json.original-. rfind from position 0 tests only the beginning of the name,
            // and exactly one such copy must hold the same bytes as the row.
            for (auto& f : fs::directory_iterator(data))
                if (f.path().filename().string().rfind("prefs.json.original-", 0) == 0) kept += slurp(f.path()) == c.file;
            EXPECT_EQ(kept, 1);
        } else {
            EXPECT_EQ(err, "");
        }
        ASSERT_EQ(j["matches"].size(), 2u) << j.dump();
        long long paid = 0;
        int level = c.level;
        for (auto& m : j["matches"]) {
            EXPECT_EQ(m["level_before"], level);
            paid += m["gold_paid"].get<int>();
            EXPECT_GE(m["gold_paid"].get<int>(), 0);
            // A win moves the level up by one but never past the top, so a row that starts at
            // kMaxLevel expects to stay there.
            if (m["result"] == "Won") level = std::min(level + 1, bv::keys::kMaxLevel);
        }
        EXPECT_EQ(j["level"], level);
        // paid is a long long, so this sum is made in 64 bits. From 2147483600 there is room for
        // 47 more gold before INT_MAX; anything paid beyond that is expected to be dropped, not
        // wrapped.
        EXPECT_EQ(j["gold"].get<long long>(), std::min<long long>(INT_MAX, c.gold + paid));
        auto file = nlohmann::json::parse(slurp(data / "prefs.json"));
        EXPECT_EQ(file["goldnumkey"], j["gold"]);
        // A key the file does not hold reads as 0 here and passes.
        for (const char* k : {"upgradeHealthnumkey", "upgradeSpeednumkey", "upgradeSteernumkey"})
            EXPECT_LE(file.value(k, 0), bv::keys::kMaxUpgradeLevel) << k;
        fs::remove_all(data);
    }
}

TEST(StoredValues, ANegativeLevelNeverMakesTheFirstLevelLoadItselfAgain) {
    // Past the store's own checks (a store without rules), as a scene's own key would be.
    fs::path data = fs::temp_directory_path() / ("bv_level_loop_" + std::to_string(::getpid()));
    std::string d = data.string();
    const char* args[] = {"brunvale", "--headless", "--data-dir", d.c_str(), "--seed", "1"};
    bv::app::Options o = bv::app::parseOptions(6, const_cast<char**>(args));
    for (int stored : {-1, INT_MIN}) {
        SCOPED_TRACE(stored);
        fs::remove_all(data);
        bv::Engine e;
        bv::app::configureEngine(e, o);
        // With the rules taken away, the negative number set on the next line stays in the store
        // and reaches the code that reads the level.
        e.store().setRules({});
        e.store().setInt(bv::keys::kLevel, stored);
        int starts = 0;
        // Hooked up before loadScene so that the first start is counted too. A scene that loaded
        // itself again would take the count past 1 within the 20 frames.
        e.onSceneStarted([&](bv::Scene&) { ++starts; });
        e.loadScene("DadeVevuvLevel1");
        for (int i = 0; i < 20; ++i) e.frame(1.0f / 60);
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(e.activeSceneName(), "DadeVevuvLevel1");
        EXPECT_EQ(bv::progression::level(e.store()), 0);
    }
    fs::remove_all(data);
}

TEST(StoredValues, PrefsOnTheCommandLineKeepToTheirKeysRules) {
    fs::path data = fs::temp_directory_path() / ("bv_pref_rules_" + std::to_string(::getpid()));
    struct Row {
        const char* pref;
        bool ok;
        // A part of the message expected on stderr, or null for a pref that is accepted.
        const char* said;
    } rows[] = {
        {"levelnumkey=-1", false, "--pref levelnumkey=-1: levelnumkey holds an integer from 0 to 1000000"},
        {"upgradeSpeednumkey=11", false, "upgradeSpeednumkey holds an integer from 0 to 10"},
        {"goldnumkey=2.5", false, "goldnumkey holds an integer"},
        {"volumeKey=1.5", false, "volumeKey holds a number from 0 to 1"},
        {"volumeKey=1", true, nullptr},
        {"levelnumkey=1000000", true, nullptr},
        {"ticks=-4", true, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pref);
        fs::remove_all(data);
        std::string d = data.string();
        const char* args[] = {"brunvale", "--headless", "--frames", "1", "--pref", r.pref, "--data-dir", d.c_str()};
        // The count is given by hand and must match the entries of args; d has to stay alive as
        // long as args points into it.
        bv::app::Options o = bv::app::parseOptions(8, const_cast<char**>(args));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = bv::app::run(o);
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, r.ok ? bv::app::kExitOk : bv::app::kExitBadInput) << err;
        if (r.said) {
            EXPECT_NE(err.find(r.said), std::string::npos) << err;
        }
        if (r.ok) {
            auto file = nlohmann::json::parse(slurp(data / "prefs.json"));
            // The key is the text before the equals sign. volumeKey=1 must be stored as a
            // floating-point number although it was typed without a point, while levelnumkey and
            // ticks stay integers.
            std::string key(r.pref, std::strchr(r.pref, '=') - r.pref);
            EXPECT_EQ(file[key].is_number_float(), key == "volumeKey") << file.dump();
        }
    }
    fs::remove_all(data);
}

}  // namespace
