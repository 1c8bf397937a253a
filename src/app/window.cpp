// Window mode: the game in a window, fed by the keyboard, the mouse, touch screens and game
// controllers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/frame_pace.h"
#include "platform/core/engine.h"
#include "platform/render/render_system.h"
#include "platform/render/renderer.h"
#include "platform/render/window.h"
#include "platform/render/window_events.h"

namespace bv::app {

int runWindow(Engine& e, const Options& o) {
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
    installRenderer(e, *window, *renderer);
    struct Uninstall {
        Engine& e;
        ~Uninstall() {
            uninstallRenderer(e);
            e.setScene(nullptr);  // the scene goes before the renderer and the window
        }
    } uninstall{e};
    gfx::WindowEvents events(*window, e);
    e.loadScene(o.scene.empty() ? kFirstScene : o.scene);

    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    while (!e.quitRequested()) {
        auto frameStart = Clock::now();
        events.poll();
        float dt = std::chrono::duration<float>(frameStart - last).count();
        last = frameStart;
        e.frame(std::clamp(dt, 0.0f, 0.25f));
        window->swap();
        const double least = minFrameSeconds(e.time().targetFrameRate, events.minimised(), window->refreshRate());
        auto next = frameStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(least));
        if (next > Clock::now()) std::this_thread::sleep_until(next);
    }
    return kExitOk;
}

}  // namespace bv::app
