// Whole frames of a scene through the engine and its render system at 1280x720: an arena of
// 40 karts (7 primitives each) with walls, pads, particles and a HUD of labels, a button and a
// slider, beside frames of a scene holding only a camera. Runs offscreen unless
// SDL_VIDEODRIVER says otherwise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "alloc_counter.h"
#include "bench_stage.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"
#include "platform/render/effects.h"
#include "platform/render/render_system.h"
#include "platform/render/renderer.h"
#include "platform/render/visual.h"

namespace {

using namespace bv;

// Adds a new MeshRenderer on each call, so one object can carry several shapes set apart by
// offset. Returns the component so that the caller can change castShadow or rotation.
MeshRenderer* mesh(GameObject* o, const char* shape, Color c, Vec3 size, Vec3 offset = {}) {
    auto* m = o->addComponent<MeshRenderer>();
    m->mesh = shape;
    m->color = c;
    m->size = size;
    m->offset = offset;
    return m;
}

Text* label(Scene& s, GameObject* canvas, const char* text, Vec2 anchor, Vec2 pos, int size) {
    GameObject* o = s.createObject("Label", canvas);
    auto* r = o->addComponent<UIRect>();
    // One point serves as both anchors and the pivot, and callers pair it with an offset pointing
    // inward: {0, 1} goes with {40, -30}, {1, 1} with {-40, -30}.
    r->anchorMin = r->anchorMax = r->pivot = anchor;
    r->position = pos;
    r->size = {360, 60};
    auto* t = o->addComponent<Text>();
    t->text = text;
    t->fontSize = size;
    return t;
}

// Borrowed pointers to kart roots, filled by arenaScene() and used by moveKarts(). The objects
// belong to the scene, so they may be used just while it lives. arenaScene() appends without
// clearing, so pass it an empty Arena.
struct Arena {
    std::vector<GameObject*> karts;
};

std::unique_ptr<Scene> arenaScene(Engine& e, Arena& a) {
    auto s = std::make_unique<Scene>(e, "BenchArena");
    e.prepareScene(*s);
    GameObject* floor = s->createObject("Floor");
    floor->setLayer(8);
    // The offset lowers the one-unit-thick box by half its height, which puts its top at y = 0.
    mesh(floor, "box", {0.85f, 0.78f, 0.62f, 1}, {60, 1, 60}, {0, -0.5f, 0})->castShadow = false;
    for (int i = 0; i < 4; ++i) {
        GameObject* w = s->createObject("Wall");
        w->setLayer(9);
        float d = 30.5f;
        // Walls 0 and 1 stand at x = 30.5 and -30.5, walls 2 and 3 at the same distances on z.
        // Being 1 thick, their inner faces meet the floor's edge at 30, and the length of 62 fills
        // the corners.
        w->setLocalPosition({i == 0 ? d : i == 1 ? -d : 0, 0.75f, i == 2 ? d : i == 3 ? -d : 0});
        mesh(w, "box", {0.35f, 0.5f, 0.75f, 1}, i < 2 ? Vec3{1, 1.5f, 62} : Vec3{62, 1.5f, 1});
    }
    for (int i = 0; i < 12; ++i) {
        GameObject* pad = s->createObject("Pad");
        // Four columns by three rows, 12 apart: pad 6 lies at x = 6, z = 0. At y = 0.02 and 0.02
        // thick it spans 0.01 to 0.03, clear of the floor's surface, so the two do not fight for
        // depth.
        pad->setLocalPosition({float(i % 4) * 12 - 18, 0.02f, float(i / 4) * 12 - 12});
        mesh(pad, "box", {0.25f, 0.85f, 0.95f, 1}, {3, 0.02f, 3})->castShadow = false;
    }
    const Color paint[] = {{0.95f, 0.55f, 0.16f, 1}, {0.25f, 0.45f, 0.9f, 1}, {0.95f, 0.85f, 0.2f, 1},
                           {0.55f, 0.35f, 0.85f, 1}, {0.2f, 0.75f, 0.8f, 1}};
    // Seven meshes per kart: two on the root, one on the driver and one on each of the four
    // wheels, 280 in total. The roots get no position here; moveKarts() places them before the
    // first frame.
    for (int i = 0; i < 40; ++i) {
        GameObject* k = s->createObject("Kart");
        mesh(k, "box", paint[i % 5], {1.0f, 0.42f, 1.6f}, {0, 0.3f, 0});
        mesh(k, "box", {0.19f, 0.19f, 0.23f, 1}, {0.55f, 0.2f, 0.5f}, {0, 0.56f, -0.25f})->castShadow = false;
        GameObject* driver = s->createObject("Driver", k);
        driver->setLocalPosition({0, 0.8f, -0.2f});
        mesh(driver, "sphere", {1, 1, 1, 1}, {0.42f, 0.42f, 0.42f});
        for (int w = 0; w < 4; ++w) {
            GameObject* wheel = s->createObject("Wheel", k);
            // The height of 0.17 is half the 0.34 diameter, so the wheels touch y = 0. The roll of
            // 90 degrees below lays the cylinder's axis across the kart.
            wheel->setLocalPosition({w % 2 ? 0.5f : -0.5f, 0.17f, w < 2 ? 0.6f : -0.6f});
            mesh(wheel, "cylinder", {0.15f, 0.15f, 0.17f, 1}, {0.34f, 0.22f, 0.34f})->rotation = {0, 0, 90};
        }
        // The root alone is enough, since the driver and the wheels are its children and move with
        // it.
        a.karts.push_back(k);
    }
    GameObject* sparks = s->createObject("Sparks");
    auto* fx = sparks->addComponent<ParticleEffect>();
    fx->looping = true;
    // 120 particles per second living 1.2 seconds settle at about 144 alive. The warm-up lasts 120
    // / 60 = 2 simulated seconds, so that level is reached before measuring starts.
    fx->emitRate = 120;
    fx->lifetime = 1.2f;
    fx->speed = 5;
    fx->gravity = 6;
    fx->colors = {{1, 0.3f, 0.45f, 1}, {1, 0.85f, 0.3f, 1}, {0.3f, 0.8f, 0.9f, 1}, {0.6f, 0.4f, 0.95f, 1}};

    GameObject* cam = s->createObject("Camera");
    // The view direction is given relative to the camera, so the centre line meets the ground at
    // (0, 0, 2).
    cam->setPositionAndRotation({0, 22, -38}, Quat::lookRotation(Vec3{0, -22, 40}));
    cam->addComponent<Camera>();
    GameObject* sun = s->createObject("Sun");
    sun->setLocalEulerAngles({52, -35, 0});
    sun->addComponent<DirectionalLight>();

    GameObject* ui = s->createObject("Canvas");
    ui->addComponent<Canvas>();
    label(*s, ui, "Level 3", {0, 1}, {40, -30}, 36);
    label(*s, ui, "等级 3", {0, 1}, {40, -80}, 36);
    label(*s, ui, "Gold 1250", {1, 1}, {-40, -30}, 32);
    label(*s, ui, "金币 1250", {1, 1}, {-40, -80}, 32);
    label(*s, ui, "20", {0.5f, 1}, {0, -40}, 48);
    label(*s, ui, "Hold the lollipop!", {0.5f, 0}, {0, 120}, 30);
    GameObject* button = s->createObject("Restart", ui);
    auto* br = button->addComponent<UIRect>();
    br->anchorMin = br->anchorMax = br->pivot = {1, 0};
    br->position = {-40, 40};
    br->size = {240, 80};
    button->addComponent<Image>()->color = {0.2f, 0.55f, 0.95f, 1};
    button->addComponent<Button>();
    label(*s, button, "Restart", {0.5f, 0.5f}, {0, 0}, 30);
    GameObject* slider = s->createObject("Volume", ui);
    auto* sr = slider->addComponent<UIRect>();
    sr->anchorMin = sr->anchorMax = sr->pivot = {0, 0};
    sr->position = {40, 50};
    sr->size = {300, 36};
    slider->addComponent<Slider>()->value = 0.7f;
    return s;
}

// Places the karts on four rings of radius 8, 13, 18 and 23. Since 40 * 0.157 is about 2 pi, they
// spread around the whole circle. The pose depends on the frame number alone, so runs repeat the
// same motion however fast they go.
void moveKarts(Arena& a, int frame) {
    for (std::size_t i = 0; i < a.karts.size(); ++i) {
        float t = float(frame) * 0.01f + float(i) * 0.157f;
        float r = 8 + float(i % 4) * 5;
        a.karts[i]->setLocalPosition({r * std::cos(t), 0, r * std::sin(t)});
        // At angle t the direction of travel is (-sin t, 0, cos t), which is forward turned by a
        // yaw of -t, so the karts face along their ring.
        a.karts[i]->setLocalEulerAngles({0, -t * kRad2Deg, 0});
    }
}

// Shared frame loop: setup receives the engine and must give it a scene, then perFrame gets the
// running frame number just before each engine frame. The benchmark library may call the function
// again with more iterations, so the engine, scene and warm-up are rebuilt per call while the
// stage is reused.
template <class Setup, class PerFrame>
void runFrames(benchmark::State& state, Setup setup, PerFrame perFrame) {
    bench::Stage& st = bench::stage();
    if (!st.renderer) {
        state.SkipWithError(("no GL context: " + st.error).c_str());
        return;
    }
    // Lives outside the inner block, so the engine and its scene are destroyed before it ends.
    bench::Stage::Use use(st);
    {
        Engine e;
        // Comes before setup(), so the render system is already in place when the scene is
        // created.
        installRenderer(e, *st.window, *st.renderer);
        setup(e);
        int frame = 0;
        // Warm-up: starts, buffers, glyphs and the GL driver's shader variants.
        for (; frame < 120; ++frame) {
            perFrame(frame);
            e.frame(1.0f / 60);
            st.present();
        }
        std::uint64_t allocs = 0, frames = 0;
        for (auto _ : state) {
            std::uint64_t before = bench::allocationCount();
            perFrame(frame++);
            // A fixed time step, so the simulated time per frame does not depend on how quickly
            // the frames are drawn.
            e.frame(1.0f / 60);
            st.present();
            allocs += bench::allocationCount() - before;
            ++frames;
        }
        state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
        // Counted around the frame only: the benchmark loop itself allocates once.
        state.counters["allocs_per_frame"] = double(allocs) / double(frames ? frames : 1);
        state.counters["meshes"] = st.renderer->stats().meshes;
        state.counters["draw_calls"] = st.renderer->stats().drawCalls;
        // Detaches the renderer while the engine still exists. The window and the renderer belong
        // to the stage and stay for the next benchmark.
        uninstallRenderer(e);
    }
}

// The baseline: the same loop with just a camera in the scene, so the difference from sceneArena
// is the cost of the arena's content.
void sceneClearOnly(benchmark::State& state) {
    runFrames(
        state,
        [](Engine& e) {
            auto s = std::make_unique<Scene>(e, "BenchEmpty");
            e.prepareScene(*s);
            s->createObject("Camera")->addComponent<Camera>();
            e.setScene(std::move(s));
        },
        [](int) {});
}
BENCHMARK(sceneClearOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void sceneArena(benchmark::State& state) {
    // Declared outside runFrames() because both lambdas hold it by reference: setup fills it, and
    // the per-frame call then moves the karts it lists.
    Arena a;
    runFrames(
        state, [&](Engine& e) { e.setScene(arenaScene(e, a)); }, [&](int f) { moveKarts(a, f); });
}
BENCHMARK(sceneArena)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
