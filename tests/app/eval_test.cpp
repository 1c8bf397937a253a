// --eval in the training arena and in the level scenes: outcomes by reason, with intervals.
#include <gtest/gtest.h>

#include <filesystem>

#include "ai/kart_agent.h"
#include "app/app.h"
#include "app/eval_stats.h"
#include "kart/arcade_kart.h"
#include "match/game_status_manager.h"
#include "platform/core/engine.h"
#include "support/run_game.h"

using namespace bv;
namespace fs = std::filesystem;

namespace {

// Checks the evaluation mode from its interval arithmetic up to whole matches. Some tests run the
// game through runGameJson and check that the reported counts agree with each other; others call
// the app functions in this process, so that they can read the scene left behind or the exit code.
// In a level scene the first entry of the model list drives the player's kart and the second, if
// given, the computer karts. Every run gets a TempData directory, so no stored progress carries
// over from one to the next.
TEST(EvalStats, WilsonIntervals) {
    // The row 0 of 0 asks for an empty interval instead of a division by zero. The bounds mirror
    // each other: 0 of 10 ends at 0.2775, and 10 of 10 starts at 1 - 0.2775 = 0.7225.
    struct Case {
        int k, n;
        double low, high;
    } cases[] = {{0, 0, 0, 0}, {5, 10, 0.2366, 0.7634}, {0, 10, 0, 0.2775}, {10, 10, 0.7225, 1}, {84, 100, 0.7558, 0.8990}};
    for (const Case& c : cases) {
        app::Interval i = app::wilsonInterval(c.k, c.n);
        EXPECT_NEAR(i.low, c.low, 1e-4) << c.k << "/" << c.n;
        EXPECT_NEAR(i.high, c.high, 1e-4) << c.k << "/" << c.n;
    }
}

// Cleared on both ends, so leftovers of a run that died do not count. The name depends on the
// process id alone: two of these alive at once in one process would share, and delete, the same
// directory.
struct TempData {
    fs::path dir = fs::temp_directory_path() / ("bv_eval_" + std::to_string(::getpid()));
    TempData() { fs::remove_all(dir); }
    ~TempData() { fs::remove_all(dir); }
};

// Every match has to be counted twice over, once by outcome and once by reason, and both sums have
// to reach total. A match filed without a reason would break the second sum.
void expectOutcomes(const nlohmann::json& j, int total, const char* what) {
    int won = j["wins"], lost = j["losses"], undecided = j["undecided"];
    EXPECT_EQ(won + lost + undecided, total) << what;
    int byReason = 0;
    for (const char* k : {"wins_by", "losses_by", "undecided_by"})
        for (auto& [reason, n] : j[k].items()) byReason += n.get<int>();
    EXPECT_EQ(byReason, total) << what;
    EXPECT_LE(j["interval"][0].get<double>(), j["share"].get<double>()) << what;
    EXPECT_GE(j["interval"][1].get<double>(), j["share"].get<double>()) << what;
}

TEST(Eval, LevelMatchesEachDriverOnThePlayersKart) {
    for (const char* models : {"bot", "chaser", "kart_step1.onnx", "bot,chaser", "kart_step2.onnx,kart_step0.onnx"}) {
        TempData d;
        auto j = bvtest::runGameJson(
            {"--eval", "--scene", "DadeVevuvLevel2", "--models", models, "--episodes", "3", "--seed", "2", "--json"}, d.dir);
        EXPECT_EQ(j["matches"], 3) << models;
        // The reported level counts from 0, so DadeVevuvLevel2 is level 1.
        EXPECT_EQ(j["level"], 1) << models;
        expectOutcomes(j, 3, models);
        EXPECT_GE(j["opponent_took_lollipop"].get<int>(), 0) << models;
        // At most one count per match, so 3 matches cannot give more than 3.
        EXPECT_LE(j["opponent_took_lollipop"].get<int>(), 3) << models;
        EXPECT_GT(j["longest_match_seconds"].get<double>(), 0) << models;
        EXPECT_LE(j["mean_match_seconds"].get<double>(), j["longest_match_seconds"].get<double>()) << models;
    }
}

// One level-1 match of --eval in this process, so the test can look at the scene it leaves.
void evalOneLevelMatch(Engine& e, const TempData& d, const std::string& models) {
    std::vector<std::string> args = {"brunvale", "--eval", "--scene", "DadeVevuvLevel1", "--models", models,
                                     "--episodes", "1", "--seed", "4", "--data-dir", d.dir.string()};
    // The pointers lead into the strings of args, which therefore must not change or go away
    // before parseOptions has run.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    app::Options o = app::parseOptions(int(argv.size()), argv.data());
    app::configureEngine(e, o);
    // Keeps the printed report out of the test's own output; the text is dropped, since the
    // callers look at the scene instead.
    testing::internal::CaptureStdout();
    EXPECT_EQ(app::runEval(e, o), app::kExitOk);
    testing::internal::GetCapturedStdout();
}

TEST(Eval, AModelOnThePlayersKartIsItsOnlyDriver) {
    TempData d;
    // Declared after the directory, so the engine is destroyed first and the files it may still
    // use are removed afterwards.
    Engine e;
    evalOneLevelMatch(e, d, "kart_step1.onnx");
    auto* status = e.scene()->findComponent<GameStatusManager>();
    ASSERT_NE(status, nullptr);
    kart::ArcadeKart& player = *status->arcadeKart;
    auto* agent = player.gameObject().getComponent<KartAgent>();
    ASSERT_NE(agent, nullptr);
    // A second input left on the kart would compete with the model, so the list must hold exactly
    // the agent's own.
    ASSERT_EQ(player.m_Inputs.size(), 1u);
    EXPECT_EQ(player.m_Inputs[0], static_cast<kart::IInput*>(agent->aiboardInput));
    ASSERT_NE(agent->behaviorParameters(), nullptr);
    EXPECT_NE(agent->behaviorParameters()->model.find("kart_step1.onnx"), std::string::npos);
    // Being attached is not enough: the agent must also have taken steps during the match.
    EXPECT_GT(agent->stepCount(), 0);
}

TEST(Eval, TheOpponentsModelDrivesEveryComputerKart) {
    // Level 0 would give its opponent the first step's model; the second entry replaces it.
    TempData d;
    Engine e;
    evalOneLevelMatch(e, d, "bot,kart_step2.onnx");
    auto* status = e.scene()->findComponent<GameStatusManager>();
    ASSERT_NE(status, nullptr);
    std::vector<KartAgent*> agents;
    e.scene()->findComponents(agents);
    int opponents = 0;
    for (KartAgent* a : agents) {
        // The player's kart may carry an agent too; it is told apart by the identity of its object
        // and left out.
        if (&a->gameObject() == &status->arcadeKart->gameObject()) continue;
        ASSERT_NE(a->behaviorParameters(), nullptr);
        EXPECT_NE(a->behaviorParameters()->model.find("kart_step2.onnx"), std::string::npos) << a->gameObject().name();
        ++opponents;
    }
    // Without this the test would pass when the loop found no computer kart at all.
    EXPECT_GE(opponents, 1);
}

TEST(Eval, ArenaEntriesReportLossesAndUndecided) {
    TempData d;
    auto j = bvtest::runGameJson({"--eval", "--models", "kart_step1.onnx,chaser", "--episodes", "2", "--seed", "2", "--json"},
                                 d.dir);
    EXPECT_EQ(j["episodes"], 2);
    ASSERT_EQ(j["models"].size(), 2u);
    for (auto& m : j["models"]) expectOutcomes(m, 2, m["name"].get<std::string>().c_str());
    // The two entries play against each other, so a win of the first is a loss of the second.
    EXPECT_EQ(j["models"][0]["wins"], j["models"][1]["losses"]);
}

TEST(Eval, BadLevelModelListsAreRefused) {
    // The first list puts the bot on the computer karts, while the second has three entries where
    // a level takes two at most.
    for (const char* models : {"bot,bot", "chaser,chaser,chaser"}) {
        TempData d;
        std::vector<std::string> args = {"brunvale", "--eval", "--scene", "DadeVevuvLevel1", "--models", models,
                                         "--episodes", "1", "--data-dir", d.dir.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        app::Options o = app::parseOptions(int(argv.size()), argv.data());
        testing::internal::CaptureStderr();
        // Parsing lets these lists through; the refusal comes from run, as an exit code and not as
        // an exception.
        EXPECT_EQ(app::run(o), app::kExitBadInput) << models;
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace
