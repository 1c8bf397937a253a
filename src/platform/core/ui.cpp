/*
 * Lays out interface objects in screen pixels, finds which one a point lands on, and turns
 * touches, the pointer and scripted actions into button clicks and slider changes. Layout runs up
 * the object tree: a rect asks its parent for its rect and a canvas for the scale. Hit-testing
 * runs down it and uses those rects. What a finger or the pointer holds is kept between frames in
 * a small table of slots, filled when it lands, read while it moves and emptied when it lifts.
 * Scripted actions skip layout and hit-testing, but end in the same click and setValue calls.
 */
#include "platform/core/ui.h"

#include <algorithm>
#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace bv {

void Canvas::describe(TypeBuilder<Canvas>& t) {
    t.field("referenceResolution", &Canvas::referenceResolution)
        .field("matchWidthOrHeight", &Canvas::matchWidthOrHeight)
        .field("sortOrder", &Canvas::sortOrder);
}

// Blends the width and height ratios as powers of two, so doubling one and halving the other
// cancel out at 0.5. With a 1280x720 reference on a 2560x720 screen, lw is 1 and lh is 0, so a
// match of 0.5 gives 2^0.5, about 1.41. Reference sides below 1 count as 1, which keeps the
// division away from zero.
float Canvas::scaleFactor() const {
    const Device& d = engine().device();
    float rw = std::max(1.0f, referenceResolution.x), rh = std::max(1.0f, referenceResolution.y);
    float lw = std::log2(float(d.screenWidth) / rw);
    float lh = std::log2(float(d.screenHeight) / rh);
    return std::pow(2.0f, mathf::lerpUnclamped(lw, lh, mathf::clamp01(matchWidthOrHeight)));
}

void UIRect::describe(TypeBuilder<UIRect>& t) {
    t.field("anchorMin", &UIRect::anchorMin)
        .field("anchorMax", &UIRect::anchorMax)
        .field("pivot", &UIRect::pivot)
        .field("position", &UIRect::position)
        .field("size", &UIRect::size);
}

// Computed afresh through the chain of parents on each call, with nothing cached. In a 1280 wide
// parent at scale 1, the default anchors both fall on x 640, so the default width of 100 with a
// centred pivot spans 590 to 690.
Rect UIRect::screenRect() const {
    const Device& d = engine().device();
    Rect parent{0, 0, float(d.screenWidth), float(d.screenHeight)};
    float scale = 1.0f;
    GameObject* p = gameObject().parent();
    if (const Canvas* c = gameObject().getComponentInParent<Canvas>()) scale = c->scaleFactor();
    if (p) {
        // Only the direct parent is asked. Without a UIRect on it the anchors refer to the whole
        // screen, even if an object further up has one.
        if (auto* pr = p->getComponent<UIRect>()) parent = pr->screenRect();
    }
    float ax0 = parent.x + parent.w * anchorMin.x, ay0 = parent.y + parent.h * anchorMin.y;
    float ax1 = parent.x + parent.w * anchorMax.x, ay1 = parent.y + parent.h * anchorMax.y;
    float w = (ax1 - ax0) + size.x * scale;
    float h = (ay1 - ay0) + size.y * scale;
    // The pivot sits at the anchor span's pivot point plus the offset.
    float px = ax0 + (ax1 - ax0) * pivot.x + position.x * scale;
    float py = ay0 + (ay1 - ay0) * pivot.y + position.y * scale;
    return Rect{px - w * pivot.x, py - h * pivot.y, w, h};
}

void Text::describe(TypeBuilder<Text>& t) {
    t.field("text", &Text::text)
        .field("fontSize", &Text::fontSize)
        .field("color", &Text::color)
        .field("alignment", &Text::alignment)
        .field("outline", &Text::outline);
}

void Image::describe(TypeBuilder<Image>& t) {
    t.field("color", &Image::color)
        .field("sprite", &Image::sprite)
        .field("fillAmount", &Image::fillAmount)
        .field("cornerRadius", &Image::cornerRadius)
        .field("raycastTarget", &Image::raycastTarget);
}

void Button::describe(TypeBuilder<Button>& t) {
    t.field("interactable", &Button::interactable).field("onClick", &Button::onClick);
}

bool Button::click() {
    if (!interactable || !isActiveAndEnabled()) return false;
    onClick.invoke(object());
    return true;
}

void Slider::describe(TypeBuilder<Slider>& t) {
    t.field("minValue", &Slider::minValue)
        .field("maxValue", &Slider::maxValue)
        .field("value", &Slider::value)
        .field("interactable", &Slider::interactable)
        .field("onValueChanged", &Slider::onValueChanged)
        .op("SetValue", &Slider::setValue);
}

void Slider::setValue(float v) {
    // The ends may be given in either order; std::clamp needs them sorted.
    float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
    float nv = std::clamp(v, lo, hi);
    // An unchanged value raises no event, so holding a slider past its end does not call the
    // listeners again.
    if (nv == value) return;
    // Stored before the event, so listeners that read the slider see the new value.
    value = nv;
    onValueChanged.invoke(object());
}

float Slider::normalizedValue() const {
    // A reversed range works too: from 10 to 0, a value of 7.5 gives -2.5 / -10 = 0.25. Equal ends
    // give 0 instead of dividing by zero.
    return maxValue == minValue ? 0.0f : mathf::clamp01((value - minValue) / (maxValue - minValue));
}

namespace {
// Draw order: canvases by sort order, then scene order; later draws are on top.
struct HitWalker {
    Vec2 p;
    GameObject* hit = nullptr;
    // Visits a parent before its children and lets each later match replace the earlier one, so
    // the last match is the topmost. An inactive object hides its whole subtree, while a child
    // that sticks out of its parent's rect can still be hit.
    void walk(GameObject* o) {
        if (!o->activeInHierarchy()) return;
        if (auto* r = o->getComponent<UIRect>()) {
            bool target = false;
            if (auto* img = o->getComponent<Image>(); img && img->isActiveAndEnabled() && img->raycastTarget)
                target = true;
            if (auto* b = o->getComponent<Button>(); b && b->isActiveAndEnabled()) target = true;
            if (auto* s = o->getComponent<Slider>(); s && s->isActiveAndEnabled()) target = true;
            if (target && r->screenRect().contains(p)) hit = o;
        }
        for (auto* c : o->children()) walk(c);
    }
};

// Climbs from the object hit to the nearest enabled button, so an image inside a button presses
// that button. One that is not interactable is returned as well.
Button* buttonAt(GameObject* o) {
    for (; o; o = o->parent())
        if (auto* b = o->getComponent<Button>(); b && b->isActiveAndEnabled()) return b;
    return nullptr;
}
Slider* sliderAt(GameObject* o) {
    for (; o; o = o->parent())
        if (auto* s = o->getComponent<Slider>(); s && s->isActiveAndEnabled()) return s;
    return nullptr;
}

// What a finger or the pointer is holding on the interface.
struct Grab {
    // -2 marks a free slot.
    int finger = -2;  // -1: the pointer
    Button* button = nullptr;
    Slider* slider = nullptr;
};
Grab gGrabs[8];
Scene* gGrabScene = nullptr;

void dragSlider(Slider* s, Vec2 p) {
    auto* r = s->gameObject().getComponent<UIRect>();
    if (!r || !s->interactable) return;
    Rect rc = r->screenRect();
    // The position across the rect becomes a fraction: x 150 on a rect from 100 to 300 gives 0.25,
    // which on a range of 0 to 10 sets 2.5. Points beyond the sides stop at the ends.
    float t = rc.w > 0 ? mathf::clamp01((p.x - rc.x) / rc.w) : 0.0f;
    s->setValue(s->minValue + (s->maxValue - s->minValue) * t);
}
}  // namespace

GameObject* uiHitTest(Scene& scene, Vec2 p) {
    std::vector<Canvas*> canvases;
    scene.findComponents(canvases);
    // Stable, so canvases of equal sortOrder keep the order in which the scene listed them.
    std::stable_sort(canvases.begin(), canvases.end(),
                     [](const Canvas* a, const Canvas* b) { return a->sortOrder < b->sortOrder; });
    HitWalker w{p};
    for (Canvas* c : canvases) w.walk(&c->gameObject());
    return w.hit;
}

void applyUiActions(Scene& scene, Input& input) {
    for (auto& a : input.uiActions()) {
        GameObject* o = scene.findPath(a.path);
        if (!o) {
            log::warnAlways("input script: no UI object at '" + a.path + "'");
            continue;
        }
        if (a.kind == UiAction::Press) {
            auto* b = o->getComponent<Button>();
            if (!b || !b->click())
                log::info("input script: '" + a.path + "' did not take the press");
        } else if (auto* s = o->getComponent<Slider>(); s && s->isActiveAndEnabled() && s->interactable) {
            s->setValue(a.value);
        } else {
            log::info("input script: '" + a.path + "' is not an active slider");
        }
    }
    input.uiActions().clear();
}

void processUiPointer(Scene& scene, Input& input) {
    // The slots point at components of one scene, so a different scene starts with all of them
    // empty.
    if (gGrabScene != &scene) {
        for (auto& g : gGrabs) g = Grab{};
        gGrabScene = &scene;
    }
    auto begin = [&](int finger, Vec2 p) {
        GameObject* hit = uiHitTest(scene, p);
        // False leaves the touch uncaptured. Once something is hit the result is true, even when
        // all slots are taken or the target is a plain image.
        if (!hit) return false;
        for (auto& g : gGrabs) {
            if (g.finger != -2) continue;
            g.finger = finger;
            g.button = buttonAt(hit);
            g.slider = sliderAt(hit);
            if (g.button) g.button->pressed = g.button->interactable;
            // The slider jumps to the point of contact at once, before any movement.
            if (g.slider) dragSlider(g.slider, p);
            break;
        }
        return true;
    };
    // Only sliders follow a move; a held button keeps its pressed look when the finger slides off
    // it.
    auto move = [&](int finger, Vec2 p) {
        for (auto& g : gGrabs)
            if (g.finger == finger && g.slider) dragSlider(g.slider, p);
    };
    auto end = [&](int finger, Vec2 p, bool cancelled) {
        for (auto& g : gGrabs) {
            if (g.finger != finger) continue;
            if (g.button) {
                g.button->pressed = false;
                auto* r = g.button->gameObject().getComponent<UIRect>();
                // A click needs the release to fall inside the button's rect, so sliding off
                // before letting go abandons the press.
                if (!cancelled && r && r->screenRect().contains(p)) g.button->click();
            }
            g = Grab{};
        }
    };
    for (const Touch& t : input.allTouches()) {
        if (t.phase == TouchPhase::Began) {
            if (begin(t.fingerId, t.position)) input.captureTouch(t.fingerId);
        } else if (t.captured) {
            if (t.phase == TouchPhase::Moved) move(t.fingerId, t.position);
            if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled)
                end(t.fingerId, t.position, t.phase == TouchPhase::Canceled);
        }
    }
    if (input.rawPointerDown() && begin(-1, input.mousePosition())) input.capturePointer();
    if (input.pointerCaptured()) {
        if (input.rawPointerHeld()) move(-1, input.mousePosition());
        if (input.rawPointerUp()) end(-1, input.mousePosition(), false);
    }
    // Comes last, after this frame's touches and pointer have been captured.
    input.finishFrame();
}

void registerUiTypes() { registerTypes<Canvas, UIRect, Text, Image, Button, Slider>(); }

}  // namespace bv
