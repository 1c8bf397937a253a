#pragma once
// One offscreen 1280x720 window with its renderer, shared by the benchmarks that render whole
// scenes. Other benchmarks in the binary keep windows of their own, so a run makes this one's
// GL context current (`Stage::Use`) and gives the previous one back when it ends.
#include <SDL2/SDL.h>

#include <memory>
#include <string>

#include "platform/render/renderer.h"
#include "platform/render/window.h"

namespace bv::bench {

struct Stage {
    std::unique_ptr<gfx::Window> window;
    std::unique_ptr<gfx::Renderer> renderer;
    SDL_GLContext context = nullptr;
    std::string error;  // why there is no renderer

    // While alive: this stage's context is current; the one before comes back afterwards.
    struct Use {
        explicit Use(Stage& s);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        SDL_Window* window;
        SDL_GLContext context;
    };

    // Swaps and waits for the GPU: a one-pixel read cannot finish before the frame has.
    void present();
};

// Made on first use; runs offscreen unless SDL_VIDEODRIVER says otherwise.
Stage& stage();

}  // namespace bv::bench
