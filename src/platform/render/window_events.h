#pragma once
// The window's events into the engine: keys, the pointer, touches, game controllers, screen
// size, minimise (or hiding) and focus go to its Input as events for the next frame (Input::queue), the
// way an input script's events arrive, so a recorded run replays the same; resizes reach the
// window and the device size at once, quit the engine. The one owner of SDL's event queue.
//
//   auto window = gfx::Window::create(1280, 720, false, true);
//   gfx::WindowEvents events(*window, engine);
//   while (!engine.quitRequested()) { events.poll(); engine.frame(dt); window->swap(); }
//
// Keys: arrows, W A S D, Space, Return and keypad Enter, Escape and Android's Back, Backspace,
// F, P, R, Tab, Pause, F11 (also switches fullscreen), F12. Controllers (up to four): A is
// Space, Back is Escape, Start is Pause, B presses nothing; the left stick (15 % dead zone) and
// the d-pad of the first one off centre steer. Touches take finger ids 0..9 in order of landing.
#include <array>

#include "platform/core/math.h"

union SDL_Event;

namespace bv {
class Engine;
}

namespace bv::gfx {

class Window;

class WindowEvents {
public:
    WindowEvents(Window& w, Engine& e);
    ~WindowEvents();
    WindowEvents(const WindowEvents&) = delete;
    WindowEvents& operator=(const WindowEvents&) = delete;

    // Drains the queue, then sets the input stick from the controllers when it moved.
    void poll();
    bool minimised() const { return minimised_; }

private:
    static constexpr int kFingers = 10;
    void handle(const SDL_Event& ev);
    Vec2 fromWindow(int x, int y) const;
    int fingerSlot(long long id, bool create);
    void resized();
    void focus(bool on);

    Window& window_;
    Engine& engine_;
    std::array<long long, kFingers> fingers_{};
    std::array<bool, kFingers> used_{};
    std::array<void*, 4> controllers_{};
    bool controllersOn_ = false;
    bool minimised_ = false;
    Vec2 stick_;  // as last queued
};

}  // namespace bv::gfx
