#pragma once
// Screen-space user interface: rects, labels, images, buttons and sliders as components.
// Layout and hit-testing live here so headless runs press buttons exactly as a window does;
// the renderer only draws what these components say.
#include <string>
#include <string_view>

#include "platform/core/input.h"
#include "platform/core/reflect.h"

namespace bv {

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;  // pixels, origin lower left
    bool contains(Vec2 p) const { return p.x >= x && p.x <= x + w && p.y >= y && p.y <= y + h; }
    Vec2 center() const { return {x + w * 0.5f, y + h * 0.5f}; }
};

// The root of a screen-space tree. Scales its children from a reference resolution.
class Canvas : public Component {
    BV_COMPONENT(Canvas)
    static void describe(TypeBuilder<Canvas>& t);
    Vec2 referenceResolution{1280, 720};
    // 0 matches the screen's width, 1 its height, in between blends (logarithmically).
    float matchWidthOrHeight = 0.5f;
    int sortOrder = 0;
    float scaleFactor() const;
};

// Placement of a UI object in its parent's rect. Anchors are fractions of the parent
// (0,0 lower left; 1,1 upper right); `position` is the pivot's offset from the anchor point
// and `size` the extra size over the anchor span, both in reference pixels.
class UIRect : public Component {
    BV_COMPONENT(UIRect)
    static void describe(TypeBuilder<UIRect>& t);
    Vec2 anchorMin{0.5f, 0.5f};
    Vec2 anchorMax{0.5f, 0.5f};
    Vec2 pivot{0.5f, 0.5f};
    Vec2 position;
    Vec2 size{100, 30};
    // The rect on screen, pixels from the lower left, for the current screen size.
    Rect screenRect() const;
};

enum class TextAlign { UpperLeft, UpperCenter, UpperRight, MiddleLeft, MiddleCenter, MiddleRight, LowerLeft,
                       LowerCenter, LowerRight };

class Text : public Component {
    BV_COMPONENT(Text)
    static void describe(TypeBuilder<Text>& t);
    std::string text;
    int fontSize = 24;     // reference pixels
    Color color{1, 1, 1, 1};
    TextAlign alignment = TextAlign::MiddleCenter;
    bool outline = true;   // a dark edge so labels read over the arena
};

class Image : public Component {
    BV_COMPONENT(Image)
    static void describe(TypeBuilder<Image>& t);
    Color color{1, 1, 1, 1};
    std::string sprite;        // texture name in assets/ui/, empty for a plain panel
    float fillAmount = 1.0f;   // 0..1, horizontal fill from the left
    float cornerRadius = 8.0f; // reference pixels
    bool raycastTarget = true; // blocks touches and the pointer from the arena behind it
};

class Button : public Component {
    BV_COMPONENT(Button)
    static void describe(TypeBuilder<Button>& t);
    bool interactable = true;
    Event onClick;
    // Pressed look while a finger or the pointer holds it.
    bool pressed = false;
    // Runs onClick when interactable. Returns whether it ran.
    bool click();
};

class Slider : public Component {
    BV_COMPONENT(Slider)
    static void describe(TypeBuilder<Slider>& t);
    float minValue = 0;
    float maxValue = 1;
    float value = 1;
    bool interactable = true;
    Event onValueChanged;
    void setValue(float v);
    float normalizedValue() const;
};

// The immediate-mode interface pass: labels and shapes drawn in screen pixels this frame only,
// over every canvas. It runs only where a frame is drawn (a window or the screenshot mode).
class InterfacePass {
public:
    virtual ~InterfacePass() = default;
    virtual void label(const Rect& r, std::string_view text, int fontSize, Color color) = 0;
    // Text placed in `r` by `align`, `pixelSize` high, with or without a dark edge.
    virtual void text(const Rect& r, std::string_view text, float pixelSize, Color color, TextAlign align,
                      bool outline = true) {
        (void)r, (void)text, (void)pixelSize, (void)color, (void)align, (void)outline;
    }
    // A filled rect with rounded corners; with `outline` above 0 only a border that many pixels wide.
    // A square whose cornerRadius is half its side is a disc (a ring with an outline).
    virtual void rect(const Rect& r, Color color, float cornerRadius = 0, float outline = 0) {
        (void)r, (void)color, (void)cornerRadius, (void)outline;
    }
    // Where the drawn camera sees `world`: x, y in screen pixels and z the depth along its view
    // (0 or less behind it). False when the frame has no camera.
    virtual bool project(Vec3 world, Vec3& screen) const {
        (void)world, (void)screen;
        return false;
    }
};

// What a point on screen lands on: the topmost raycast target (an Image, a Button or a
// Slider) in draw order, or nothing.
GameObject* uiHitTest(Scene& scene, Vec2 screenPoint);
// Applies queued presses and slider values by object path; unknown paths and buttons that
// do not take the press are reported through the log and skipped.
void applyUiActions(Scene& scene, Input& input);
// Pointer and touch handling for buttons and sliders; fingers that land on the interface
// are taken from the arena (see Input::captured).
void processUiPointer(Scene& scene, Input& input);

void registerUiTypes();

}  // namespace bv
