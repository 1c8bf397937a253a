// Cost of the engine's frame loop with no game in it.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "platform/core/basic.h"
#include "platform/core/engine.h"

namespace {

// Each object carries one Spinner, so the frame has some component work to do for each of them.
void frames(benchmark::State& state) {
    bv::Engine e;
    auto s = std::make_unique<bv::Scene>(e, "Bench");
    for (int i = 0; i < state.range(0); ++i) {
        auto* o = s->createObject("O" + std::to_string(i));
        o->addComponent<bv::Spinner>();
    }
    e.setScene(std::move(s));
    for (int i = 0; i < 10; ++i) e.frame(1.0f / 60);  // warm-up: starts, list building
    // Taken after the warm-up, so scene building is not charged to the frames.
    std::uint64_t before = bv::bench::allocationCount();
    std::uint64_t n = 0;
    for (auto _ : state) {
        e.frame(1.0f / 60);
        ++n;
    }
    state.counters["allocs_per_frame"] = double(bv::bench::allocationCount() - before) / double(n);
    state.counters["objects"] = double(state.range(0));
}
// Zero objects shows the loop's fixed cost; subtracting it from the 1000-object time and dividing
// by 1000 gives the cost per object.
BENCHMARK(frames)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
