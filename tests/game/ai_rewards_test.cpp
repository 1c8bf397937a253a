// Training rewards and episodes: every row of the reward table, set-replaces-within-a-step,
// the episode end and the arena it leaves behind, the last-survivor guard and the episode limit.
#include <functional>
#include <map>

#include "ai_test_world.h"

using namespace aitest;

namespace {

// Three agent karts, frozen in place (no gravity, no driving) so only the rules act.
struct Arena : AiWorld {
    explicit Arena(int karts = 3) : AiWorld(trainingObjects(karts)) {
        bv::physics::setGravity({0, 0, 0});
        step();
        freeze();
    }
    void freeze() {
        for (auto* k : scene().findComponents<ArcadeKart>()) k->canMove = false;
    }
    void frames(int n, float seconds) {
        for (int i = 0; i < n; ++i) e.frame(seconds);
    }
};

TEST(TrainRewards, EveryRowOfTheTableSetsTheRewardOfTheStep) {
    struct Row {
        const char* what;
        std::function<void(Arena&)> act;
        std::map<std::string, float> rewards;  // karts not named keep 0
        const char* logLine;
    };
    const Row rows[] = {
        {"pickup from the stand", [](Arena& w) { w.lollipop().onTriggerEnter(w.contactOf("Kart1")); },
         {{"Kart1", 8}}, "LollipopTrigger reward8f"},
        {"touching it on the carrier takes it for 8, the carrier gets nothing",
         [](Arena& w) {
             w.lollipop().attachTo(w.kart("Kart1"));
             w.lollipop().onTriggerEnter(w.contactOf("Kart2"));
         },
         {{"Kart2", 8}}, "LollipopTrigger reward8f"},
        {"a ram takes it: 6 to the rammer, -1 to the robbed",
         [](Arena& w) {
             w.lollipop().attachTo(w.kart("Kart1"));
             w.weapon("Kart2").onTriggerEnter(w.contactOf("Kart1"));
         },
         {{"Kart2", 6}, {"Kart1", -1}}, nullptr},
        {"a ram on a kart without the lollipop gives nothing",
         [](Arena& w) { w.weapon("Kart2").onTriggerEnter(w.contactOf("Kart1")); }, {}, nullptr},
        {"picked up and rammed in one step: the last set stands",
         [](Arena& w) {
             w.lollipop().onTriggerEnter(w.contactOf("Kart1"));
             w.weapon("Kart2").onTriggerEnter(w.contactOf("Kart1"));
         },
         {{"Kart1", -1}, {"Kart2", 6}}, "LollipopTrigger reward8f"},
        {"PunishAgent sets every other agent",
         [](Arena& w) { w.manager().PunishAgent(&w.kart("Kart1"), -0.5f); },
         {{"Kart2", -0.5f}, {"Kart3", -0.5f}}, nullptr},
        {"PunishAgent replaces what was set before",
         [](Arena& w) {
             w.agent("Kart2").RewardHit(4);
             w.manager().PunishAgent(&w.kart("Kart3"), -2);
         },
         {{"Kart1", -2}, {"Kart2", -2}}, nullptr},
        {"RewardHit sets its own agent", [](Arena& w) { w.agent("Kart3").RewardHit(2.5f); }, {{"Kart3", 2.5f}},
         nullptr},
        {"RewardHit through the scene operation",
         [](Arena& w) { bv::callOp(w.agent("Kart1"), "RewardHit", bv::OpArg(1.25f)); }, {{"Kart1", 1.25f}}, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LogCapture log;
        Arena w;
        r.act(w);
        for (const char* k : {"Kart1", "Kart2", "Kart3"}) {
            auto it = r.rewards.find(k);
            const float want = it == r.rewards.end() ? 0.0f : it->second;
            EXPECT_EQ(w.reward(k), want) << k;
            EXPECT_EQ(w.agent(k).cumulativeReward(), want) << k;  // a set replaces, the total follows
        }
        if (r.logLine) {
            EXPECT_EQ(log.count(r.logLine), 1) << r.logLine;
        }
    }
}

TEST(TrainRewards, TheRammerKeepsItsSixWhenTheLollipopLandsOnItsOwnMount) {
    // Landing on the thief's mount puts the lollipop's volume around the thief's body; the
    // physics step reports that as an entry, which must not count as a pickup (8 would replace 6).
    LogCapture log;
    Arena w;
    w.lollipop().attachTo(w.kart("Kart1"));
    w.weapon("Kart2").onTriggerEnter(w.contactOf("Kart1"));
    w.e.frame(0.005f);  // less than a physics step: no decision resets the reward
    w.e.frame(0.02f);   // the step that sees the lollipop's volume around Kart2
    EXPECT_EQ(w.lollipop().carrier(), &w.kart("Kart2"));
    EXPECT_EQ(log.count("LollipopTrigger reward8f"), 0);
    EXPECT_EQ(w.agent("Kart2").cumulativeReward(), 6.0f);
    EXPECT_EQ(w.agent("Kart1").cumulativeReward(), -1.0f);
}

TEST(TrainRewards, RewardsOfKartsWithoutAnAgentAreSkipped) {
    // Kart9 has no agent: a pickup and a ram involving it reward only the agent's side.
    json objs = trainingObjects(1);
    objs.push_back(matchKart("Kart9", {30, 0.05f, -30}));
    AiWorld m(objs);
    m.step();
    m.lollipop().onTriggerEnter(m.contactOf("Kart9"));
    m.weapon("Kart1").onTriggerEnter(m.contactOf("Kart9"));
    EXPECT_EQ(m.lollipop().carrier(), &m.kart("Kart1"));
    EXPECT_EQ(m.reward("Kart1"), 6.0f);
    m.manager().PunishAgent(&m.kart("Kart9"), -3);
    EXPECT_EQ(m.reward("Kart1"), -3.0f);
}

// Where the arena must be after an episode end.
void expectFreshArena(Arena& w, int karts) {
    std::vector<Vec3> slots;
    for (auto* p : w.scene().findComponents<bv::KartStartPos>()) slots.push_back(p->gameObject().position());
    for (int i = 1; i <= karts; ++i) {
        const std::string k = "Kart" + std::to_string(i);
        SCOPED_TRACE(k);
        ArcadeKart& kart = w.kart(k);
        EXPECT_FALSE(kart.isDeath);
        EXPECT_TRUE(kart.canMove);
        EXPECT_TRUE(kart.gameObject().activeSelf());
        EXPECT_EQ(w.weapon(k).weaponLevel, 0);
        EXPECT_EQ(kart.gameObject().rotation(), bv::Quat::identity());
        bool onSlot = false;
        for (Vec3 s : slots) onSlot = onSlot || bv::distance(s, kart.gameObject().position()) < 1e-4f;
        EXPECT_TRUE(onSlot);
        EXPECT_EQ(kart.gameObject().tag(), "Player");
    }
    EXPECT_EQ(w.lollipop().gameObject().parent(), w.object("LollipopPosition"));
    EXPECT_EQ(w.lollipop().carrier(), nullptr);
    EXPECT_EQ(w.status().gameState, KartGameState::Play);
}

TEST(TrainEpisodes, AHoldOfMoreThanTwentySecondsEndsEveryEpisodeAndResetsTheArena) {
    LogCapture log;
    Arena w;
    ASSERT_TRUE(w.status().ifTrain);
    w.kart("Kart3").Die();
    w.weapon("Kart2").levelAdd(3);
    w.lollipop().attachTo(w.kart("Kart1"));
    w.frames(80, 0.25f);  // 20.0 s: not more than 20
    EXPECT_EQ(w.agent("Kart1").completedEpisodes(), 0);
    EXPECT_EQ(log.count("Win3f"), 0);
    w.frames(1, 0.25f);
    EXPECT_EQ(log.count("Win3f"), 1);
    EXPECT_EQ(log.count("train RestartAgentGame"), 1);
    for (const char* k : {"Kart1", "Kart2", "Kart3"}) EXPECT_EQ(w.agent(k).completedEpisodes(), 1) << k;
    EXPECT_EQ(w.agent("Kart1").record().lastReward, 3.0f);
    EXPECT_EQ(w.agent("Kart1").record().lastEnd, KartAgent::EpisodeRecord::End::Hold);
    EXPECT_EQ(w.agent("Kart2").record().lastEnd, KartAgent::EpisodeRecord::End::None);
    EXPECT_TRUE(w.agent("Kart2").record().lastDecided);
    EXPECT_FLOAT_EQ(w.manager().resetTime, float(w.e.time().time));
    EXPECT_EQ(w.weapon("Kart1").getFlagTime, 0.0f);
    expectFreshArena(w, 3);
}

TEST(TrainEpisodes, LastSurvivorGetsTwentyOnlyTwentySecondsAfterARestart) {
    LogCapture log;
    Arena w;
    w.manager().RestartAgentGame();  // resetTime = now
    w.freeze();
    ASSERT_EQ(log.count("train RestartAgentGame"), 1);
    // Two alive: nothing at any time.
    w.kart("Kart1").Die();
    w.frames(84, 0.25f);  // 21 s
    EXPECT_FALSE(w.manager().IfOnlyOneLive());
    w.manager().isAllDeathButOne();
    EXPECT_EQ(log.count("isAllDeathButOne win20f"), 0);
    // One alive, but within 20 s of a restart: nothing.
    w.manager().RestartAgentGame();
    w.freeze();
    w.kart("Kart1").Die();
    w.kart("Kart2").Die();
    ASSERT_TRUE(w.manager().IfOnlyOneLive());
    w.frames(80, 0.25f);  // 20.0 s: not more than 20
    w.manager().isAllDeathButOne();
    EXPECT_EQ(log.count("isAllDeathButOne win20f"), 0);
    EXPECT_EQ(w.agent("Kart3").completedEpisodes(), 0);
    w.frames(1, 0.25f);
    w.manager().isAllDeathButOne();
    EXPECT_EQ(log.count("isAllDeathButOne win20f"), 1);
    EXPECT_EQ(w.agent("Kart3").record().lastReward, 20.0f);
    EXPECT_EQ(w.agent("Kart3").record().lastEnd, KartAgent::EpisodeRecord::End::Survivor);
    // One arena episode for everyone (a dead kart's own episode may also have ended when its
    // kart was switched off).
    for (const char* k : {"Kart1", "Kart2", "Kart3"}) EXPECT_EQ(w.agent(k).record().episodes, 1) << k;
    EXPECT_EQ(w.agent("Kart3").completedEpisodes(), 1);
    expectFreshArena(w, 3);
    // No kart alive: nothing.
    for (const char* k : {"Kart1", "Kart2", "Kart3"}) w.kart(k).Die();
    EXPECT_FALSE(w.manager().IfOnlyOneLive());
}

TEST(TrainEpisodes, BeforeTheFirstRestartTheGuardPassesAtOnce) {
    LogCapture log;
    Arena w(2);  // a new scene's manager has never restarted
    w.kart("Kart2").Die();
    w.manager().isAllDeathButOne();
    EXPECT_EQ(log.count("isAllDeathButOne win20f"), 1);
    EXPECT_EQ(w.agent("Kart1").completedEpisodes(), 1);
}

TEST(TrainEpisodes, RestartIsForTrainingScenesOnly) {
    LogCapture log;
    json objs = matchObjects(true, 0);
    objs.push_back(agentKart("Kart1", {6, 0.05f, -30}));
    AiWorld w(objs);
    w.step();
    ASSERT_FALSE(w.status().ifTrain);
    const float before = w.manager().resetTime;
    w.manager().EndAgentGame();
    EXPECT_EQ(w.agent("Kart1").completedEpisodes(), 1);  // episodes end anyway
    EXPECT_EQ(log.count("train RestartAgentGame"), 0);
    EXPECT_EQ(w.manager().resetTime, before);
}

TEST(TrainEpisodes, TheLimitCutsLongEpisodesShortAndRestartsWhenAllAreDead) {
    json limit = {{"name", "Limit"}, {"components", {{{"type", "TrainEpisodeLimit"}, {"maxEpisodeSeconds", 10}}}}};
    AiWorld w(trainingObjects(2, false, json::array({limit})));
    bv::physics::setGravity({0, 0, 0});
    w.step();
    auto* l = w.scene().findComponent<bv::TrainEpisodeLimit>();
    ASSERT_NE(l, nullptr);
    for (int i = 0; i < 41; ++i) w.e.frame(0.25f);  // 10.25 s
    EXPECT_EQ(l->timeouts, 1);
    EXPECT_EQ(w.agent("Kart1").record().episodes, 1);
    EXPECT_FALSE(w.agent("Kart1").record().lastDecided);
    EXPECT_EQ(w.agent("Kart1").completedEpisodes(), 1);
    w.kart("Kart1").Die();
    w.kart("Kart2").Die();
    w.e.frame(0.25f);
    EXPECT_EQ(l->timeouts, 2);
    EXPECT_FALSE(w.kart("Kart1").isDeath);
}

}  // namespace
