#include "frontend/hud_text.h"

#include <cstdio>
#include <cstring>

#include "platform/core/engine.h"
#include "platform/core/ui.h"

namespace bv {

void HudText::describe(TypeBuilder<HudText>& t) { t.field("hudText", &HudText::hudText).op("HUD", &HudText::HUD); }

GameObject* HudText::showLabel(int damage) {
    if (!hudText) return nullptr;
    GameObject* label = scene().instantiate(*hudText, object());
    // The pattern is usually kept switched off in the scene so that it never runs itself.
    label->setActive(true);
    Text* text = label->getComponent<Text>();
    if (!text) text = label->getComponentInChildren<Text>(true);
    if (text) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "+%d", damage);
        text->text.assign(buf, std::strlen(buf));
    }
    return label;
}

void SmallLevelText::describe(TypeBuilder<SmallLevelText>& t) {
    t.field("speed", &SmallLevelText::speed).field("timer", &SmallLevelText::timer).field("time", &SmallLevelText::time);
}

void SmallLevelText::update() {
    float dt = gameTime().deltaTime;
    gameObject().translate(Vec3::up() * (speed * dt), Space::Self);
    timer += dt;
    if (Text* text = gameObject().getComponent<Text>()) {
        // Nothing is drawn once the size reaches 0; it never goes below.
        if (text->fontSize > 0) text->fontSize -= 1;
        text->color = Color{1, 0, 0, 1 - timer};
    }
    // Only the first request counts, so one is enough.
    if (!destroyRequested_) {
        destroyRequested_ = true;
        scene().destroy(object(), time);
    }
}

}  // namespace bv
