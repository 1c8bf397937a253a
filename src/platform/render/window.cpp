/*
 * Owns the SDL window and its GL context behind the Impl pointer, so SDL types stay out of the
 * header. Creation is staged: video subsystem, GL attributes, window, context, version check, then
 * vsync and the first size reading. A failure at a later stage drops the half-built Window, whose
 * destructor undoes what exists. The width and height that callers read are a cached copy that
 * refreshSize() renews.
 */
#include "platform/render/window.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

namespace bv::gfx {

struct Window::Impl {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    int width = 0, height = 0;
    bool fullscreen = false;
};

Window::Window() : impl_(std::make_unique<Impl>()) {}

// Tolerates a partly built Window, since create() may give up before either handle exists. The
// context goes before the window it was made for, and the subsystem last.
Window::~Window() {
    if (impl_->context) SDL_GL_DeleteContext(impl_->context);
    if (impl_->window) SDL_DestroyWindow(impl_->window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::unique_ptr<Window> Window::create(int width, int height, bool fullscreen, bool visible, std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + SDL_GetError();
        return std::unique_ptr<Window>();
    };
    // No Window exists yet, so a failed init is not followed by a matching quit.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error) *error = std::string("SDL video init failed: ") + SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<Window> w(new Window());  // from here on the destructor balances the init
    // SDL reads these attributes while creating the window and context, so they must be set before
    // both calls.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The renderer draws into its own (multisampled) framebuffer and copies the result here,
    // so the window needs neither depth nor samples.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    flags |= visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    w->impl_->window = SDL_CreateWindow("Brunvale", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (!w->impl_->window) return fail("cannot create window");
    w->impl_->context = SDL_GL_CreateContext(w->impl_->window);
    if (!w->impl_->context) return fail("cannot create an OpenGL 3.3 core context");
    // Epoxy reports major times ten plus minor, so 33 is 3.3. It queries the current context,
    // which the creation call above has just made current.
    if (epoxy_gl_version() < 33) {
        if (error) *error = "OpenGL 3.3 is not available";
        return nullptr;
    }
    w->impl_->fullscreen = fullscreen;
    w->setVsync(true);
    w->refreshSize();
    return w;
}

int Window::width() const { return impl_->width; }
int Window::height() const { return impl_->height; }

bool Window::refreshSize() {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(impl_->window, &w, &h);
    // Falls back to the size in window points when no usable drawable size is reported.
    if (w <= 0 || h <= 0) SDL_GetWindowSize(impl_->window, &w, &h);
    bool changed = w != impl_->width || h != impl_->height;
    impl_->width = w;
    impl_->height = h;
    return changed;
}

void Window::setSize(int width, int height) {
    SDL_SetWindowSize(impl_->window, width, height);
    refreshSize();
}

bool Window::setFullscreen(bool on) {
    // The cached flag changes only on success, so isFullscreen() still tells the truth after a
    // refused switch.
    if (SDL_SetWindowFullscreen(impl_->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return false;
    impl_->fullscreen = on;
    refreshSize();
    return true;
}

bool Window::isFullscreen() const { return impl_->fullscreen; }

bool Window::setVsync(bool on) {
    // An interval of -1 asks for adaptive vsync, which SDL refuses where the driver lacks it.
    if (!on) return SDL_GL_SetSwapInterval(0) == 0;
    // Adaptive vsync first; plain vsync where tearing control is missing.
    return SDL_GL_SetSwapInterval(-1) == 0 || SDL_GL_SetSwapInterval(1) == 0;
}

int Window::refreshRate() const {
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(impl_->window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
    return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

void Window::setTitle(const char* utf8) { SDL_SetWindowTitle(impl_->window, utf8); }

void Window::swap() { SDL_GL_SwapWindow(impl_->window); }

NativeWindow* Window::native() const { return reinterpret_cast<NativeWindow*>(impl_->window); }

}  // namespace bv::gfx
