#pragma once
// The short-lived "+n" labels that rise above a kart when its ram weapon gains levels.
#include <vector>

#include "platform/core/reflect.h"

namespace bv {

// On a kart: copies its label pattern for each HUD call.
class HudText : public Component {
    BV_COMPONENT(HudText)
    static void describe(TypeBuilder<HudText>& t);

    GameObject* hudText = nullptr;  // pattern of the floating label: a Text and a SmallLevelText
    // Labels copied in the load pass and reused, so that showing one during play allocates
    // nothing; when all are showing, the one shown longest starts again. 0: a new copy for
    // every call, destroyed at the end of its lifetime.
    int pool = 0;

    // Shows a label reading "+" and `damage` under this object. Returns the label (tests).
    GameObject* showLabel(int damage);
    void HUD(int damage) { showLabel(damage); }

    void onLoad() override;

private:
    std::vector<GameObject*> pooled_;
    std::size_t next_ = 0;  // the pooled label to take when none is free
};

// On a floating label: rises along its own up, shrinks its font by 1 per frame, turns red
// and fades, and is gone `time` seconds after its first frame.
class SmallLevelText : public Component {
    BV_COMPONENT(SmallLevelText)
    static void describe(TypeBuilder<SmallLevelText>& t);

    float speed = 1.5f;  // units per second of game time
    float timer = 0;     // seconds of game time since the label appeared
    float time = 0.8f;   // lifetime, seconds of game time
    bool reuse = false;  // switched off instead of destroyed at the end (a pooled label)

    // Starts the label's life again (a pooled label shown anew).
    void restart();
    void update() override;

private:
    bool destroyRequested_ = false;
    double firstFrame_ = 0;  // game time of the first frame
};

}  // namespace bv
