#pragma once
// The match at a glance: who holds the lollipop and how long is left, a marker over the
// carrier, a pointer at the screen's edge to the lollipop when it is out of view, and the
// first match's hint on what wins and what hurts. They read the match (src/match) and draw in
// the interface pass; nothing in the match reads them, and they add no objects to the scene.
#include <string>

#include "platform/core/reflect.h"
#include "platform/core/ui.h"

namespace bv {

namespace kart {
class ArcadeKart;
}
class Canvas;
class FirstInputGate;
class GameStatusManager;
class Image;
class LollipopTrigger;
class Text;

// On a level's canvas. The hold countdown (the object named "NumberTextWinTime", written by
// the karts' weapons) shows only while a kart holds the lollipop in play, in the carrier's
// colour, with a line under it saying whether it is the player's hold or a rival's.
class HoldHud : public Component {
    BV_COMPONENT(HoldHud)
    static void describe(TypeBuilder<HoldHud>& t);

    std::string countdownName = "NumberTextWinTime";
    float markerHeight = 3.4f;      // units over the carrier's origin, above its health bar and lollipop
    float edgeMargin = 80;          // reference pixels between an edge pointer and the screen's edge
    float topReserve = 130;         // reference pixels at the top kept for the top row's labels
    Color looseColor{1.0f, 0.31f, 0.64f, 1};  // the lollipop's pink, for a pointer to it on its stand

    // The kart that holds the lollipop in play, or nullptr.
    kart::ArcadeKart* holder() const;
    // Seconds left of the current hold; 0 while nobody holds.
    float secondsLeft() const;
    // The colour a kart is painted (its body), white when it has none.
    static Color paintOf(const kart::ArcadeKart& kart);
    // The colour the HUD marks a kart with: its paint, lightened where it is too dark to read.
    static Color signalOf(const kart::ArcadeKart& kart);
    // Where an edge pointer sits for a target seen at `p` (x, y pixels, z depth) on a w x h
    // screen, kept `margin` pixels inside the edges, `top` pixels under the top edge and at
    // least `bottom` over the bottom one; false when the target is on screen and needs none.
    // `dir` is the unit direction to the target.
    static bool edgePoint(Vec3 p, float w, float h, float margin, float top, float bottom, Vec2& at, Vec2& dir);

    void onLoad() override;
    void onStart() override;
    void afterUpdate() override;
    void onInterface(InterfacePass& pass) override;

private:
    bool showing() const;  // a match that waits or is played, and no window holds the game
    const GameStatusManager* status_ = nullptr;
    const LollipopTrigger* lollipop_ = nullptr;
    const Canvas* canvas_ = nullptr;
    UIRect* countdownRect_ = nullptr;
    Image* countdownPill_ = nullptr;
    const UIRect* shop_ = nullptr;  // the shop along the bottom, while it shows
    Text* countdownText_ = nullptr;
    std::string language_, youHold_, rivalHold_;
};

// On a level's canvas: two lines on what wins and what hurts, over the waiting match of a
// store that has not seen them. They go when the first input starts the match (the same gate
// the finger hint follows) or after `seconds` on screen, and the store keeps them as seen.
class RulesHint : public Component {
    BV_COMPONENT(RulesHint)
    static void describe(TypeBuilder<RulesHint>& t);

    float seconds = 9;        // real seconds on screen at most
    Vec2 anchor{0.5f, 0.7f};  // fraction of the screen the panel's middle sits at
    Vec2 size{680, 96};       // reference pixels

    bool visible() const { return pending_ && !dismissed_; }

    void onLoad() override;
    void update() override;
    void onInterface(InterfacePass& pass) override;

private:
    const FirstInputGate* gate_ = nullptr;
    const Canvas* canvas_ = nullptr;
    bool pending_ = false;    // the store had not seen the hint when the scene loaded
    bool dismissed_ = false;
    double shownAt_ = -1;     // real time of the first frame drawn, -1 before it
    std::string language_, win_, hurt_;
};

}  // namespace bv
