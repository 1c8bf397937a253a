#include "frontend/fps_show.h"

#include "lang/text_format.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace bv {

void FPSShow::describe(TypeBuilder<FPSShow>& t) {
    t.field("m_UpdateShowDeltaTime", &FPSShow::m_UpdateShowDeltaTime);
}

Rect FPSShow::labelRect() {
    const Device& d = engine().device();
    // The label's top edge is at the top of the screen; rects count y from the bottom.
    return Rect{float(d.screenWidth / 2), float(d.screenHeight - 100), 100, 100};
}

std::string FPSShow::labelText() const { return "FPS: " + formatNumber(m_FPS); }

void FPSShow::onLoad() { gameTime().targetFrameRate = kTargetFrameRate; }

void FPSShow::onStart() { m_LastUpdateShowTime = float(gameTime().realtimeSinceStartup); }

void FPSShow::update() {
    ++m_FrameUpdate;
    const float now = float(gameTime().realtimeSinceStartup);
    if (now - m_LastUpdateShowTime >= m_UpdateShowDeltaTime) {
        m_FPS = float(m_FrameUpdate) / (now - m_LastUpdateShowTime);
        m_FrameUpdate = 0;
        m_LastUpdateShowTime = now;
    }
}

void FPSShow::onInterface(InterfacePass& pass) {
    const std::string text = labelText();
    pass.label(labelRect(), text, 24, Color{1, 1, 1, 1});
    log::info(text);
}

}  // namespace bv
