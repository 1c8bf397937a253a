#pragma once
// For code that already uses SDL (the window's events, benchmarks): the SDL window behind a
// Window.
#include <SDL2/SDL.h>

#include "platform/render/window.h"

namespace bv::gfx {

inline SDL_Window* sdlWindow(const Window& w) { return reinterpret_cast<SDL_Window*>(w.native()); }

}  // namespace bv::gfx
