/*
 * Sweeps a hint sideways while the match waits for the first input, and stops game time meanwhile.
 * onLoad finds the gate, onStart derives limits and step from the resting position, and update
 * moves the hint until the gate stops waiting.
 */
#include "input/finger_show.h"

#include "platform/core/engine.h"
#include "platform/core/scene.h"
#include "platform/core/ui.h"

namespace bv {

void FingerShow::describe(TypeBuilder<FingerShow>& t) {
    t.field("rightposition", &FingerShow::rightposition)
        .field("leftposition", &FingerShow::leftposition)
        .field("addNum", &FingerShow::addNum);
}

float FingerShow::hintX() const {
    if (auto* r = gameObject().getComponent<UIRect>()) {
        Rect s = r->screenRect();
        return s.x + s.w * r->pivot.x;
    }
    return gameObject().localPosition().x;
}

void FingerShow::moveHint(float dx) {
    if (auto* r = gameObject().getComponent<UIRect>()) {
        const Canvas* c = gameObject().getComponentInParent<Canvas>();
        float scale = c ? c->scaleFactor() : 1.0f;
        // The rect's position is in canvas units: at scale 2, a move of 10 pixels adds 5.
        r->position.x += dx / scale;
        return;
    }
    Vec3 p = gameObject().localPosition();
    p.x += dx;
    gameObject().setLocalPosition(p);
}

void FingerShow::onLoad() { gate_ = scene().findComponent<FirstInputGate>(true); }

void FingerShow::onStart() {
    float w = float(engine().device().screenWidth);
    float x = hintX();
    rightposition = x + 0.2f * w;
    leftposition = x - 0.2f * w;
    // A screen 1000 pixels wide gives limits 200 pixels either side and a step of 10.
    addNum = 0.2f * w / 20.0f;
}

void FingerShow::update() {
    if (!gate_ || !gate_->holdsForFirstInput()) return;
    if (!gate_->waitingForFirstInput()) {
        gameObject().setActive(false);
        gameTime().timeScale = 1;
        return;
    }
    gameObject().setActive(true);
    float x = hintX();
    if (x > rightposition || x < leftposition) addNum = -addNum;
    // The step is per frame, not scaled by delta time, so the sweep continues at time scale 0.
    moveHint(addNum);
    gameTime().timeScale = 0;
}

}  // namespace bv
