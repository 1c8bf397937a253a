#pragma once
// One-finger steering of the player's kart, and two swipe probes that log swipe directions.
//
// Screen positions are pixels from the lower-left corner; the screen size is read from the
// device at every test, so a window resize applies at once.
#include "input/input_source.h"

namespace bv::kart {

// The steering finger is the first touch that begins in the middle 80 % of the screen (or the
// pointer pressed there, on devices without touches). It steers fully left or right of an
// anchor that trails 80 pixels behind it; lifting it makes the source inactive.
class PlayerTouchInput : public BaseInput {
    BV_COMPONENT(PlayerTouchInput)
    static void describe(TypeBuilder<PlayerTouchInput>& t);

    static constexpr float kTrailDistance = 80.0f;  // pixels from finger to anchor
    static constexpr float kTrailStep = 0.1f;       // pixels per trailing step

    Vec2 mouseStartPosition;  // the anchor, pixels
    int controlFinger = -1;   // finger id of the steering finger; -1: none (also while the pointer steers)
    bool ifTouching = false;  // a finger or the pointer steers
    float h_ = 0;             // steering: -1, 0 or +1
    float v_ = 0;             // second component: -1, 0 or +1

    float h() const { return h_; }
    void h(float x) { h_ = x; }
    float v() const { return v_; }
    void v(float y) { v_ = y; }

    InputVector GenerateInput() const override { return {h_, v_}; }

    // Inside 10 %..90 % of the screen on both axes, bounds included.
    static bool ifInTouchArea(float x, float y);
    void touchEvent();
    void mouseMove();
    void control(float touchX, float touchY);
    void cancelControl();
    bool controlFingerGone() const;

    void update() override;
};

// Shared by the two swipe probes: a pointer press in the steering area, released more than
// slidingDistance pixels away, logs "up", "down", "left" or "right".
class SwipeProbe : public Component {
public:
    Vec2 mouseStartPosition;     // pixels
    float slidingDistance = 80;  // pixels
    bool ifTouching = false;
    void update() override;

protected:
    template <class T> static void describeProbe(TypeBuilder<T>& t) {
        t.field("mouseStartPosition", &T::mouseStartPosition)
            .field("slidingDistance", &T::slidingDistance)
            .field("ifTouching", &T::ifTouching);
    }
};

class LeftRightTouchInput : public SwipeProbe {
    BV_COMPONENT(LeftRightTouchInput)
    static void describe(TypeBuilder<LeftRightTouchInput>& t) { describeProbe(t); }
};

class RunTouchInput : public SwipeProbe {
    BV_COMPONENT(RunTouchInput)
    static void describe(TypeBuilder<RunTouchInput>& t) { describeProbe(t); }
};

}  // namespace bv::kart
