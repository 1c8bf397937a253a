#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "support/run_game.h"

using namespace bv::app;
namespace fs = std::filesystem;

namespace {

nlohmann::json runJson(std::vector<std::string> args) {
    fs::path data = fs::temp_directory_path() / ("bv_app_" + std::to_string(::getpid()));
    auto j = bvtest::runGameJson(std::move(args), data);
    fs::remove_all(data);
    return j;
}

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
    for (std::vector<std::string> bad : {std::vector<std::string>{"--frames", "-3"}, {"--size", "10x"},
                                         {"--pref", "=3"}, {"--bogus"}, {"--headless", "--train"}}) {
        bad.insert(bad.begin(), "brunvale");
        std::vector<char*> argv;
        for (auto& a : bad) argv.push_back(a.data());
        EXPECT_THROW(parseOptions(int(argv.size()), argv.data()), std::runtime_error) << bad[1];
    }
}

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
    Options o = parseOptions(8, const_cast<char**>(args));
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(o), kExitBadInput);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not allowed"), std::string::npos) << err;
}

}  // namespace
