#pragma once
// SDL events into the engine's input service and device size (window and screenshot modes).
#include <array>

#include <SDL2/SDL_events.h>

#include "platform/core/math.h"

namespace bv {
class Engine;
namespace gfx {
class Window;
}
}  // namespace bv

namespace bv::app {

class SdlInput {
public:
    SdlInput(gfx::Window& w, Engine& e);
    ~SdlInput();
    SdlInput(const SdlInput&) = delete;
    SdlInput& operator=(const SdlInput&) = delete;

    // Drains the SDL queue: keys, pointer, touches (finger ids 0..9, in order of landing),
    // controllers (left stick and d-pad to the input stick), resizes and quit.
    void poll();
    void handle(const SDL_Event& ev);
    bool minimised() const { return minimised_; }

private:
    static constexpr int kFingers = 10;
    Vec2 fromWindow(int x, int y) const;
    int fingerSlot(long long id, bool create);
    void resized();

    gfx::Window& window_;
    Engine& engine_;
    std::array<long long, kFingers> fingers_{};
    std::array<bool, kFingers> used_{};
    std::array<void*, 4> controllers_{};
    bool controllersOn_ = false;
    bool minimised_ = false;
};

}  // namespace bv::app
