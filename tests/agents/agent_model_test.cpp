// Policy models: loading errors fail the scene load, inference drives agents, sessions are
// shared and batched, nothing is allocated per decision.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "support/alloc_count.h"
#include "agent_test_support.h"
#include "onnx_test_builder.h"
#include "platform/agents/agent_types.h"
#include "platform/agents/policy.h"
#include "platform/core/loader.h"

using namespace bv;
using namespace bvtest;
using namespace bv::nn::testkit;

namespace {

// The macro must be a string literal, because it is joined to the path by literal concatenation.
const std::string kFixture = BRUNVALE_SOURCE_DIR "/tests/agents/fixtures/tiny_policy.onnx";

// obs [batch, obs] -> Gemm -> logits [batch, actions]; weight w[i][j] = (i == j) ? 1 : 0.
std::string gemmPolicy(int obs, int actions, const std::string& op = "Gemm") {
    ModelBuilder b;
    b.input("obs", kFloat, {"batch", obs});
    b.output("logits", kFloat, {"batch", actions});
    std::vector<float> w(std::size_t(obs * actions), 0.0f);
    // The weights are stored row by row, so the diagonal sits at i * actions + i. With 5
    // observations and 3 actions that sets indices 0, 4 and 8, and the last two inputs have no
    // effect on the output.
    for (int i = 0; i < obs && i < actions; ++i) w[std::size_t(i * actions + i)] = 1.0f;
    b.floats("W", {obs, actions}, w);
    b.floats("B", {actions}, std::vector<float>(std::size_t(actions), 0.0f));
    // The operator is a parameter so that a test can swap in one the loader rejects while the
    // names and shapes stay valid.
    b.node(op, {"obs", "W", "B"}, {"logits"}, "policy");
    return b.bytes();
}

void writeFile(const std::string& path, const std::string& bytes) {
    // Binary mode keeps the model's bytes free of newline translation. The temporary stream closes
    // at the end of the statement, so the file is complete before anything loads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Builds a scene with one object, Kart_1. BehaviorParameters has to stay the second component, as
// a test reaches it by index 1 to add a behaviour type.
nlohmann::json agentScene(const std::string& model, int obs, std::vector<int> branches, int sensorSize = 0) {
    nlohmann::json comps = nlohmann::json::array();
    comps.push_back({{"type", "ProbeAgent"}});
    comps.push_back({{"type", "BehaviorParameters"},
                     {"behaviorName", "KartAgent"},
                     {"model", model},
                     {"vectorObservationSize", obs},
                     {"actionBranches", branches}});
    if (sensorSize > 0) comps.push_back({{"type", "ConstSensor"}, {"size", sensorSize}});
    return {{"objects", {{{"name", "Kart_1"}, {"components", comps}}}}};
}

void loadInto(Engine& e, const nlohmann::json& j) {
    e.setScene(loadSceneJson(e, "ModelTest", j, "ModelTest.json"));
}

class AgentModel : public ::testing::Test {
protected:
    // The scenes name their components as strings, so the types have to be registered before a
    // test loads one.
    void SetUp() override {
        registerAgentTypes();
        registerTypes<ProbeAgent, ConstSensor>();
    }
    TempDir dir;
};

// One model set against one agent. The agent observes obs + sensorSize values and has as many
// actions as its branches add up to: the "sensors" row gives 3 + 2 = 5 observations, the
// "branches" row 3 + 2 = 5 actions.
struct BadModelCase {
    const char* name;
    std::string bytes;  // empty: no file at all
    int obs;
    std::vector<int> branches;
    int sensorSize;
    const char* expected;  // part of the message after the file name
};

TEST_F(AgentModel, EveryKindOfBadModelFailsTheSceneLoadNamingTheFile) {
    const BadModelCase cases[] = {
        {"missing", "", 3, {3}, 0, "model file not found"},
        {"malformed", "this is not a protobuf message at all \x01\x02\x03", 3, {3}, 0, ""},
        {"unsupported", gemmPolicy(3, 3, "Conv"), 3, {3}, 0, "Conv"},
        {"wide", gemmPolicy(5, 3), 3, {3}, 0, "has 5 features, the agent observes 3"},
        {"sensors", gemmPolicy(3, 3), 3, {3}, 2, "has 3 features, the agent observes 5"},
        {"actions", gemmPolicy(3, 4), 3, {3}, 0, "has 4 actions, the agent has 3"},
        {"branches", gemmPolicy(3, 3), 3, {3, 2}, 0, "has 3 actions, the agent has 5"},
    };
    for (const auto& c : cases) {
        std::string path = dir.file(std::string(c.name) + ".onnx");
        if (!c.bytes.empty()) writeFile(path, c.bytes);
        // A new engine for each case, so a load that failed leaves nothing behind for the next
        // one.
        Engine e;
        try {
            loadInto(e, agentScene(path, c.obs, c.branches, c.sensorSize));
            // ADD_FAILURE records the failure and goes on, so the remaining cases still run; FAIL
            // would leave the test here.
            ADD_FAILURE() << c.name << ": the scene loaded";
        } catch (const ModelSceneError& ex) {
            std::string m = ex.what();
            // The message has to lead from the object to the behaviour to the file, so that
            // someone with many karts can find the bad one.
            EXPECT_NE(m.find("Kart_1: behaviour 'KartAgent': " + path + ": "), std::string::npos) << c.name << ": " << m;
            EXPECT_NE(m.find(c.expected), std::string::npos) << c.name << ": " << m;
        }
    }
}

TEST_F(AgentModel, ModelErrorsAreSceneErrors) {
    // The app maps SceneError to exit status 2, so a bad model never drives a kart.
    Engine e;
    // Nothing writes none.onnx, so the load fails on a missing file. Expecting the base type
    // checks that a handler for SceneError also catches model errors.
    EXPECT_THROW(loadInto(e, agentScene(dir.file("none.onnx"), 3, {3})), SceneError);
}

TEST_F(AgentModel, InferenceOnlyWithoutAModelFailsTheLoad) {
    Engine e;
    auto j = agentScene("", 3, {3});
    // Index 1 is the BehaviorParameters entry that agentScene() adds after the ProbeAgent.
    j["objects"][0]["components"][1]["behaviorType"] = "inferenceOnly";
    EXPECT_THROW(loadInto(e, j), ModelSceneError);
}

// The fixture's cases: observation -> expected action.
std::vector<std::pair<std::vector<float>, int>> fixtureCases() {
    std::ifstream in(BRUNVALE_SOURCE_DIR "/tests/agents/fixtures/tiny_policy.json");
    // parse() throws if the file is missing or broken, so a test cannot go on with half-read
    // cases.
    nlohmann::json j = nlohmann::json::parse(in);
    std::vector<std::pair<std::vector<float>, int>> out;
    for (auto& c : j["cases"]) out.emplace_back(c["obs"].get<std::vector<float>>(), c["action"].get<int>());
    return out;
}

// Gives each fixture case its own agent, all naming the same model file, then checks that they
// hold one PolicyModel and that each still gets the action for its own observation.
TEST_F(AgentModel, AgentsShareOneBatchedSessionAndActAsTheModelSays) {
    auto cases = fixtureCases();
    ASSERT_GE(cases.size(), 7u);
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    std::vector<ProbeAgent*> agents;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ProbeAgent* a = addAgent(*s, AgentSetup().name("K" + std::to_string(i)).obs(3).model(kFixture));
        a->fixedObs = cases[i].first;
        agents.push_back(a);
    }
    e.setScene(std::move(s));
    steps(e, 2);
    // The pointer is read after the scene is set and stepped; the loop below compares every
    // agent's policy with it.
    PolicyModel* shared = agents[0]->behaviorParameters()->policy();
    ASSERT_NE(shared, nullptr);
    EXPECT_GE(shared->batchCapacity(), int(cases.size()));
    EXPECT_TRUE(shared->runsBatches());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(agents[i]->behaviorParameters()->policy(), shared);
        // The observation stays fixed over the two steps, so the same action is expected twice.
        // The outer parentheses keep the macro from splitting at the comma.
        EXPECT_EQ(agents[i]->received, (std::vector<float>(2, float(cases[i].second)))) << "case " << i;
        // Zero heuristic calls shows that the actions came from the model alone.
        EXPECT_EQ(agents[i]->heuristics, 0);
    }
    // One by one gives the same choices.
    std::vector<float> act(1);
    for (auto& [obs, expected] : cases) {
        shared->decide(obs, act);
        EXPECT_EQ(act[0], float(expected));
    }
}

TEST_F(AgentModel, HeuristicOnlyIgnoresTheModel) {
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    ProbeAgent* a = addAgent(*s, AgentSetup().obs(3).model(kFixture).behaviorType("heuristicOnly"));
    e.setScene(std::move(s));
    steps(e, 2);
    // The probe's heuristic answers 1, then 2, at successive decisions. A model would give the
    // same answer to both steps, as the observation does not change.
    EXPECT_EQ(a->received, (std::vector<float>{1, 2}));
}

// Takes one agent from heuristic to model, through a refused model, and back to the heuristic. The
// heuristic's call count tells which of them decided.
TEST_F(AgentModel, SetModelSwitchesThePolicyAndABadModelKeepsTheOldOne) {
    auto cases = fixtureCases();
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    ProbeAgent* a = addAgent(*s, AgentSetup().obs(3));
    a->fixedObs = cases[1].first;
    e.setScene(std::move(s));
    steps(e, 1);
    EXPECT_EQ(a->heuristics, 1);
    a->setModel("KartAgent", kFixture);
    EXPECT_EQ(a->behaviorParameters()->behaviorName, "KartAgent");
    steps(e, 1);
    EXPECT_EQ(a->received.back(), float(cases[1].second));
    PolicyModel* before = a->behaviorParameters()->policy();
    std::string wide = dir.file("wide.onnx");
    // Four features against the agent's three, so setModel() has to throw on the width.
    writeFile(wide, gemmPolicy(4, 3));
    try {
        a->setModel("KartAgent", wide);
        FAIL() << "expected a ModelSceneError";
    } catch (const ModelSceneError& ex) {
        EXPECT_NE(std::string(ex.what()).find(wide + ": input 'obs' has 4 features, the agent observes 3"),
                  std::string::npos)
            << ex.what();
    }
    // The same pointer as before the throw: a refused model must leave the working policy in
    // place.
    EXPECT_EQ(a->behaviorParameters()->policy(), before);
    a->setModel("KartAgent", "");
    steps(e, 1);
    // The count goes from 1 to 2 over the whole test, so the step run with the model did not call
    // the heuristic.
    EXPECT_EQ(a->heuristics, 2);
}

// Measures whole physics steps with eight agents on one model, after a warm-up in which one-time
// allocations may happen.
TEST_F(AgentModel, StepsWithModelsAllocateNothing) {
    auto cases = fixtureCases();
    Engine e;
    auto s = std::make_unique<Scene>(e, "T");
    std::vector<ProbeAgent*> agents;
    for (int i = 0; i < 8; ++i) {
        std::string name = "K";
        name += char('0' + i);
        // The periods alternate between 1 and 2, so the number of agents deciding can differ from
        // step to step.
        ProbeAgent* a = addAgent(*s, AgentSetup().name(name).obs(3).model(kFixture).period(i % 2 + 1));
        a->fixedObs = cases[std::size_t(i) % cases.size()].first;
        a->record = false;
        a->maxStep = 5;  // episode ends inside the measured steps too
        agents.push_back(a);
    }
    e.setScene(std::move(s));
    steps(e, 12);  // warm-up: starts, batch planning
    // Read after the warm-up and right before the loop, so the difference covers the 50 steps and
    // nothing else.
    std::uint64_t before = heapAllocations();
    for (int i = 0; i < 50; ++i) e.scene()->physicsStep(Time::kFixedDeltaTime);
    EXPECT_EQ(heapAllocations() - before, 0u);
    // With five steps to an episode, the 12 warm-up steps can complete two at most. More than five
    // therefore shows that episodes also ended while allocations were being counted.
    EXPECT_GT(agents[0]->completedEpisodes(), 5);
}

// Observations of the kart models' width: a seeded spread of small and large values, so some
// units saturate their tanh and some do not.
std::vector<float> kartObservations(int rows, unsigned seed) {
    // The same seed gives the same values again, so a failure reported with its size and round can
    // be repeated.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> small(-1.0f, 1.0f), large(-40.0f, 40.0f);
    std::vector<float> o(std::size_t(rows) * 81);
    // Every seventh value is large, starting at index 3. A row has 81 values, which is 4 more than
    // a multiple of 7, so the large columns shift between rows: 3, 10, 17 in row 0 and 6, 13, 20
    // in row 1.
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = i % 7 == 3 ? large(rng) : small(rng);
    return o;
}

// Files that cannot be opened are left out, so callers assert that the list is not empty;
// otherwise their loops would pass without testing anything.
std::vector<std::string> kartModels() {
    std::vector<std::string> out;
    for (const char* f : {"kart_step0.onnx", "kart_step1.onnx", "kart_step2.onnx", "kart_step3.onnx"}) {
        std::string p = std::string(BRUNVALE_SOURCE_DIR) + "/assets/models/" + f;
        if (std::ifstream(p).good()) out.push_back(p);
    }
    return out;
}

// The game plans one session per batch size and play must not depend on how many agents share
// a batch: every row of a batch of k gets the same output bits as the same observation alone.
TEST(PolicyBatches, EachRowOfEveryBatchSizeHasTheBitsOfOneDecision) {
    auto files = kartModels();
    ASSERT_FALSE(files.empty()) << "no kart model under assets/models";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        nn::Model model = nn::Model::load(file);
        // This session takes one row at a time and is the reference for each batch size below.
        nn::Session one = model.preparePolicy(81, 3);
        for (int k = 2; k <= 9; ++k) {
            nn::Session batch = model.prepare(nn::PrepareOptions{}.shape(model.input(0).name, {k, 81}));
            for (unsigned round = 0; round < 4; ++round) {
                // The seed differs for each size and round, for example 203 for k = 2, round 3 and
                // 300 for k = 3, round 0.
                std::vector<float> obs = kartObservations(k, 100u * unsigned(k) + round);
                std::copy(obs.begin(), obs.end(), batch.inputFloats(0).begin());
                batch.run();
                std::span<const float> all = batch.outputFloats(0);
                // Has to stop the test on a mismatch, because the comparison below reads up to k *
                // 3 floats from this span.
                ASSERT_EQ(all.size(), std::size_t(k) * 3);
                for (int r = 0; r < k; ++r) {
                    std::copy_n(obs.begin() + r * 81, 81, one.inputFloats(0).begin());
                    one.run();
                    // Compares bytes, not values, so even 0.0 against -0.0 fails. The span stays
                    // readable while `one` runs, as the two sessions are separate.
                    EXPECT_EQ(std::memcmp(one.outputFloats(0).data(), all.data() + r * 3, 3 * sizeof(float)), 0)
                        << "batch of " << k << ", row " << r << ", round " << round;
                }
            }
        }
    }
}

// Batches of every size up to the reserved one, in mixed order as agents come and go: each row
// chooses what it chooses alone, and no batch allocates.
TEST(PolicyBatches, EverySizeChoosesAsOneByOneAndAllocatesNothing) {
    auto files = kartModels();
    ASSERT_FALSE(files.empty()) << "no kart model under assets/models";
    const int branches[1] = {3};
    auto model = std::make_shared<const nn::Model>(nn::Model::load(files.back()));
    // Both policies use the same loaded model but are separate objects, so the single decisions
    // cannot disturb the batch buffers they are compared with.
    PolicyModel batched(model, 81, branches);
    PolicyModel single(model, 81, branches);
    // Reserved for the largest size before the counted part, where an allocation would fail the
    // test.
    batched.reserveBatch(8);
    ASSERT_TRUE(batched.runsBatches());
    EXPECT_EQ(batched.batchCapacity(), 8);
    // Holds each size from 1 to 8, with rises and drops between neighbours, so a small batch often
    // follows a larger one and leftover rows would show.
    const int order[] = {8, 3, 5, 2, 7, 1, 6, 4, 8, 2};
    for (unsigned round = 0; round < 10; ++round) {
        for (int rows : order) {
            std::vector<float> obs = kartObservations(rows, 7u * round + unsigned(rows));
            // Allocated here, ahead of the counter, so the result buffer is not charged to the
            // batch.
            std::vector<float> got(static_cast<std::size_t>(rows));
            const std::uint64_t before = batched.decisions();
            {
                // The counter lives in its own block, which fills the rows, runs the batch and
                // reads the actions, in that order.
                AllocationCounter count;
                for (int r = 0; r < rows; ++r)
                    std::copy_n(obs.begin() + r * 81, 81, batched.batchObservation(r).begin());
                batched.runBatch(rows);
                for (int r = 0; r < rows; ++r) batched.batchActions(r, std::span<float>(&got[std::size_t(r)], 1));
                EXPECT_EQ(count.count(), 0) << "batch of " << rows;
            }
            // Decisions are counted by row, not by run: a batch of 5 adds 5.
            EXPECT_EQ(batched.decisions() - before, std::uint64_t(rows));
            for (int r = 0; r < rows; ++r) {
                // Starts at -1, outside the choices 0 to 2, so an output that was never written
                // cannot match.
                float alone = -1;
                single.decide(std::span<const float>(obs).subspan(std::size_t(r) * 81, 81),
                              std::span<float>(&alone, 1));
                EXPECT_EQ(got[std::size_t(r)], alone) << "batch of " << rows << ", row " << r;
            }
        }
    }
}

}  // namespace
