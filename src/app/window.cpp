// Window mode: the game in a window, fed by the keyboard, the mouse, touch screens and game
// controllers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/frame_pace.h"
#include "app/recording.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/render/render_system.h"
#include "platform/render/renderer.h"
#include "platform/render/window.h"
#include "progression/standing.h"
#include "progression/store_keys.h"
#include "platform/render/window_events.h"

namespace bv::app {

int runWindow(Engine& e, const Options& o) {
    if (!o.record.empty()) {
        std::filesystem::path folder = std::filesystem::path(o.record).parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            std::fprintf(stderr, "brunvale: --record %s: the folder %s does not exist\n", o.record.c_str(),
                         folder.string().c_str());
            return kExitBadInput;
        }
    }
    std::string error;
    auto window = gfx::Window::create(o.width, o.height, o.fullscreen, true, &error);
    if (!window) {
        std::fprintf(stderr,
                     "brunvale: cannot open a window (%s).\n"
                     "  Is a display available? Try DISPLAY=:0, run under xvfb-run, or use --headless.\n",
                     error.c_str());
        return kExitFailure;
    }
    auto renderer = gfx::Renderer::create(*window, {}, &error);
    if (!renderer) {
        std::fprintf(stderr, "brunvale: cannot start the renderer: %s\n", error.c_str());
        return kExitFailure;
    }
    window->setTitle("Brunvale");
    // A player who never chose gets the smoothing this machine can afford: on a software
    // rasteriser with two cores or fewer the edge filter costs a quarter of the frame rate.
    if (!e.store().hasKey(keys::kSmoothing) && !renderer->smoothingFits()) {
        e.store().setInt(keys::kSmoothing, 0);
        log::info("smoothing off: software GL on " + std::to_string(renderer->rasterThreads()) + " threads");
    }
    installRenderer(e, *window, *renderer);
    struct Uninstall {
        Engine& e;
        ~Uninstall() {
            uninstallRenderer(e);
            e.setScene(nullptr);  // the scene goes before the renderer and the window
        }
    } uninstall{e};
    gfx::WindowEvents events(*window, e);
    const std::string scene = o.scene.empty() ? kFirstScene : o.scene;
    // A recorded run takes frames of exactly --frame-time, paced to that rate, as its replay will.
    std::unique_ptr<Recorder> recorder;
    if (!o.record.empty()) recorder = std::make_unique<Recorder>(e, o, scene);
    e.loadScene(scene);

    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    while (!e.quitRequested()) {
        auto frameStart = Clock::now();
        events.poll();
        float dt = std::chrono::duration<float>(frameStart - last).count();
        last = frameStart;
        renderer->setSmoothing(progression::smoothing(e.store()));
        e.frame(recorder ? o.frameTime : std::clamp(dt, 0.0f, 0.25f));
        window->swap();
        if (e.time().frameCount == 1) log::info("window: first frame shown");
        // While recording, every frame is the recorded frame time long.
        const double least = recorder ? double(o.frameTime)
                                      : minFrameSeconds(e.time().targetFrameRate, events.minimised(), window->refreshRate());
        auto next = frameStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(least));
        if (next > Clock::now()) std::this_thread::sleep_until(next);
    }
    if (recorder) {
        std::string error;
        if (!recorder->finish(error)) {
            std::fprintf(stderr, "brunvale: --record %s: %s\n", o.record.c_str(), error.c_str());
            return kExitFailure;
        }
        std::printf("recorded %llu frames to %s\n", static_cast<unsigned long long>(e.time().frameCount), o.record.c_str());
    }
    return kExitOk;
}

}  // namespace bv::app
