// Eight karts driving in the test arena: physics steps per second and heap allocations per
// step once the scene is warm.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "alloc_counter.h"
#include "app/app.h"
#include "input/input_source.h"
#include "kart/arcade_kart.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/physics/physics.h"

namespace {

using nlohmann::json;

// Weaves left and right: steering sin(rate × game time + phase), full throttle.
class WeavingInput : public bv::kart::BaseInput {
    BV_COMPONENT(WeavingInput)
    static void describe(bv::TypeBuilder<WeavingInput>& t) {
        t.inherits<bv::kart::BaseInput>().field("phase", &WeavingInput::phase).field("rate", &WeavingInput::rate);
    }
    float phase = 0;  // radians
    float rate = 1;   // radians per second
    bv::kart::InputVector GenerateInput() const override {
        return {std::sin(rate * float(bv::gameTime().time) + phase), 1.0f};
    }
};

json arenaWithKarts(int karts) {
    std::ifstream in(std::string(BRUNVALE_SOURCE_DIR) + "/assets/scenes/TestArena.json");
    json scene = json::parse(in);
    json objects = json::array();
    for (auto& o : scene["objects"])
        if (!o.contains("template")) objects.push_back(o);
    for (int i = 0; i < karts; ++i) {
        // Two rows of four across the south half, all facing north.
        float x = -9.0f + 6.0f * float(i % 4);
        float z = -14.0f + 5.0f * float(i / 4);
        json steer = {{"type", "WeavingInput"}, {"phase", 0.9f * float(i)}, {"rate", 0.8f + 0.15f * float(i)}};
        objects.push_back({{"template", "Kart"},
                           {"name", "Kart" + std::to_string(i)},
                           {"position", {x, 0, z}},
                           {"overrides", json::array({{{"path", ""}, {"add", json::array({steer})}}})}});
    }
    scene["objects"] = objects;
    return scene;
}

void karts(benchmark::State& state) {
    bv::Engine e;
    bv::installPhysics(e);
    bv::app::registerAllTypes();
    bv::registerTypes<WeavingInput>();
    const int n = int(state.range(0));
    e.setScene(bv::loadSceneJson(e, "BenchArena", arenaWithKarts(n), "bench arena"));
    const float dt = e.time().fixedDeltaTime;  // one physics step per frame
    for (int i = 0; i < 100; ++i) e.frame(dt);  // warm-up: starts, contacts, first bounces
    const std::uint64_t allocsBefore = bv::bench::allocationCount();
    const std::uint64_t stepsBefore = e.time().physicsSteps;
    for (auto _ : state) e.frame(dt);
    const auto allocs = double(bv::bench::allocationCount() - allocsBefore);
    const auto steps = double(e.time().physicsSteps - stepsBefore);
    state.SetItemsProcessed(std::int64_t(steps));
    state.counters["steps_per_s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
    state.counters["allocs_per_step"] = allocs / std::max(1.0, steps);
    state.counters["karts"] = n;
}
BENCHMARK(karts)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
