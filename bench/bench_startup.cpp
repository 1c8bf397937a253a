// Start-up costs:
// - startupToFirstFrame: from nothing to the first level's first frame on screen: engine and
//   its services set up as the program does (types, physics, agents, sound off, store), a
//   1280x720 window (offscreen unless SDL_VIDEODRIVER says otherwise) and renderer, the scene
//   loaded, one frame run, drawn and read back (first_draw_ms: that frame, with the renderer's
//   first-use work). Everything is torn down after each run.
// - sceneLoad/N: loading level N into an engine that is already running (the old scene goes
//   away first, as when a match restarts), without a renderer.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "platform/core/engine.h"
#include "platform/render/render_system.h"
#include "platform/render/renderer.h"
#include "platform/render/window.h"

namespace {

using namespace bv;
namespace fs = std::filesystem;

fs::path dataDir(const char* what) {
    return fs::temp_directory_path() / (std::string("bv_bench_") + what + "_" + std::to_string(::getpid()));
}

app::Options options(app::Options::Mode mode, const fs::path& data) {
    app::Options o;
    o.mode = mode;
    o.seed = 1;
    o.dataDir = data.string();
    return o;
}

void startupToFirstFrame(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    const fs::path data = dataDir("startup");
    // Other benchmarks may hold a GL context; it is current again afterwards.
    SDL_Window* keptWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext keptContext = SDL_GL_GetCurrentContext();
    double firstFrame = 0, load = 0, setup = 0, window = 0, draw = 0;
    int runs = 0;
    for (auto _ : state) {
        fs::remove_all(data);
        auto t0 = std::chrono::steady_clock::now();
        {
            Engine e;
            app::configureEngine(e, options(app::Options::Mode::Screenshot, data));
            auto tSetup = std::chrono::steady_clock::now();
            std::string error;
            auto win = gfx::Window::create(1280, 720, false, false, &error);
            if (!win) {
                state.SkipWithError(("no window: " + error).c_str());
                break;
            }
            win->setVsync(false);
            auto renderer = gfx::Renderer::create(*win, {}, &error);
            if (!renderer) {
                state.SkipWithError(("no renderer: " + error).c_str());
                break;
            }
            installRenderer(e, *win, *renderer);
            auto t1 = std::chrono::steady_clock::now();
            setup += std::chrono::duration<double>(tSetup - t0).count();
            window += std::chrono::duration<double>(t1 - tSetup).count();
            e.loadScene("DadeVevuvLevel1");
            auto t2 = std::chrono::steady_clock::now();
            e.frame(1.0f / 60);
            win->swap();
            std::uint8_t px[4];
            renderer->readPixels(0, 0, 1, 1, px);
            auto t3 = std::chrono::steady_clock::now();
            firstFrame += std::chrono::duration<double>(t3 - t0).count();
            load += std::chrono::duration<double>(t2 - t1).count();
            draw += std::chrono::duration<double>(t3 - t2).count();
            ++runs;
            uninstallRenderer(e);
            e.setScene(nullptr);
        }
    }
    if (keptWindow && keptContext) SDL_GL_MakeCurrent(keptWindow, keptContext);
    fs::remove_all(data);
    if (runs) {
        state.counters["first_frame_ms"] = 1e3 * firstFrame / runs;
        state.counters["scene_load_ms"] = 1e3 * load / runs;
        state.counters["engine_setup_ms"] = 1e3 * setup / runs;
        state.counters["window_renderer_ms"] = 1e3 * window / runs;
        state.counters["first_draw_ms"] = 1e3 * draw / runs;
    }
}
BENCHMARK(startupToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Argument: level number.
void sceneLoad(benchmark::State& state) {
    const fs::path data = dataDir("load");
    fs::remove_all(data);
    {
        Engine e;
        app::configureEngine(e, options(app::Options::Mode::Headless, data));
        const std::string name = "DadeVevuvLevel" + std::to_string(state.range(0));
        e.loadScene(name);
        for (auto _ : state) e.loadScene(name);
        if (Scene* s = e.scene()) state.counters["objects"] = double(s->objectCount());
    }
    fs::remove_all(data);
}
BENCHMARK(sceneLoad)->DenseRange(1, 5)->Unit(benchmark::kMillisecond);

}  // namespace
