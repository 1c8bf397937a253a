// Kart policies: decisions per second of one agent and of eight agents batched, and physics
// steps per second of the training arena with its eight agents deciding on a model.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/kart_agent.h"
#include "alloc_counter.h"
#include "app/app.h"
#include "platform/agents/policy.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/physics/physics.h"

namespace {

constexpr int kObs = 81;  // the training scene's observation width
const int kBranches[1] = {3};

// The strongest committed model there is.
std::string modelFile() {
    for (const char* f : {"kart_step3.onnx", "kart_step2.onnx", "kart_step1.onnx", "kart_step0.onnx"}) {
        std::string p = std::string(BRUNVALE_SOURCE_DIR) + "/assets/models/" + f;
        if (std::filesystem::exists(p)) return p;
    }
    return {};
}

std::vector<float> observation(int seed) {
    std::vector<float> o(kObs);
    for (int i = 0; i < kObs; ++i) o[std::size_t(i)] = float((i * 37 + seed * 11) % 17) / 17.0f - 0.5f;
    return o;
}

void policy_one_agent(benchmark::State& state) {
    const std::string file = modelFile();
    if (file.empty()) return state.SkipWithError("no model under assets/models");
    bv::PolicyModel& p = bv::PolicyModel::forFile(file, kObs, kBranches);
    auto obs = observation(1);
    float action[1] = {0};
    std::uint64_t n = 0;
    for (auto _ : state) {
        obs[0] += 1e-3f;
        p.decide(obs, action);
        benchmark::DoNotOptimize(action[0]);
        ++n;
    }
    state.counters["decisions_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(policy_one_agent)->Unit(benchmark::kMicrosecond);

// `rows` agents deciding at once, after the policy has planned batches of up to eight.
void runBatches(benchmark::State& state, int rows) {
    const std::string file = modelFile();
    if (file.empty()) return state.SkipWithError("no model under assets/models");
    bv::PolicyModel& p = bv::PolicyModel::forFile(file, kObs, kBranches);
    p.reserveBatch(8);
    std::vector<std::vector<float>> obs;
    for (int r = 0; r < rows; ++r) obs.push_back(observation(r));
    float action[1] = {0};
    std::uint64_t n = 0;
    for (auto _ : state) {
        for (int r = 0; r < rows; ++r) {
            auto dst = p.batchObservation(r);
            std::copy(obs[std::size_t(r)].begin(), obs[std::size_t(r)].end(), dst.begin());
        }
        p.runBatch(rows);
        for (int r = 0; r < rows; ++r) p.batchActions(r, action);
        benchmark::DoNotOptimize(action[0]);
        n += std::uint64_t(rows);
    }
    state.counters["decisions_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

void policy_eight_agents(benchmark::State& state) { runBatches(state, 8); }
BENCHMARK(policy_eight_agents)->Unit(benchmark::kMicrosecond);

// A batch of fewer rows than planned, as in play when karts have left a match or decide on
// different steps: the cost of the rows present.
void policy_batch_of(benchmark::State& state) { runBatches(state, int(state.range(0))); }
BENCHMARK(policy_batch_of)->ArgName("rows")->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);

void train_arena_steps(benchmark::State& state) {
    const std::string file = modelFile();
    if (file.empty()) return state.SkipWithError("no model under assets/models");
    bv::Engine e;
    bv::installPhysics(e);
    bv::app::registerAllTypes();
    std::ifstream in(std::string(BRUNVALE_SOURCE_DIR) + "/assets/scenes/TrainArena.json");
    e.setScene(bv::loadSceneJson(e, "TrainArena", nlohmann::json::parse(in), "TrainArena.json"));
    e.frame(e.time().fixedDeltaTime);
    int agents = 0;
    for (auto* a : e.scene()->findComponents<bv::KartAgent>(true)) {
        a->setModel(bv::KartAgent::kBehaviorName, file);
        ++agents;
    }
    const float dt = e.time().fixedDeltaTime;  // one physics step per frame
    for (int i = 0; i < 200; ++i) e.frame(dt);
    const std::uint64_t allocsBefore = bv::bench::allocationCount();
    const std::uint64_t stepsBefore = e.time().physicsSteps;
    for (auto _ : state) e.frame(dt);
    const auto allocs = double(bv::bench::allocationCount() - allocsBefore);
    const auto steps = double(e.time().physicsSteps - stepsBefore);
    state.counters["steps_per_s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
    state.counters["allocs_per_step"] = allocs / std::max(1.0, steps);
    state.counters["agents"] = agents;
}
BENCHMARK(train_arena_steps)->Unit(benchmark::kMicrosecond);

}  // namespace
