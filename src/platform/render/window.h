#pragma once
// The game window and its OpenGL 3.3 core context.
// Runs without a display under SDL_VIDEODRIVER=offscreen and in a real window under X (or Xvfb).
// This layer polls no events: WindowEvents (window_events.h) owns the event queue, and the
// renderer re-reads the drawable size at the start of every frame, so a resize needs no call
// here.
#include <memory>
#include <string>

namespace bv::gfx {

// The platform window behind a Window; only platform code that already speaks SDL
// (see window_sdl.h) looks inside.
struct NativeWindow;

class Window {
public:
    // Opens a resizable window of `width` x `height` pixels with vsync on, and makes its GL
    // context current. Returns null (and the reason in `error`) when no GL 3.3 core context
    // can be had.
    static std::unique_ptr<Window> create(int width, int height, bool fullscreen, bool visible,
                                          std::string* error = nullptr);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Size of the drawable area in pixels, as of the last refreshSize().
    int width() const;
    int height() const;
    // Re-reads the drawable size; true when it changed.
    bool refreshSize();
    void setSize(int width, int height);

    // Fullscreen at the desktop's resolution, or back to the windowed size.
    bool setFullscreen(bool on);
    bool isFullscreen() const;
    bool setVsync(bool on);
    // Refresh rate of the display the window is on, frames per second; 0 when unknown.
    int refreshRate() const;
    void setTitle(const char* utf8);
    // Shows the frame the renderer last presented.
    void swap();

    NativeWindow* native() const;

private:
    Window();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace bv::gfx
