/*
 * Turns one finger or a held pointer into full left or right steering, and separately logs swipe
 * directions. Each update takes touches first and the pointer only when there are none. Both lead
 * to control, which trails an anchor behind the finger and stores the signs of the offset; the
 * kart reads those stored values until the next update. Releases go through cancelControl, which
 * frees the finger and zeroes the output.
 */
#include "input/touch_input.h"

#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace bv::kart {

void PlayerTouchInput::describe(TypeBuilder<PlayerTouchInput>& t) {
    t.field("mouseStartPosition", &PlayerTouchInput::mouseStartPosition)
        .field("contralFinger", &PlayerTouchInput::controlFinger)
        .field("ifTouching", &PlayerTouchInput::ifTouching)
        .field("h", &PlayerTouchInput::h_)
        .field("v", &PlayerTouchInput::v_)
        .op("cancleContral", &PlayerTouchInput::cancelControl);
}

bool PlayerTouchInput::ifInTouchArea(float x, float y) {
    const Device& d = engine().device();
    float w = float(d.screenWidth), hgt = float(d.screenHeight);
    return x >= 0.1f * w && x <= 0.9f * w && y >= 0.1f * hgt && y <= 0.9f * hgt;
}

void PlayerTouchInput::update() {
    if (engine().input().touchCount() > 0)
        touchEvent();
    else
        mouseMove();
}

void PlayerTouchInput::touchEvent() {
    const Input& in = engine().input();
    for (int i = 0; i < in.touchCount(); ++i) {
        const Touch& t = in.touch(i);
        // The first contact only sets the anchor; steering stays zero until a later update finds
        // the finger moved.
        if (t.phase == TouchPhase::Began && ifInTouchArea(t.position.x, t.position.y) && controlFinger < 0) {
            controlFinger = t.fingerId;
            ifTouching = true;
            mouseStartPosition = t.position;
        } else if (ifTouching && t.fingerId == controlFinger) {
            control(t.position.x, t.position.y);
        } else if (!ifTouching) {
            continue;
        }
        // Runs after control, so the values set from the finger's final position are wiped in the
        // same pass.
        if (ifTouching && t.phase == TouchPhase::Ended && t.fingerId == controlFinger) cancelControl();
    }
    if (ifTouching && controlFingerGone()) cancelControl();
}

void PlayerTouchInput::mouseMove() {
    const Input& in = engine().input();
    Vec2 p = in.mousePosition();
    // A steering finger that was cancelled while it was the only touch leaves an empty list;
    // without this it would keep steering until the next touch.
    if (ifTouching && controlFinger >= 0) cancelControl();
    if (in.mouseButton()) {
        if (in.mouseButtonDown() && ifInTouchArea(p.x, p.y)) {
            ifTouching = true;
            mouseStartPosition = p;
        }
        // The release frame is left out, so the pointer's last position does not steer.
        if (ifTouching && !in.mouseButtonUp()) control(p.x, p.y);
    }
    if (in.mouseButtonUp() && ifTouching) cancelControl();
}

void PlayerTouchInput::control(float touchX, float touchY) {
    if (!ifTouching) return;
    Vec2 finger{touchX, touchY};
    Vec2 d = finger - mouseStartPosition;
    // A finger on its anchor gives no direction, so the previous output stands.
    if (d.x * d.x + d.y * d.y < 1e-10f) return;
    // The anchor creeps toward the finger in 0.1-pixel steps until it is within 80 pixels.
    while ((finger - mouseStartPosition).length() > kTrailDistance) {
        // A finger 100 pixels from the anchor takes about 200 steps to bring the gap down to 80.
        Vec2 next = mouseStartPosition + (finger - mouseStartPosition).normalized() * kTrailStep;
        if (next == mouseStartPosition) {
            // So far out that a 0.1-pixel step no longer changes a float: place it outright.
            mouseStartPosition = finger - (finger - mouseStartPosition).normalized() * kTrailDistance;
            break;
        }
        mouseStartPosition = next;
    }
    d = finger - mouseStartPosition;
    // With the finger at x 200 and the anchor at 120, steering stays right until the finger comes
    // back to 120. An offset of exactly zero counts as negative.
    h_ = d.x > 0 ? 1.0f : -1.0f;
    v_ = d.y > 0 ? 1.0f : -1.0f;
}

void PlayerTouchInput::cancelControl() {
    ifTouching = false;
    controlFinger = -1;
    h_ = 0;
    v_ = 0;
}

bool PlayerTouchInput::controlFingerGone() const {
    const Input& in = engine().input();
    for (int i = 0; i < in.touchCount(); ++i)
        if (in.touch(i).fingerId == controlFinger) return false;
    return true;
}

// Stays idle while touches exist, and judges a swipe only on release, from press point to release
// point.
void SwipeProbe::update() {
    const Input& in = engine().input();
    if (in.touchCount() > 0) return;
    Vec2 p = in.mousePosition();
    if (in.mouseButton() && in.mouseButtonDown() && PlayerTouchInput::ifInTouchArea(p.x, p.y)) {
        ifTouching = true;
        mouseStartPosition = p;
    }
    if (in.mouseButtonUp() && ifTouching) {
        ifTouching = false;
        Vec2 d = p - mouseStartPosition;
        float ax = std::fabs(d.x), ay = std::fabs(d.y);
        // Ties go to the vertical and the threshold is strict: with a distance of 80, an offset of
        // (30, 100) logs "up" and one of (0, 80) logs nothing.
        if (ay >= ax && ay > slidingDistance)
            log::info(d.y > 0 ? "up" : "down");
        else if (ax > ay && ax > slidingDistance)
            log::info(d.x > 0 ? "right" : "left");
    }
}

}  // namespace bv::kart
