/*
 * Builds one shared window and renderer on the first call to stage(), then lends their GL context
 * to a caller for as long as a Use lives. A Use has to be alive around drawing and present(),
 * because stage() hands the previous context back.
 */
#include "bench_stage.h"

#include <cstdint>
#include <cstdlib>

#include "platform/render/window_sdl.h"

namespace bv::bench {

Stage::Use::Use(Stage& s) : window(SDL_GL_GetCurrentWindow()), context(SDL_GL_GetCurrentContext()) {
    if (s.window) SDL_GL_MakeCurrent(gfx::sdlWindow(*s.window), s.context);
}

Stage::Use::~Use() {
    if (window && context) SDL_GL_MakeCurrent(window, context);
}

void Stage::present() {
    window->swap();
    std::uint8_t px[4];
    renderer->readPixels(0, 0, 1, 1, px);
}

Stage& stage() {
    static Stage s = [] {
        Stage s;
        SDL_Window* before = SDL_GL_GetCurrentWindow();
        SDL_GLContext beforeContext = SDL_GL_GetCurrentContext();
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        s.window = gfx::Window::create(1280, 720, false, false, &s.error);
        if (s.window) {
            s.context = SDL_GL_GetCurrentContext();
            s.window->setVsync(false);
            s.renderer = gfx::Renderer::create(*s.window, {}, &s.error);
        }
        // Creating the window changes the current context, so a caller's own is restored.
        if (before && beforeContext) SDL_GL_MakeCurrent(before, beforeContext);
        return s;
    }();
    return s;
}

}  // namespace bv::bench
