// Agent decisions per second through the whole agent step (observe, infer, deliver) with a
// policy-sized model: obs[N,28] -> Gemm(64) -> Tanh -> Gemm(64) -> Tanh -> Gemm(3) -> logits.
// Arguments: agents, and whether the model takes a batch (dynamic first dimension) or one
// observation at a time. Reports heap allocations per step, which must be 0.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "platform/agents/agent.h"
#include "platform/agents/agent_system.h"
#include "platform/agents/onnx_model.h"
#include "platform/agents/internal/onnx_proto.h"
#include "platform/core/engine.h"

namespace {

constexpr int kObs = 28, kHidden = 64, kActions = 3;

// Stands in for a game agent at almost no cost of its own: it fills the observation with a cheap
// ramp and keeps the first action, so the timing is mostly the agent step and the model.
class BenchAgent : public bv::Agent {
    BV_COMPONENT(BenchAgent)
    static void describe(bv::TypeBuilder<BenchAgent>& t) { t.inherits<bv::Agent>(); }
    float seed = 0;
    float steer = 0;
    void collectObservations(bv::VectorSensor& s) override {
        // The seed shifts the whole ramp, so agents feed the model different rows: seed 2 gives
        // 2.00, 2.01 and so on up to 2.27.
        for (int i = 0; i < kObs; ++i) s.addObservation(seed + 0.01f * float(i));
    }
    void onActionReceived(const bv::ActionBuffers& a) override { steer = a[0]; }
};

// Builds the network in memory and returns it as serialized ONNX bytes, so the benchmark needs no
// model file. The generator's seed is fixed, so the batched and single variants get the same
// weights and differ only in their first dimension.
std::string mlp(bool batched) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    onnx::ModelProto m;
    m.set_ir_version(7);
    m.add_opset_import()->set_version(13);
    onnx::GraphProto* g = m.mutable_graph();
    g->set_name("bench_policy");
    auto value = [&](onnx::ValueInfoProto* v, const char* name, int size) {
        v->set_name(name);
        auto* t = v->mutable_type()->mutable_tensor_type();
        t->set_elem_type(onnx::TensorProto_DataType_FLOAT);
        // A named dimension leaves the row count open until run time, while the fixed 1 below
        // accepts one observation per run.
        if (batched) t->mutable_shape()->add_dim()->set_dim_param("N");
        else t->mutable_shape()->add_dim()->set_dim_value(1);
        t->mutable_shape()->add_dim()->set_dim_value(size);
    };
    value(g->add_input(), "obs", kObs);
    value(g->add_output(), "logits", kActions);
    auto linear = [&](const std::string& in, const std::string& out, int n, int k) {
        // Gemm without attributes computes in * W + b, so W has n rows and k columns, and b has k
        // values that are broadcast over the rows of a batch.
        std::vector<float> w(static_cast<std::size_t>(n * k)), b(static_cast<std::size_t>(k));
        for (float& x : w) x = u(rng);
        for (float& x : b) x = u(rng);
        auto add = [&](const std::string& name, std::vector<std::int64_t> dims, const std::vector<float>& v) {
            auto* t = g->add_initializer();
            t->set_name(name);
            t->set_data_type(onnx::TensorProto_DataType_FLOAT);
            for (auto d : dims) t->add_dims(d);
            // raw_data holds the bare float bytes without a length of its own; the reader gets the
            // element count from dims, so n * k must match the vector's size.
            t->set_raw_data(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float)));
        };
        add(out + "_w", {n, k}, w);
        add(out + "_b", {k}, b);
        auto* node = g->add_node();
        node->set_op_type("Gemm");
        node->add_input(in);
        node->add_input(out + "_w");
        node->add_input(out + "_b");
        node->add_output(out);
    };
    auto tanh = [&](const std::string& in, const std::string& out) {
        auto* node = g->add_node();
        node->set_op_type("Tanh");
        node->add_input(in);
        node->add_output(out);
    };
    // Nodes connect by tensor name alone, and ONNX wants them listed so that inputs are produced
    // before they are used. The three layers hold 1856, 4160 and 195 parameters, 6211 in all.
    linear("obs", "h1", kObs, kHidden);
    tanh("h1", "a1");
    linear("a1", "h2", kHidden, kHidden);
    tanh("h2", "a2");
    linear("a2", "logits", kHidden, kActions);
    return m.SerializeAsString();
}

void agentDecisions(benchmark::State& state) {
    const int agents = int(state.range(0));
    const bool batched = state.range(1) != 0;
    bv::Engine e;
    // All agents share this one model instance.
    auto model = std::make_shared<const bv::nn::Model>(
        bv::nn::Model::fromBytes(mlp(batched), batched ? "bench_batched.onnx" : "bench_single.onnx"));
    auto s = std::make_unique<bv::Scene>(e, "Bench");
    std::vector<BenchAgent*> list;
    for (int i = 0; i < agents; ++i) {
        std::string name = "Agent";
        name += std::to_string(i);
        auto* o = s->createObject(name);
        auto* a = o->addComponent<BenchAgent>();
        a->seed = float(i);
        auto* p = o->addComponent<bv::BehaviorParameters>();
        p->behaviorName = "Bench";
        p->vectorObservationSize = kObs;
        p->actionBranches = {kActions};
        // A period of 1 asks for a decision on every step, which the item count below relies on.
        o->addComponent<bv::DecisionRequester>()->decisionPeriod = 1;
        list.push_back(a);
    }
    // The pointer is taken before the move empties s; the scene object itself stays at the same
    // address.
    bv::Scene* scene = s.get();
    e.setScene(std::move(s));
    for (auto* a : list) a->behaviorParameters()->setModel("Bench", model);
    bv::AgentSystem& sys = bv::AgentSystem::of(*scene);
    for (int i = 0; i < 10; ++i) sys.step();  // warm-up: batch planning
    // Read after the warm-up, so allocations from building the scene and planning batches are left
    // out of the difference.
    std::uint64_t before = bv::bench::allocationCount();
    std::uint64_t steps = 0;
    for (auto _ : state) {
        sys.step();
        ++steps;
    }
    double allocs = double(bv::bench::allocationCount() - before) / double(steps);
    // 1000 steps with 8 agents count as 8000 items.
    state.SetItemsProcessed(std::int64_t(steps) * agents);  // items: decisions
    state.counters["allocs_per_step"] = allocs;
    state.counters["agents"] = agents;
    // The average is exact zero only if no step allocated: a single allocation in 1000 steps gives
    // 0.001 and fails the run.
    if (allocs != 0) state.SkipWithError("the agent step allocated");
}
BENCHMARK(agentDecisions)
    ->ArgNames({"agents", "batched"})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
