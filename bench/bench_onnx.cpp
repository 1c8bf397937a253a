// Inference cost of a policy-sized MLP with our ONNX engine: obs[1,64] -> Gemm(128) -> Tanh ->
// Gemm(128) -> Tanh -> Gemm(3) -> logits, the layout torch.onnx.export writes for nn.Linear
// (weights [out, in], transB=1). Reports decisions per second (items_per_second) and heap
// allocations per run, which must be 0: the benchmark fails otherwise.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "platform/agents/onnx_model.h"
#include "platform/agents/internal/onnx_proto.h"
#include "platform/agents/policy.h"

namespace {

using namespace bv::nn;

// Appends one Gemm node and its two initializers, named after the output: out "fc1" gives
// "fc1.weight" and "fc1.bias". Names are the wiring of the graph, so in must be the graph input or
// the output of an earlier node. Weights are drawn from the caller's rng before biases, so the
// order of calls fixes the values.
void addLinear(onnx::GraphProto& g, std::mt19937& rng, const std::string& in, const std::string& out, int inSize,
               int outSize) {
    std::uniform_real_distribution<float> u(-0.2f, 0.2f);
    std::vector<float> w(static_cast<std::size_t>(inSize * outSize)), b(static_cast<std::size_t>(outSize));
    for (float& v : w) v = u(rng);
    for (float& v : b) v = u(rng);
    auto tensor = [&](const std::string& name, std::vector<std::int64_t> dims, const std::vector<float>& v) {
        onnx::TensorProto* t = g.add_initializer();
        t->set_name(name);
        t->set_data_type(onnx::TensorProto_DataType_FLOAT);
        for (std::int64_t d : dims) t->add_dims(d);
        // The product of dims must equal v.size(): the fc1 weight has 128 * 64 = 8192 floats,
        // 32768 bytes. ONNX defines raw_data as little-endian, so this plain copy relies on a
        // little-endian host.
        t->set_raw_data(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float)));
    };
    tensor(out + ".weight", {outSize, inSize}, w);
    tensor(out + ".bias", {outSize}, b);
    onnx::NodeProto* n = g.add_node();
    n->set_op_type("Gemm");
    n->set_name(out);
    n->add_input(in);
    n->add_input(out + ".weight");
    n->add_input(out + ".bias");
    n->add_output(out);
    onnx::AttributeProto* a = n->add_attribute();
    // With transB the [128, 64] weight of fc1 acts as [64, 128], so [batch, 64] times it gives
    // [batch, 128]. Without it the inner sizes would not match.
    a->set_name("transB");
    a->set_type(onnx::AttributeProto_AttributeType_INT);
    a->set_i(1);
}

void addTanh(onnx::GraphProto& g, const std::string& in, const std::string& out) {
    onnx::NodeProto* n = g.add_node();
    n->set_op_type("Tanh");
    n->add_input(in);
    n->add_output(out);
}

void addValue(onnx::ValueInfoProto* v, const std::string& name, const char* batch, int size) {
    v->set_name(name);
    onnx::TypeProto_Tensor* t = v->mutable_type()->mutable_tensor_type();
    t->set_elem_type(onnx::TensorProto_DataType_FLOAT);
    // The first dimension is a name instead of a number, so one model serves several batch sizes;
    // prepare() binds it through dim("batch", n).
    t->mutable_shape()->add_dim()->set_dim_param(batch);
    t->mutable_shape()->add_dim()->set_dim_value(size);
}

constexpr int kObs = 64, kHidden = 128, kActions = 3;

// Built on first use and then shared by the benchmarks below. The fixed seed repeats the same
// weights from run to run with a given standard library. The layers hold 8320, 16512 and 387
// parameters, 25219 in total.
const Model& mlp() {
    static const Model model = [] {
        onnx::ModelProto m;
        m.set_ir_version(7);
        onnx::OperatorSetIdProto* os = m.add_opset_import();
        os->set_domain("");
        os->set_version(13);
        onnx::GraphProto& g = *m.mutable_graph();
        g.set_name("policy");
        addValue(g.add_input(), "obs", "batch", kObs);
        addValue(g.add_output(), "logits", "batch", kActions);
        std::mt19937 rng(7);
        addLinear(g, rng, "obs", "fc1", kObs, kHidden);
        addTanh(g, "fc1", "h1");
        addLinear(g, rng, "h1", "fc2", kHidden, kHidden);
        addTanh(g, "fc2", "h2");
        addLinear(g, rng, "h2", "logits", kHidden, kActions);
        return Model::fromBytes(m.SerializeAsString(), "bench_mlp_64x128x128x3.onnx");
    }();
    return model;
}

void fill(std::span<float> obs, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float& v : obs) v = u(rng);
}

// One decision per iteration: write the observation, run, pick the action.
void onnx_policy_decide(benchmark::State& state) {
    // A single branch of 3 actions, matching the 3 logits of the last layer.
    const int branches[] = {kActions};
    bv::PolicyModel policy(std::make_shared<const Model>(mlp()), kObs, branches);
    std::mt19937 rng(1);
    fill(policy.observation(), rng);
    int sink = 0;
    for (int i = 0; i < 10; ++i) sink += policy.decide();  // warm-up
    // Read after the warm-up, so allocations made by the first ten decisions do not count.
    const std::uint64_t before = bv::bench::allocationCount();
    std::int64_t runs = 0;
    for (auto _ : state) {
        // Changes one input per run so that the observation keeps varying: run 70 writes 0 to
        // element 6, run 71 writes 0.1 to element 7.
        policy.observation()[static_cast<std::size_t>(runs % kObs)] = static_cast<float>(runs % 7) * 0.1f;
        sink += policy.decide();
        ++runs;
    }
    benchmark::DoNotOptimize(sink);
    const double allocs = static_cast<double>(bv::bench::allocationCount() - before) / static_cast<double>(runs);
    state.counters["allocs_per_run"] = allocs;
    state.SetItemsProcessed(runs);
    // The ratio is compared with exact zero, so even one counted allocation in a million runs
    // fails the benchmark.
    if (allocs != 0.0) state.SkipWithError("PolicyModel::decide allocated on the heap");
}
BENCHMARK(onnx_policy_decide)->Unit(benchmark::kMicrosecond);

// Session::run with a batch of observations (several karts at once).
void onnx_session_batch(benchmark::State& state) {
    const std::int64_t batch = state.range(0);
    Session s = mlp().prepare(PrepareOptions{}.dim("batch", batch));
    std::mt19937 rng(2);
    fill(s.inputFloats(0), rng);
    // One run before the counter is read keeps first-run allocations out of the result.
    s.run();
    const std::uint64_t before = bv::bench::allocationCount();
    std::int64_t runs = 0;
    for (auto _ : state) {
        s.run();
        benchmark::DoNotOptimize(s.outputFloats(0).data());
        ++runs;
    }
    const double allocs = static_cast<double>(bv::bench::allocationCount() - before) / static_cast<double>(runs);
    state.counters["allocs_per_run"] = allocs;
    state.counters["arena_bytes"] = static_cast<double>(s.arenaBytes());
    state.SetItemsProcessed(runs * batch);  // observations per second
    if (allocs != 0.0) state.SkipWithError("Session::run allocated on the heap");
}
BENCHMARK(onnx_session_batch)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// Load + prepare cost (done once per agent, not per decision).
void onnx_prepare(benchmark::State& state) {
    for (auto _ : state) {
        // mlp() keeps its model between calls, so parsing happens at most once here and the
        // repeated cost is prepare() plus destroying the session.
        Session s = mlp().prepare(PrepareOptions{}.dim("batch", 1));
        benchmark::DoNotOptimize(s.arenaBytes());
    }
}
BENCHMARK(onnx_prepare)->Unit(benchmark::kMicrosecond);

}  // namespace
