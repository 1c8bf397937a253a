/*
 * Translates SDL events into the engine's input events. poll() drains the queue through handle(),
 * which queues keys, pointer, touches and focus on the engine's Input; quitting, the F11 switch
 * and resizes also act at once. Stick and d-pad steering is read as state after the drain, and
 * queued only on change. Positions are converted to drawable pixels with y up, so they rely on the
 * window's cached size, which resized() keeps current. Finger slots and open controllers persist
 * between polls.
 */
#include "platform/render/window_events.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "platform/core/engine.h"
#include "platform/render/window.h"
#include "platform/render/window_sdl.h"

namespace bv::gfx {
namespace {

// Scancodes name physical key positions, so W A S D stay in the same place on other keyboard
// layouts. Key::None marks a key the game does not take.
Key keyFromScancode(SDL_Scancode s) {
    switch (s) {
    case SDL_SCANCODE_LEFT: return Key::Left;
    case SDL_SCANCODE_RIGHT: return Key::Right;
    case SDL_SCANCODE_UP: return Key::Up;
    case SDL_SCANCODE_DOWN: return Key::Down;
    case SDL_SCANCODE_A: return Key::A;
    case SDL_SCANCODE_D: return Key::D;
    case SDL_SCANCODE_W: return Key::W;
    case SDL_SCANCODE_S: return Key::S;
    case SDL_SCANCODE_SPACE: return Key::Space;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return Key::Return;
    case SDL_SCANCODE_ESCAPE:
    case SDL_SCANCODE_AC_BACK: return Key::Escape;
    case SDL_SCANCODE_BACKSPACE: return Key::Backspace;
    case SDL_SCANCODE_F11: return Key::F11;
    case SDL_SCANCODE_F12: return Key::F12;
    case SDL_SCANCODE_F: return Key::F;
    case SDL_SCANCODE_P: return Key::P;
    case SDL_SCANCODE_R: return Key::R;
    case SDL_SCANCODE_TAB: return Key::Tab;
    case SDL_SCANCODE_PAUSE: return Key::Pause;
    default: return Key::None;
    }
}

Key keyFromButton(Uint8 b) {
    switch (b) {
    case SDL_CONTROLLER_BUTTON_A: return Key::Space;
    // Back quits the game; B, which players press freely, is not the same button.
    case SDL_CONTROLLER_BUTTON_BACK: return Key::Escape;
    case SDL_CONTROLLER_BUTTON_START: return Key::Pause;
    default: return Key::None;
    }
}

// Rescales what lies beyond the dead zone so the output starts at 0 rather than jumping to 0.15. A
// reading of 0.575 gives (0.575 - 0.15) / 0.85 = 0.5. The clamp catches -32768, which divides to
// slightly beyond -1.
float stickAxis(SDL_GameController* c, SDL_GameControllerAxis a) {
    float v = float(SDL_GameControllerGetAxis(c, a)) / 32767.0f;
    constexpr float dead = 0.15f;  // of full throw
    if (std::fabs(v) < dead) return 0;
    return std::clamp((std::fabs(v) - dead) / (1 - dead), 0.0f, 1.0f) * (v < 0 ? -1.0f : 1.0f);
}

}  // namespace

WindowEvents::WindowEvents(Window& w, Engine& e) : window_(w), engine_(e) {
    // Stops SDL from making mouse events out of touches; otherwise one finger would arrive both as
    // a touch and as the pointer.
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    // Failure here is not fatal: the window works without controllers, and the flag keeps the
    // destructor from quitting a subsystem that never started.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) controllersOn_ = true;
    fingers_.fill(0);
}

WindowEvents::~WindowEvents() {
    // Controllers must be closed while their subsystem is still running.
    for (auto*& c : controllers_)
        if (c) SDL_GameControllerClose(static_cast<SDL_GameController*>(c));
    if (controllersOn_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// Scales to pixels and flips y. With a 1280 x 720 window on a 2560 x 1440 drawable, (100, 50)
// becomes (200, 1340). A window size of zero leaves the scale at 1 instead of dividing by it.
Vec2 WindowEvents::fromWindow(int x, int y) const {
    // Mouse positions come in window points; the screen is the drawable, in pixels.
    int ww = 0, wh = 0;
    SDL_GetWindowSize(sdlWindow(window_), &ww, &wh);
    float sx = ww > 0 ? float(window_.width()) / float(ww) : 1.0f;
    float sy = wh > 0 ? float(window_.height()) / float(wh) : 1.0f;
    return {float(x) * sx, float(window_.height()) - float(y) * sy};
}

// Maps SDL's finger id to a small stable slot number. used_ decides whether a slot is taken,
// because the id left in a free slot is stale. A new finger takes the lowest free slot; with all
// ten taken the result is -1 and the caller drops the touch.
int WindowEvents::fingerSlot(long long id, bool create) {
    for (int i = 0; i < kFingers; ++i)
        if (used_[std::size_t(i)] && fingers_[std::size_t(i)] == id) return i;
    if (!create) return -1;
    for (int i = 0; i < kFingers; ++i) {
        if (!used_[std::size_t(i)]) {
            used_[std::size_t(i)] = true;
            fingers_[std::size_t(i)] = id;
            return i;
        }
    }
    return -1;
}

// The cached size must be refreshed first, as both the device and the queued event are filled from
// it.
void WindowEvents::resized() {
    window_.refreshSize();
    // The renderer needs the size at once; the game takes it with the next frame's input.
    Device& d = engine_.device();
    d.screenWidth = window_.width();
    d.screenHeight = window_.height();
    InputScript::Event e;
    e.kind = InputScript::Event::ScreenEv;
    e.pos = {float(window_.width()), float(window_.height())};
    engine_.input().queue(e);
}

void WindowEvents::focus(bool on) {
    InputScript::Event e;
    e.kind = InputScript::Event::FocusEv;
    e.down = on;
    engine_.input().queue(e);
}

void WindowEvents::handle(const SDL_Event& ev) {
    Input& in = engine_.input();
    InputScript::Event e;
    switch (ev.type) {
    case SDL_QUIT: engine_.requestQuit(); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        // Auto-repeat is dropped, so a held key gives one press and one release.
        if (ev.key.repeat) break;
        bool down = ev.type == SDL_KEYDOWN;
        Key k = keyFromScancode(ev.key.keysym.scancode);
        // Resizes at once instead of waiting for SDL's own size event. The key is still queued
        // below, so the game sees F11 as well.
        if (k == Key::F11 && down) {
            window_.setFullscreen(!window_.isFullscreen());
            resized();
        }
        if (k == Key::None) break;
        e.kind = InputScript::Event::KeyEv;
        e.key = k;
        e.down = down;
        in.queue(e);
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (ev.button.which == SDL_TOUCH_MOUSEID || ev.button.button != SDL_BUTTON_LEFT) break;
        e.kind = InputScript::Event::PointerEv;
        // Pointer states are 0 for press, 1 for move and 2 for release. Moves are queued whether
        // or not a button is held.
        e.pointerState = ev.type == SDL_MOUSEBUTTONDOWN ? 0 : 2;
        e.pos = fromWindow(ev.button.x, ev.button.y);
        in.queue(e);
        break;
    case SDL_MOUSEMOTION:
        if (ev.motion.which == SDL_TOUCH_MOUSEID) break;
        e.kind = InputScript::Event::PointerEv;
        e.pointerState = 1;
        e.pos = fromWindow(ev.motion.x, ev.motion.y);
        in.queue(e);
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
        bool up = ev.type == SDL_FINGERUP;
        // Only a landing finger may claim a slot. Moves and lifts of a finger that got none come
        // back as -1 and are ignored.
        int slot = fingerSlot(static_cast<long long>(ev.tfinger.fingerId), ev.type == SDL_FINGERDOWN);
        if (slot < 0) break;
        // Normalised to the window, y down.
        e.kind = InputScript::Event::TouchEv;
        e.finger = slot;
        e.phase = up ? TouchPhase::Ended : ev.type == SDL_FINGERDOWN ? TouchPhase::Began : TouchPhase::Moved;
        // A touch at y 0.25 on a 720 pixel high drawable lands at 540, measured from the bottom.
        e.pos = {ev.tfinger.x * float(window_.width()), (1.0f - ev.tfinger.y) * float(window_.height())};
        in.queue(e);
        // Freed only after the Ended event carries the slot number; the next finger to land may
        // then reuse it.
        if (up) used_[std::size_t(slot)] = false;
        break;
    }
    case SDL_CONTROLLERDEVICEADDED:
        for (auto*& c : controllers_) {
            if (!c) {
                // For an added device SDL passes a device index, but for a removed one an instance
                // id, which is why removal compares joystick instance ids. A failed open leaves
                // the slot null and free, and a fifth controller finds no slot.
                c = SDL_GameControllerOpen(ev.cdevice.which);
                break;
            }
        }
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        for (auto*& c : controllers_) {
            auto* gc = static_cast<SDL_GameController*>(c);
            if (gc && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc)) == ev.cdevice.which) {
                SDL_GameControllerClose(gc);
                c = nullptr;
            }
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        e.kind = InputScript::Event::KeyEv;
        e.key = keyFromButton(ev.cbutton.button);
        e.down = ev.type == SDL_CONTROLLERBUTTONDOWN;
        if (e.key != Key::None) in.queue(e);
        break;
    case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || ev.window.event == SDL_WINDOWEVENT_RESIZED)
            resized();
        else if (ev.window.event == SDL_WINDOWEVENT_MINIMIZED || ev.window.event == SDL_WINDOWEVENT_HIDDEN) {
            minimised_ = true;
            focus(false);
        } else if (ev.window.event == SDL_WINDOWEVENT_RESTORED || ev.window.event == SDL_WINDOWEVENT_SHOWN) {
            // SDL also sends a shown event for a window that was never minimised, so focus is
            // given back only after a minimise or hide.
            if (minimised_) focus(true);
            minimised_ = false;
        } else if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            focus(false);
        } else if (ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            focus(true);
        }
        break;
    default: break;
    }
}

void WindowEvents::poll() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) handle(ev);
    // The first controller with a stick or d-pad off centre steers.
    Vec2 stick;
    for (void* c : controllers_) {
        auto* gc = static_cast<SDL_GameController*>(c);
        if (!gc) continue;
        // SDL's stick y points down, so it is negated to make up positive. The d-pad then
        // overrides the stick per axis; with opposite directions held, right and down win because
        // they are tested last.
        Vec2 v{stickAxis(gc, SDL_CONTROLLER_AXIS_LEFTX), -stickAxis(gc, SDL_CONTROLLER_AXIS_LEFTY)};
        if (SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) v.x = -1;
        if (SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) v.x = 1;
        if (SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_UP)) v.y = 1;
        if (SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) v.y = -1;
        if (v.sqrLength() > 0) {
            stick = v;
            break;
        }
    }
    // Centring or unplugging the steering controller leaves stick at zero, which differs from the
    // last queued value and so is sent once to stop the steering.
    if (!(stick == stick_)) {
        stick_ = stick;
        InputScript::Event e;
        e.kind = InputScript::Event::StickEv;
        e.pos = stick;
        engine_.input().queue(e);
    }
}

}  // namespace bv::gfx
