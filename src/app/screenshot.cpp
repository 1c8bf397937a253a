// Screenshot mode: N frames of a scene at a fixed frame time in a hidden window, then the
// last frame as a PNG. Works without a display under SDL_VIDEODRIVER=offscreen.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/app.h"
#include "platform/core/engine.h"
#include "platform/render/render_system.h"
#include "platform/render/renderer.h"
#include "platform/render/window.h"
#include "progression/standing.h"
#include "platform/render/window_events.h"

namespace bv::app {

int runScreenshot(Engine& e, const Options& o) {
    namespace fs = std::filesystem;
    if (o.screenshot.empty()) {
        std::fprintf(stderr, "brunvale: --screenshot needs a file name\n");
        return kExitBadInput;
    }
    fs::path out(o.screenshot);
    fs::path folder = out.parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        std::fprintf(stderr, "brunvale: --screenshot %s: the folder %s does not exist\n", o.screenshot.c_str(),
                     folder.string().c_str());
        return kExitBadInput;
    }
    if (fs::is_directory(out, ec)) {
        std::fprintf(stderr, "brunvale: --screenshot %s: is a folder, not a file name\n", o.screenshot.c_str());
        return kExitBadInput;
    }

    std::string error;
    auto window = gfx::Window::create(o.width, o.height, false, false, &error);
    if (!window) {
        std::fprintf(stderr,
                     "brunvale: cannot open a window for the screenshot (%s).\n"
                     "  Without a display, set SDL_VIDEODRIVER=offscreen or run under xvfb-run.\n",
                     error.c_str());
        return kExitFailure;
    }
    window->setVsync(false);
    auto renderer = gfx::Renderer::create(*window, {}, &error);
    if (!renderer) {
        std::fprintf(stderr, "brunvale: cannot start the renderer: %s\n", error.c_str());
        return kExitFailure;
    }
    installRenderer(e, *window, *renderer);
    struct Uninstall {
        Engine& e;
        ~Uninstall() {
            uninstallRenderer(e);
            e.setScene(nullptr);
        }
    } uninstall{e};
    gfx::WindowEvents events(*window, e);
    e.loadScene(o.scene.empty() ? kFirstScene : o.scene);

    // Fixed frames of 1/60 s unless --frame-time says otherwise; the input script drives play.
    std::uint64_t frames = o.frames.value_or(
        o.seconds ? std::uint64_t(std::max(1.0, *o.seconds / double(o.frameTime) + 0.5)) : 60);
    if (frames == 0) frames = 1;
    // The last frame is saved before its swap, while the window's back buffer still holds it.
    for (std::uint64_t i = 0; i < frames && !e.quitRequested(); ++i) {
        if (i > 0) window->swap();
        events.poll();
        renderer->setSmoothing(progression::smoothing(e.store()));
        e.frame(o.frameTime);
    }
    if (!renderer->screenshot(o.screenshot)) {
        std::fprintf(stderr, "brunvale: could not write %s\n", o.screenshot.c_str());
        return kExitFailure;
    }
    std::printf("%s: %d x %d after %llu frames of %s\n", o.screenshot.c_str(), renderer->width(), renderer->height(),
                static_cast<unsigned long long>(e.time().frameCount), e.activeSceneName().c_str());
    return kExitOk;
}

}  // namespace bv::app
