#pragma once
// The frame-rate label, measured on real time so it goes on while the world is frozen. It
// also fixes the game's target frame rate.
#include <string>

#include "platform/core/reflect.h"
#include "platform/core/ui.h"

namespace bv {

class FPSShow : public Component {
    BV_COMPONENT(FPSShow)
    static void describe(TypeBuilder<FPSShow>& t);

    static constexpr int kTargetFrameRate = 100;  // frames per second

    float m_LastUpdateShowTime = 0;      // real seconds since start-up
    float m_UpdateShowDeltaTime = 0.01f;  // seconds between two measurements, at least
    int m_FrameUpdate = 0;
    float m_FPS = 0;

    // Where the label goes: left edge at half the screen width, at the top, 100 x 100 pixels.
    static Rect labelRect();
    // "FPS: " and the last measured rate.
    std::string labelText() const;

    void onLoad() override;
    void onStart() override;
    void update() override;
    void onInterface(InterfacePass& pass) override;
};

}  // namespace bv
