// The agent runtime's step: decisions, repeated actions, rewards, episodes.
#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "platform/core/loader.h"

using namespace bv;
using namespace bvtest;

namespace {

struct PeriodCase {
    int period;
    bool between;
    int steps;
    std::vector<float> received;  // heuristic writes 1, 2, 3... at each decision
};

// With period 3 the decisions fall on steps 1, 4 and 7. Repeating in between gives seven actions,
// 1 1 1 2 2 2 3; without repeating, only the three decisions arrive.
TEST(AgentRuntime, DecisionPeriodRepeatsTheLastActionBetweenDecisions) {
    const PeriodCase cases[] = {
        {1, true, 4, {1, 2, 3, 4}},
        {3, true, 7, {1, 1, 1, 2, 2, 2, 3}},
        {3, false, 7, {1, 2, 3}},
        {2, true, 5, {1, 1, 2, 2, 3}},
    };
    for (const auto& c : cases) {
        Engine e;
        auto s = std::make_unique<Scene>(e, "T");
        ProbeAgent* a = addAgent(*s, AgentSetup().period(c.period).between(c.between));
        e.setScene(std::move(s));
        steps(e, c.steps);
        EXPECT_EQ(a->received, c.received) << "period " << c.period << " between " << c.between;
        // Steps without an action count too: the third row receives three actions but counts seven
        // steps.
        EXPECT_EQ(a->stepCount(), c.steps);
    }
}

// Period 0 stands for no requester, so the first three steps bring nothing.
TEST(AgentRuntime, AgentWithoutRequesterDecidesOnlyWhenAsked) {
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    ProbeAgent* a = addAgent(*s, AgentSetup().period(0));
    e.setScene(std::move(s));
    steps(e, 3);
    EXPECT_TRUE(a->received.empty());
    a->requestDecision();
    steps(e, 1);
    // Asks for an action without a decision, so the last one is repeated and the heuristic's
    // number stays at 1. The request is used up by the first of the two steps, which is why only
    // one more action arrives.
    a->requestAction();
    steps(e, 2);
    EXPECT_EQ(a->received, (std::vector<float>{1, 1}));
}

TEST(AgentRuntime, InitializeOnceThenEpisodeBeginAfterTheLoadPass) {
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    ProbeAgent* a = addAgent(*s, AgentSetup());
    // Taken before the move, since `s` is null afterwards and the engine owns the scene.
    Scene* raw = s.get();
    e.setScene(std::move(s));
    EXPECT_EQ(a->initializes, 1);
    EXPECT_EQ(a->episodeBegins, 1);
    // Switching off and on begins a second episode but must not initialize the agent again.
    raw->findObject("A")->setActive(false);
    raw->findObject("A")->setActive(true);
    steps(e, 1);
    EXPECT_EQ(a->initializes, 1);
    EXPECT_EQ(a->episodeBegins, 2);
}

// Each row: reward calls within one step, then the reward the trainer sees for that step.
struct RewardCase {
    const char* name;
    std::vector<std::pair<char, float>> calls;  // 's' set, 'a' add
    float stepReward;
};

// The rewards are read through the trainer, which sees those of one step at the next decision.
// Each row therefore needs three steps: a first decision with 0, one reporting the 10, and one
// reporting the row's calls.
TEST(AgentRuntime, SetRewardReplacesAndAddRewardAddsWithinOneStep) {
    const RewardCase cases[] = {
        {"set", {{'s', 1}}, 1},
        {"set then add", {{'s', 1}, {'a', 2}}, 3},
        {"add then set", {{'a', 2}, {'s', 5}}, 5},
        {"set twice", {{'s', 8}, {'s', -1}}, -1},
        {"adds", {{'a', 0.5f}, {'a', 0.25f}}, 0.75f},
    };
    for (const auto& c : cases) {
        Engine e;
        auto s = std::make_unique<Scene>(e, "T");
        ProbeAgent* a = addAgent(*s, AgentSetup());
        Scene* raw = s.get();
        e.setScene(std::move(s));
        RecordingTrainer t;
        AgentSystem::of(*raw).attachTrainer(t);
        steps(e, 1);  // first decision: reward 0
        // Already reported when the row's calls run, so a setReward() in the row must not remove
        // it from the episode's total.
        a->addReward(10);  // a reward of the previous step, reported at the next decision
        steps(e, 1);
        for (auto [op, v] : c.calls) op == 's' ? a->setReward(v) : a->addReward(v);
        steps(e, 1);
        ASSERT_EQ(t.steps.size(), 3u) << c.name;
        EXPECT_FLOAT_EQ(t.steps[0].rewards[0], 0) << c.name;
        EXPECT_FLOAT_EQ(t.steps[1].rewards[0], 10) << c.name;
        EXPECT_FLOAT_EQ(t.steps[2].rewards[0], c.stepReward) << c.name;
        // Setting replaces only what the current step has gathered. In "add then set" the 2 gives
        // way to 5, so the total is 15 and not 17.
        EXPECT_FLOAT_EQ(a->cumulativeReward(), 10 + c.stepReward) << c.name;
        // The step's reward goes back to 0 once it has been reported, or it would be paid again.
        EXPECT_FLOAT_EQ(a->reward(), 0) << c.name;
    }
}

// The observation base changes before and after endEpisode(), so the final observation and the new
// episode's first one can be told apart in the same record.
TEST(AgentRuntime, EndEpisodeReportsTheEndAndStartsANewEpisodeAtOnce) {
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    ProbeAgent* a = addAgent(*s, AgentSetup().obs(2).period(5));
    a->obsBase = 7;
    Scene* raw = s.get();
    e.setScene(std::move(s));
    RecordingTrainer t;
    AgentSystem::of(*raw).attachTrainer(t);
    // With period 5 only the first of these steps decides, so the trainer has one record when the
    // episode ends.
    steps(e, 3);
    a->setReward(4);
    a->obsBase = 20;
    a->endEpisode();
    // The counters are checked before any further step: endEpisode() resets them and begins the
    // next episode by itself.
    EXPECT_EQ(a->stepCount(), 0);
    EXPECT_EQ(a->episodeBegins, 2);
    EXPECT_EQ(a->completedEpisodes(), 1);
    EXPECT_FLOAT_EQ(a->cumulativeReward(), 0);
    a->obsBase = 30;
    steps(e, 1);
    // The first decision of the new episode comes in the same step as the report of the end.
    ASSERT_EQ(t.steps.size(), 2u);
    const auto& r = t.steps[1];
    // One record carries both the end and the new decision. The period starts over with the
    // episode; otherwise the next decision would wait until step 6.
    EXPECT_EQ(r.flags[0], trainer::kDone | trainer::kDecide);
    EXPECT_FLOAT_EQ(r.rewards[0], 4);
    // The final observation was taken inside endEpisode(), when the base was 20. The later change
    // to 30 shows only in the new episode's observation.
    EXPECT_EQ(r.finalObs, (std::vector<float>{20, 21}));
    EXPECT_EQ(r.obs, (std::vector<float>{30, 31}));
    EXPECT_EQ(a->stepCount(), 1);
}

TEST(AgentRuntime, MaxStepEndsTheEpisodeAsInterrupted) {
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    ProbeAgent* a = addAgent(*s, AgentSetup().maxStep(3));
    Scene* raw = s.get();
    e.setScene(std::move(s));
    RecordingTrainer t;
    AgentSystem::of(*raw).attachTrainer(t);
    steps(e, 7);
    std::vector<int> flags;
    for (auto& r : t.steps) flags.push_back(r.flags[0]);
    const int d = trainer::kDecide, end = trainer::kDone | trainer::kInterrupted | trainer::kDecide;
    // Steps 1 to 3 fill the first episode. Its end is reported in step 4, which is also step 1 of
    // the second episode; that one fills up in step 6 and is reported in step 7. Hence two
    // completed episodes, three begun and a step count of 1.
    EXPECT_EQ(flags, (std::vector<int>{d, d, d, end, d, d, end}));
    EXPECT_EQ(a->completedEpisodes(), 2);
    EXPECT_EQ(a->episodeBegins, 3);
    EXPECT_EQ(a->stepCount(), 1);
}

TEST(AgentRuntime, SwitchingOffEndsTheEpisodeAndSwitchingOnBeginsOne) {
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    addAgent(*s, AgentSetup().name("A"));
    ProbeAgent* b = addAgent(*s, AgentSetup().name("B"));
    Scene* raw = s.get();
    e.setScene(std::move(s));
    RecordingTrainer t;
    AgentSystem::of(*raw).attachTrainer(t);
    steps(e, 2);
    raw->findObject("B")->setActive(false);
    steps(e, 2);
    raw->findObject("B")->setActive(true);
    steps(e, 1);
    // One record for each of the five steps, as agent A keeps deciding while B is off. B is at
    // index 1 because it was added second.
    ASSERT_EQ(t.steps.size(), 5u);
    EXPECT_EQ(t.steps[2].flags[1], trainer::kDone | trainer::kInterrupted);
    EXPECT_EQ(t.steps[3].flags[1], 0);  // switched off: nothing to say
    EXPECT_EQ(t.steps[4].flags[1], trainer::kDecide);
    EXPECT_EQ(b->episodeBegins, 2);
    // Two actions before the switch and one after it; the two steps spent off bring none.
    EXPECT_EQ(b->received.size(), 3u);
}

// The trainer answers 2 while the heuristic counts 1, 2, so the received values show who
// controlled each agent.
TEST(AgentRuntime, TrainerActionsReachTheTrainedAgentsOnly) {
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    ProbeAgent* trained = addAgent(*s, AgentSetup().name("T"));
    ProbeAgent* hand = addAgent(*s, AgentSetup().name("H").behaviorType("heuristicOnly"));
    Scene* raw = s.get();
    e.setScene(std::move(s));
    RecordingTrainer t;
    t.action = 2;
    trainer::BehaviorLayout layout = AgentSystem::of(*raw).attachTrainer(t);
    // The heuristicOnly agent is not counted in the layout, so the trainer gets no row for it.
    EXPECT_EQ(layout.agentCount, 1);
    EXPECT_EQ(layout.name, "Probe");
    steps(e, 2);
    EXPECT_EQ(trained->received, (std::vector<float>{2, 2}));
    EXPECT_EQ(trained->heuristics, 0);
    EXPECT_EQ(hand->received, (std::vector<float>{1, 2}));
}

TEST(AgentRuntime, ResetOrCloseAnswerStopsActionsUntilTheRunLoopActs) {
    for (auto reply : {RemoteTrainer::Reply::Reset, RemoteTrainer::Reply::Close}) {
        Engine e;
        auto s = std::make_unique<Scene>(e, "T");
        ProbeAgent* a = addAgent(*s, AgentSetup());
        Scene* raw = s.get();
        e.setScene(std::move(s));
        RecordingTrainer t;
        // The trainer answers the first step with actions and the second with the reply under
        // test.
        t.script = {RemoteTrainer::Reply::Actions, reply};
        AgentSystem& sys = AgentSystem::of(*raw);
        sys.attachTrainer(t);
        steps(e, 4);
        // Four steps ran but only two reached the trainer, and only the first brought an action:
        // after the reply the system just holds the request.
        EXPECT_EQ(t.steps.size(), 2u);
        EXPECT_EQ(a->received.size(), 1u);
        EXPECT_EQ(sys.resetRequested(), reply == RemoteTrainer::Reply::Reset);
        EXPECT_EQ(sys.closeRequested(), reply == RemoteTrainer::Reply::Close);
    }
}

// The expected row is the declared vector 1, 2, then 10, 11 and 20 from the agent's own object, 30
// from the child, and two zeros for the child that is off.
TEST(AgentRuntime, ObservationIsVectorThenSensorsInComponentOrder) {
    Engine e;
    registerTypes<ConstSensor>();
    auto s = std::make_unique<Scene>(e, "T");
    ProbeAgent* a = addAgent(*s, AgentSetup().obs(2).period(1));
    a->obsCount = 3;  // one more than declared: dropped
    a->obsBase = 1;
    GameObject* o = s->findObject("A");
    auto* s1 = o->addComponent<ConstSensor>();
    s1->size = 2;
    s1->value = 10;
    GameObject* child = s->createObject("Eyes", o);
    auto* s3 = child->addComponent<ConstSensor>();
    s3->size = 1;
    s3->value = 30;
    auto* s2 = o->addComponent<ConstSensor>();  // after s1 on the agent's object, before the child
    s2->size = 1;
    s2->value = 20;
    GameObject* offChild = s->createObject("Off", o);
    auto* s4 = offChild->addComponent<ConstSensor>();
    s4->size = 2;
    s4->value = 40;
    offChild->setActive(false);
    Scene* raw = s.get();
    e.setScene(std::move(s));
    // The size comes from what is declared, so the dropped third value does not count, while the
    // switched-off sensor keeps its two places. The width thus stays the same when a child goes
    // off.
    EXPECT_EQ(raw->findObject("A")->getComponent<BehaviorParameters>()->observationSize(), 2 + 2 + 1 + 1 + 2);
    steps(e, 1);
    auto obs = a->lastObservation();
    EXPECT_EQ(std::vector<float>(obs.begin(), obs.end()), (std::vector<float>{1, 2, 10, 11, 20, 30, 0, 0}));
}

TEST(AgentRuntime, MissingBehaviorParametersFailsTheSceneLoad) {
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    s->createObject("Lonely")->addComponent<ProbeAgent>();
    try {
        // The exception has to come from setScene() itself, before any step, and has to name the
        // object.
        e.setScene(std::move(s));
        FAIL() << "expected a SceneError";
    } catch (const SceneError& ex) {
        EXPECT_NE(std::string(ex.what()).find("Lonely: an Agent needs a BehaviorParameters"), std::string::npos)
            << ex.what();
    }
}

TEST(AgentRuntime, TrainableBehaviorNeedsOneLayout) {
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    // A and B share a behaviour but observe 3 and 4 values, so no single layout fits both.
    addAgent(*s, AgentSetup().name("A").obs(3));
    addAgent(*s, AgentSetup().name("B").obs(4));
    addAgent(*s, AgentSetup().name("C").obs(9).behaviorType("heuristicOnly"));
    Scene* raw = s.get();
    // Outside the try block, as the mixed scene itself has to load; the conflict is raised only
    // when the trainable behaviour is asked for.
    e.setScene(std::move(s));
    try {
        (void)AgentSystem::of(*raw).trainableBehavior();
        FAIL() << "expected a SceneError";
    } catch (const SceneError& ex) {
        std::string m = ex.what();
        EXPECT_NE(m.find("'A'"), std::string::npos) << m;
        EXPECT_NE(m.find("'B'"), std::string::npos) << m;
    }
}

}  // namespace
