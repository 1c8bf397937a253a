// The match state machine, the result steps and the rewards, in a small scene with the real
// physics world and karts from the template.
#include "match_test_world.h"

using namespace matchtest;

namespace {

// Three idle steps show that the match does not start by itself. The start event is sent once, on
// leaving WaitPlay, and names level 0, the one about to be played.
TEST(MatchFlow, WaitsForThePlayersFirstInputThenPlays) {
    MatchWorld w(matchObjects(true, 2));
    w.step(3);
    EXPECT_EQ(w.status().gameState, KartGameState::WaitPlay);
    EXPECT_TRUE(w.on("Upgrade"));
    w.input(kPlayer).value = {0, -1};  // any non-zero vector counts
    w.step();
    EXPECT_EQ(w.status().gameState, KartGameState::Play);
    EXPECT_FALSE(w.on("Upgrade"));
    ASSERT_EQ(w.events().size(), 1u);
    EXPECT_EQ(w.events()[0], std::make_pair(std::string("World_0"), std::string("Start")));
}

// One row of the table. The opponents in opponentsOff are switched off before play starts, the
// deaths come after it, and expected is the state one step later.
struct EndCase {
    const char* name;
    bool playerDies;
    std::vector<int> opponentsDie;  // 1-based
    std::vector<int> opponentsOff;  // switched off alive, as the opponent count does
    KartGameState expected;
};

TEST(MatchFlow, EndsOnDeathsAsTheTableSays) {
    const EndCase cases[] = {
        {"player dies", true, {}, {}, KartGameState::Lost},
        {"one of two opponents dies", false, {1}, {}, KartGameState::Play},
        {"both opponents die", false, {1, 2}, {}, KartGameState::Won},
        {"player and last opponent in one frame", true, {1, 2}, {}, KartGameState::Lost},
        {"the one playing opponent dies, the other never took part", false, {1}, {2}, KartGameState::Won},
        {"an opponent that is off does not keep the match open", false, {}, {1, 2}, KartGameState::Won},
        {"dead and switched off counts as dead", false, {1, 2}, {1}, KartGameState::Won},
    };
    for (const EndCase& c : cases) {
        MatchWorld w(matchObjects(true, 2));
        w.step();
        for (int i : c.opponentsOff) w.object("Kart" + std::to_string(i))->setActive(false);
        w.startPlay();
        // Even with both opponents switched off the match is still in Play here, so the end state
        // is decided in the step below and not by the start itself.
        ASSERT_EQ(w.status().gameState, KartGameState::Play) << c.name;
        // All deaths of a row happen before the next step, so the state machine sees them
        // together. That is how the row with the player and both opponents dead tests the order of
        // the checks: the player's death counts first and the result is Lost.
        for (int i : c.opponentsDie) w.kart("Kart" + std::to_string(i)).Die();
        if (c.playerDies) w.kart(kPlayer).Die();
        w.step();
        EXPECT_EQ(w.status().gameState, c.expected) << c.name;
        // The expected reason follows from the expected state: a loss in this table comes from the
        // player's death, a win from having no opponent left, and a match still in Play has no
        // reason yet.
        EXPECT_EQ(w.status().endReason, c.expected == KartGameState::Lost  ? bv::MatchEndReason::Death
                                        : c.expected == KartGameState::Won ? bv::MatchEndReason::Eliminated
                                                                           : bv::MatchEndReason::None)
            << c.name;
    }
}

TEST(MatchFlow, ResultsPayTheTableAndAdvanceTheLevelOnAWin) {
    struct Row {
        int level, win, loss;
    };
    // A win pays 200 plus 30 for each level, a loss 100 plus 10 for each level. At level 3 that is
    // 200 + 90 = 290 and 100 + 30 = 130.
    const Row rows[] = {{0, 200, 100}, {1, 230, 110}, {2, 260, 120}, {3, 290, 130}, {4, 320, 140}};
    for (const Row& r : rows) {
        for (bool won : {true, false}) {
            MatchWorld w(matchObjects(true, 1));
            // Level and gold are stored before the first step, so the match is set up with them.
            // The 50 gold shows that the reward is added to what is there: a win at level 1 ends
            // with 50 + 230 = 280.
            w.e.store().setInt("levelnumkey", r.level);
            w.e.store().setInt("goldnumkey", 50);
            w.step();
            w.startPlay();
            // The result methods are called directly and no step follows, so gold, level, panels
            // and events must all be done when the call returns.
            if (won) w.status().win();
            else w.status().Lost();
            int paid = won ? r.win : r.loss;
            EXPECT_EQ(w.gold(), 50 + paid) << r.level;
            EXPECT_EQ(w.level(), won ? r.level + 1 : r.level);
            EXPECT_EQ(w.object("Reward")->child("Text")->getComponent<bv::Text>()->text, "+" + std::to_string(paid));
            EXPECT_TRUE(w.on("Reward"));
            EXPECT_TRUE(w.on("Upgrade"));
            EXPECT_TRUE(w.on("Restart"));
            EXPECT_EQ(w.on("WinMsg"), won);
            EXPECT_EQ(w.on("NextLevel"), won);
            EXPECT_EQ(w.on("LoseMsg"), !won);
            // The win event names the level that follows; start and lose name the level played.
            auto ev = w.events();
            ASSERT_EQ(ev.size(), 2u);
            EXPECT_EQ(ev[0].first, "World_" + std::to_string(r.level));
            EXPECT_EQ(ev[1].first, "World_" + std::to_string(won ? r.level + 1 : r.level));
            EXPECT_EQ(ev[1].second, won ? "win" : "lose");
        }
    }
}

TEST(MatchFlow, ProgressionEventsCarryTheStartStatusAndLevelProgress) {
    MatchWorld w(matchObjects(true, 1));
    w.step();
    w.startPlay();
    w.kart("Kart1").Die();
    w.step();
    ASSERT_EQ(w.status().gameState, KartGameState::Won);
    const auto& lines = bv::AnalyticsClient::instance().recentEvents();
    ASSERT_EQ(lines.size(), 2u);
    // The status is Start on both lines, the win included. The outcome can be read from p2 alone,
    // so anything that evaluates these events must not go by the status.
    for (auto& l : lines) {
        auto j = json::parse(l);
        EXPECT_EQ(j["event"], "progression");
        EXPECT_EQ(j["status"], "Start");
        EXPECT_EQ(j["p3"], "Level_Progress");
    }
    EXPECT_EQ(json::parse(lines[1])["p1"], "World_1");
    EXPECT_EQ(json::parse(lines[1])["p2"], "win");
}

TEST(MatchFlow, RestartRevivesReplacesAndWaitsAgainWithoutTouchingTheLevel) {
    MatchWorld w(matchObjects(true, 2));
    w.step();
    w.startPlay();
    // The three karts are left in different conditions, Kart1 dead, Kart2 alive but switched off
    // and the player dead, so the restart has to undo each of them.
    w.kart("Kart1").Die();
    w.object("Kart2")->setActive(false);
    w.kart(kPlayer).Die();
    w.step();
    ASSERT_EQ(w.status().gameState, KartGameState::Lost);
    // The weapon level is raised after the match has ended, so the 0 checked below can only come
    // from initGame.
    w.weapon("Kart1").weaponLevel = 5;
    // No step is run after this call, so everything checked below is done inside initGame itself.
    // The level stays 0 because a loss does not advance it.
    w.manager().initGame();
    EXPECT_EQ(w.status().gameState, KartGameState::WaitPlay);
    EXPECT_EQ(w.level(), 0);
    for (const char* n : {"KartClassic_Player", "Kart1", "Kart2"}) {
        ArcadeKart& k = w.kart(n);
        EXPECT_FALSE(k.isDeath) << n;
        EXPECT_TRUE(k.canMove) << n;
        EXPECT_TRUE(k.gameObject().activeSelf()) << n;
        EXPECT_EQ(k.gameObject().rotation(), bv::Quat::identity()) << n;
        EXPECT_FLOAT_EQ(k.gameObject().position().z, 40.0f) << n;  // on a slot
    }
    EXPECT_EQ(w.weapon("Kart1").weaponLevel, 0);
    EXPECT_EQ(w.e.time().timeScale, 1.0f);
}

TEST(MatchFlow, ATrainingSceneStaysInPlayAndShowsAndPaysNothing) {
    MatchWorld w(matchObjects(false, 2));
    w.step(5);
    EXPECT_TRUE(w.status().ifTrain);
    EXPECT_EQ(w.status().gameState, KartGameState::Play);
    // In a match scene the death of both opponents would be a win. Here the state has to stay
    // Play, with no gold, no message and no event.
    w.kart("Kart1").Die();
    w.kart("Kart2").Die();
    w.step(3);
    EXPECT_EQ(w.status().gameState, KartGameState::Play);
    EXPECT_EQ(w.gold(), 0);
    EXPECT_FALSE(w.on("WinMsg"));
    EXPECT_TRUE(w.events().empty());
}

// A win means that no playing opponent is left alive, and with no opponents at all that is true
// from the start. One step in Play is therefore enough.
TEST(MatchFlow, APlaySceneWithoutOpponentsIsWonOnItsFirstFrameOfPlay) {
    MatchWorld w(matchObjects(true, 0));
    w.step();
    w.startPlay();
    w.step();
    EXPECT_EQ(w.status().gameState, KartGameState::Won);
}

}  // namespace
