#pragma once
// The short-lived "+n" labels that rise above a kart when its ram weapon gains levels.
#include "platform/core/reflect.h"

namespace bv {

// On a kart: copies its label pattern for each HUD call.
class HudText : public Component {
    BV_COMPONENT(HudText)
    static void describe(TypeBuilder<HudText>& t);

    GameObject* hudText = nullptr;  // pattern of the floating label: a Text and a SmallLevelText

    // Shows a label reading "+" and `damage` under this object. Returns the label (tests).
    GameObject* showLabel(int damage);
    void HUD(int damage) { showLabel(damage); }
};

// On a floating label: rises along its own up, shrinks its font by 1 per frame, turns red
// and fades, and is gone `time` seconds after its first frame.
class SmallLevelText : public Component {
    BV_COMPONENT(SmallLevelText)
    static void describe(TypeBuilder<SmallLevelText>& t);

    float speed = 1.5f;  // units per second of game time
    float timer = 0;     // seconds of game time since the label appeared
    float time = 0.8f;   // lifetime, seconds of game time

    void update() override;

private:
    bool destroyRequested_ = false;
};

}  // namespace bv
