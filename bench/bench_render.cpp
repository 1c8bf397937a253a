// Frame cost of the renderer at 1280x720: an empty frame beside a lit arena with ~300
// primitives, their blob shadows and 20 text labels. Runs offscreen unless SDL_VIDEODRIVER
// says otherwise (x11 under Xvfb, for example).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "alloc_counter.h"
#include "platform/render/renderer.h"
#include "platform/render/window.h"

namespace {

using namespace bv;
using namespace bv::gfx;

// A null renderer is the sign of failure that the benchmarks test, and error then carries the
// reason. The renderer is declared after the window it was created on, so it is destroyed first.
struct Gfx {
    std::unique_ptr<Window> window;
    std::unique_ptr<Renderer> renderer;
    std::string error;
};

Gfx& gfx() {
    static Gfx g = [] {
        Gfx g;
        // The final 0 means an existing value is kept, which lets the caller's environment choose
        // the driver. It has to run before the window is created.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        g.window = Window::create(1280, 720, false, false, &g.error);
        if (g.window) {
            // Otherwise swap could wait for the display, and the result would show its refresh
            // rate rather than the cost of a frame.
            g.window->setVsync(false);
            g.renderer = Renderer::create(*g.window, {}, &g.error);
        }
        return g;
    }();
    return g;
}

// Waits for the GPU: a one-pixel read cannot finish before the frame has.
void present(Gfx& g) {
    g.window->swap();
    uint8_t px[4];
    g.renderer->readPixels(0, 0, 1, 1, px);
}

const char* const kLabels[] = {"Level 3", "等级 3", "Gold 1250", "金币 1250", "Restart", "重新开始", "+200", "20"};

// Submits 301 meshes, 60 blob shadows and 20 labels. The frame number just turns the objects, so
// the amount of work stays the same while the transforms change.
void arenaFrame(Renderer& r, const Camera& cam, const Lighting& light, int frame) {
    r.beginFrame(cam, light);
    r.drawMesh(r.primitive(Primitive::Plane), Mat4::trs({0, 0, 0}, Quat::identity(), {120, 1, 120}),
               {0.45f, 0.68f, 0.38f});
    for (int i = 0; i < 300; ++i) {
        // Twenty columns by fifteen rows: i = 47 is column 7, row 2, placed at x = -5.6, z = -5.6.
        int gx = i % 20, gz = i / 20;
        Vec3 p{static_cast<float>(gx) * 2.2f - 21, 0.6f, static_cast<float>(gz) * 2.2f - 10};
        // The cast needs the Primitive values to run from 0 to kPrimitiveCount - 1 without gaps.
        Primitive kind = static_cast<Primitive>(i % kPrimitiveCount);
        Quat q = Quat::euler(0, static_cast<float>(i * 13 + frame), 0);
        Color c{0.3f + 0.6f * static_cast<float>(gx) / 20, 0.4f, 0.9f - 0.5f * static_cast<float>(gz) / 15};
        r.drawMesh(r.primitive(kind), Mat4::trs(p, q, {1.2f, 1.2f, 1.2f}), c);
        if (i % 5 == 0) r.drawBlobShadow({p.x, 0, p.z}, 1.0f);
    }
    for (int i = 0; i < 20; ++i) {
        // Four columns from x = 40 to 940 and five rows from y = 680 down to 200, inside the
        // 1280x720 frame.
        float x = 40 + static_cast<float>(i % 4) * 300, y = 680 - static_cast<float>(i / 4) * 120;
        r.drawText(kLabels[i % 8], x, y, 28, {1, 1, 1}, Align::TopLeft, 1.5f);
    }
    r.endFrame();
}

void clearOnly(benchmark::State& state) {
    Gfx& g = gfx();
    if (!g.renderer) {
        state.SkipWithError(("no GL context: " + g.error).c_str());
        return;
    }
    Camera cam = Camera::lookAt({0, 18, -30}, {0, 0, 5});
    Lighting light;
    for (int i = 0; i < 5; ++i) {
        g.renderer->beginFrame(cam, light);
        g.renderer->endFrame();
        present(g);
    }
    std::uint64_t allocs = 0, frames = 0;
    for (auto _ : state) {
        // The count is read around the whole frame, present() included, so allocations made during
        // the swap and the pixel read are part of it.
        std::uint64_t before = bench::allocationCount();
        g.renderer->beginFrame(cam, light);
        g.renderer->endFrame();
        present(g);
        allocs += bench::allocationCount() - before;
        ++frames;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // Counted around the frame only: the benchmark loop itself allocates once.
    state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(frames ? frames : 1);
}
// Real time matters because the wait for the GPU in present() may use little CPU time.
BENCHMARK(clearOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void litArena(benchmark::State& state) {
    Gfx& g = gfx();
    if (!g.renderer) {
        state.SkipWithError(("no GL context: " + g.error).c_str());
        return;
    }
    Camera cam = Camera::lookAt({0, 18, -30}, {0, 0, 5});
    Lighting light;
    int frame = 0;
    for (; frame < 5; ++frame) {  // warm-up: buffers, glyphs, the driver's shader variants
        arenaFrame(*g.renderer, cam, light, frame);
        present(g);
    }
    std::uint64_t allocs = 0, frames = 0;
    for (auto _ : state) {
        std::uint64_t before = bench::allocationCount();
        // The counter carries on from the warm-up, so the first measured frame is number 5 and the
        // rotation has no jump.
        arenaFrame(*g.renderer, cam, light, frame++);
        present(g);
        allocs += bench::allocationCount() - before;
        ++frames;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // Counted around the frame only: the benchmark loop itself allocates once.
    state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(frames ? frames : 1);
    state.counters["meshes"] = g.renderer->stats().meshes;
    state.counters["draw_calls"] = g.renderer->stats().drawCalls;
}
BENCHMARK(litArena)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
