#include "frontend/hud_text.h"

#include <cstdio>
#include <cstring>

#include "platform/core/engine.h"
#include "platform/core/ui.h"

namespace bv {

namespace {
Text* labelText(GameObject& label) {
    Text* text = label.getComponent<Text>();
    return text ? text : label.getComponentInChildren<Text>(true);
}
}  // namespace

void HudText::describe(TypeBuilder<HudText>& t) {
    t.field("hudText", &HudText::hudText).field("pool", &HudText::pool).op("HUD", &HudText::HUD);
}

void HudText::onLoad() {
    pooled_.clear();
    if (!hudText) return;
    for (int i = 0; i < pool; ++i) {
        GameObject* label = scene().instantiate(*hudText, object());
        label->setActive(false);
        if (auto* s = label->getComponent<SmallLevelText>()) s->reuse = true;
        pooled_.push_back(label);
    }
}

GameObject* HudText::showLabel(int damage) {
    if (!hudText) return nullptr;
    GameObject* label = nullptr;
    if (pooled_.empty()) {
        label = scene().instantiate(*hudText, object());
    } else {
        for (GameObject* l : pooled_)
            if (!l->activeSelf()) label = l;
        if (!label) {
            label = pooled_[next_ % pooled_.size()];
            ++next_;
        }
        // Back to the pattern's pose, size and colour.
        label->setLocalPosition(hudText->localPosition());
        label->setLocalRotation(hudText->localRotation());
        Text* from = labelText(*hudText);
        Text* to = labelText(*label);
        if (from && to) {
            to->fontSize = from->fontSize;
            to->color = from->color;
        }
        if (auto* s = label->getComponent<SmallLevelText>()) s->restart();
    }
    // The pattern is usually kept switched off in the scene so that it never runs itself.
    label->setActive(true);
    if (Text* text = labelText(*label)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "+%d", damage);
        text->text.assign(buf, std::strlen(buf));
    }
    return label;
}

void SmallLevelText::describe(TypeBuilder<SmallLevelText>& t) {
    t.field("speed", &SmallLevelText::speed)
        .field("timer", &SmallLevelText::timer)
        .field("time", &SmallLevelText::time)
        .field("reuse", &SmallLevelText::reuse);
}

void SmallLevelText::restart() {
    timer = 0;
    destroyRequested_ = false;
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
        firstFrame_ = gameTime().time;
        if (!reuse) scene().destroy(object(), time);
    }
    // The same moment as the timed destruction: `time` seconds of game time after the first frame.
    if (reuse && gameTime().time - firstFrame_ >= double(time)) gameObject().setActive(false);
}

}  // namespace bv
