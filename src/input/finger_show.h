#pragma once
// The sweeping finger that invites the first steering drag. While the match waits for it, the
// hint sweeps left and right and holds game time frozen; once the match leaves WaitPlay the
// hint hides itself and lets time run.
#include "platform/core/reflect.h"

namespace bv {

// What the hint follows: the scene's match rules, which wait for the player's first input.
// In a scene without them, or in a training scene, the hint does nothing.
class FirstInputGate {
public:
    virtual ~FirstInputGate() = default;
    virtual bool holdsForFirstInput() const = 0;  // false in training scenes
    virtual bool waitingForFirstInput() const = 0;
};

// On a screen-space image. Positions are screen pixels (origin lower left); with a UIRect on
// the object its pivot point is the hint's position, otherwise the object's local x.
class FingerShow : public Component {
    BV_COMPONENT(FingerShow)
    static void describe(TypeBuilder<FingerShow>& t);

    float rightposition = 0;  // pixels, set at start: x + 0.2 × screen width
    float leftposition = 0;   // pixels, set at start: x − 0.2 × screen width
    float addNum = 3;         // signed pixels per frame, set at start to screen width / 100

    // The hint's horizontal position in screen pixels.
    float hintX() const;
    void moveHint(float dx);

    void onLoad() override;
    void onStart() override;
    void update() override;

private:
    const FirstInputGate* gate_ = nullptr;
};

}  // namespace bv
