/*
 * Turns touches, or the pointer when there are none, into a stick direction and a pan of the
 * camera rig. Each update runs one of the two input paths, then drives the rig along the stick,
 * and clamps it last so that pan and stick both obey the limit. The stick and the pan each
 * remember their own finger id, so two fingers can work at once and lifting one ends only its own
 * role. onStart has to come first, because it finds the base, the rig and the home point that the
 * rest relies on.
 */
#include "input/on_screen_joystick.h"

#include <algorithm>
#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/render/visual.h"

namespace bv {

namespace {
float screenW() { return float(engine().device().screenWidth); }
float screenH() { return float(engine().device().screenHeight); }
}  // namespace

void OnScreenJoystick::describe(TypeBuilder<OnScreenJoystick>& t) {
    t.field("solidBall", &OnScreenJoystick::solidBall)
        .field("CameFather", &OnScreenJoystick::cameraRig)
        .field("rigSpeed", &OnScreenJoystick::rigSpeed)
        .field("rigLimit", &OnScreenJoystick::rigLimit);
}

Vec2 OnScreenJoystick::screenPosition(const UIRect& r) {
    Rect s = r.screenRect();
    return {s.x + s.w * r.pivot.x, s.y + s.h * r.pivot.y};
}

// Shifts the rect by the pixel difference divided by the canvas scale, since its position is in
// canvas units: at scale 2, 30 pixels become 15 units. A scale of zero or less leaves it in place
// and avoids the division.
void OnScreenJoystick::setScreenPosition(UIRect& r, Vec2 p) {
    float scale = 1.0f;
    if (const Canvas* c = r.gameObject().getComponentInParent<Canvas>()) scale = c->scaleFactor();
    if (scale <= 0.0f) return;
    const Vec2 now = screenPosition(r);
    r.position = r.position + Vec2{(p.x - now.x) / scale, (p.y - now.y) / scale};
}

Vec2 OnScreenJoystick::basePosition() const { return base_ ? screenPosition(*base_) : Vec2{}; }

void OnScreenJoystick::moveBase(Vec2 p) {
    if (base_) setScreenPosition(*base_, p);
}

void OnScreenJoystick::moveKnob(Vec2 p) {
    if (solidBall) setScreenPosition(*solidBall, p);
}

// On a 1000 by 500 screen this accepts x from 40 to 600 and y from 50 to 385.
bool OnScreenJoystick::ifInTouchArea(float x, float y) {
    const float w = screenW(), h = screenH();
    return x >= 0.04f * w && x <= 0.6f * w && y >= 0.1f * h && y <= 0.77f * h;
}

// Height is ignored. The edge at 0.6 of the width belongs to the stick area too, so one touch
// there can take both roles.
bool OnScreenJoystick::ifInTouchMapArea(float x, float) {
    const float w = screenW();
    return x >= 0.6f * w && x <= 0.99f * w;
}

// Half the base width less half the knob width keeps the knob inside the base: widths 200 and 80
// at local scale 1 give 60 pixels.
float OnScreenJoystick::stickRadius() const {
    const float s = gameObject().localScale().x;
    const float baseWidth = base_ ? base_->screenRect().w : 0.0f;
    const float knobWidth = skill ? skill->screenRect().w : 0.0f;
    return 0.5f * baseWidth * s - 0.5f * knobWidth * s;
}

// The base jumps to the finger, so the stick has no direction until the finger moves away from it.
void OnScreenJoystick::startControl(Vec2 point) {
    controlling = true;
    moveBase(point);
}

void OnScreenJoystick::control(float touchX, float touchY) {
    if (!controlling) return;
    const Vec2 b = basePosition();
    const double dx = double(touchX) - double(b.x), dy = double(touchY) - double(b.y);
    distance = float(std::sqrt(dx * dx + dy * dy));
    // A finger exactly on the base has no direction; leaving here avoids dividing by zero and
    // keeps the previous one.
    if (distance == 0.0f) return;
    const Vec2 dir{float(dx) / distance, float(dy) / distance};
    const float r = stickRadius();
    // With radius 60 and the finger 100 pixels to the right, the knob is pulled back 40 pixels and
    // sits on the circle. The stored direction has unit length however short the drag is.
    if (r > distance)
        moveKnob({touchX, touchY});
    else
        moveKnob({touchX - (distance - r) * dir.x, touchY - (distance - r) * dir.y});
    inputH = dir.x;
    inputV = dir.y;
    moveX = dir.x;
    moveZ = dir.y;
}

// Clearing the finger id lets the next touch claim the stick, and zeroing the direction keeps an
// old one from lingering.
void OnScreenJoystick::cancelControl() {
    controlling = false;
    controlFinger = -1;
    const Vec2 home{homePosition.x, homePosition.y};
    moveBase(home);
    moveKnob(home);
    inputH = inputV = moveX = moveZ = 0;
}

void OnScreenJoystick::panCamera(const Touch& touch) { panBy(touch.deltaPosition); }

void OnScreenJoystick::panBy(Vec2 m) {
    if (m.length() <= 0.00001f || !cameraRig) return;
    const double t = gameTime().deltaTime;
    const Vec3 p = cameraRig->position();
    // Screen y maps to world z and the height is kept. A 10-pixel move in a 0.02-second frame
    // shifts the rig by 0.06 units.
    cameraRig->setPosition({float(p.x + double(m.x) * kPanSpeed * t), p.y, float(p.z + double(m.y) * kPanSpeed * t)});
}

void OnScreenJoystick::driveRig() {
    if (!controlling || rigSpeed <= 0 || !cameraRig) return;
    const float step = rigSpeed * gameTime().deltaTime;
    cameraRig->setPosition(cameraRig->position() + Vec3{moveX * step, 0, moveZ * step});
}

void OnScreenJoystick::keepRigInBounds() {
    if (rigLimit <= 0 || !cameraRig) return;
    Vec3 p = cameraRig->position();
    // The bounds centre on the start position: a start x of 10 with limit 5 allows 5 to 15.
    const Vec3 q{std::clamp(p.x, rigStart_.x - rigLimit, rigStart_.x + rigLimit), p.y,
                 std::clamp(p.z, rigStart_.z - rigLimit, rigStart_.z + rigLimit)};
    if (q.x != p.x || q.z != p.z) cameraRig->setPosition(q);
}

bool OnScreenJoystick::controlFingerGone() const {
    const Input& in = engine().input();
    for (int i = 0; i < in.touchCount(); ++i)
        if (in.touch(i).fingerId == controlFinger) return false;
    return true;
}

void OnScreenJoystick::onStart() {
    base_ = gameObject().getComponent<UIRect>();
    if (GameObject* knob = gameObject().child("SolidBallImg")) skill = knob->getComponent<UIRect>();
    Camera* cam = Camera::main();
    if (!cameraRig && cam) cameraRig = cam->object();
    // Taken after the main camera has filled in an unset rig, so the bounds centre on the rig
    // really used.
    if (cameraRig) rigStart_ = cameraRig->position();
    homePosition = {0.1f * screenW(), 0.1f * screenH(), 0};
    moveBase({homePosition.x, homePosition.y});
    if (!cam)
        log::warn("Warning: no main camera found. Third person character needs a Camera tagged \"MainCamera\", "
                  "for camera-relative controls.");
}

void OnScreenJoystick::update() {
    Input& in = engine().input();
    if (in.getKeyDown(Key::Escape)) engine().requestQuit();
    if (in.touchCount() > 0)
        touchPath(in);
    else
        pointerPath(in);
    driveRig();
    keepRigInBounds();
}

void OnScreenJoystick::touchPath(Input& in) {
    for (int i = 0; i < in.touchCount(); ++i) {
        const Touch& t = in.touch(i);
        const bool began = t.phase == TouchPhase::Began;
        const bool ended = t.phase == TouchPhase::Ended;
        // The stick.
        bool stickDone = false;
        // The negative id test means a second finger in the area cannot take over a stick already
        // held.
        if (began && ifInTouchArea(t.position.x, t.position.y) && controlFinger < 0) {
            controlFinger = t.fingerId;
            startControl(t.position);
        } else {
            if (controlling && t.fingerId == controlFinger) control(t.position.x, t.position.y);
            if (!controlling) stickDone = true;
        }
        if (!stickDone && controlling && ended && t.fingerId == controlFinger) cancelControl();
        // The pan.
        if (began && ifInTouchMapArea(t.position.x, t.position.y) && moveMapFinger < 0) {
            moveMapFinger = t.fingerId;
            ifMoveMap = true;
        } else {
            if (ifMoveMap && t.fingerId == moveMapFinger) panCamera(t);
            if (!ifMoveMap) continue;
        }
        if (ifMoveMap && ended && t.fingerId == moveMapFinger) {
            log::info("cancleContralMap");
            moveMapFinger = -1;
            ifMoveMap = false;
        }
    }
    // Catches a stick finger that left the touch list without an Ended phase, which would
    // otherwise keep the stick held.
    if (controlling && controlFingerGone()) cancelControl();
}

void OnScreenJoystick::pointerPath(Input& in) {
    const Vec2 p = in.mousePosition();
    if (in.mouseButton()) {
        if (in.mouseButtonDown() && ifInTouchArea(p.x, p.y)) startControl(p);
        if (controlling && !in.mouseButtonUp()) control(p.x, p.y);
        // A mouse has no second finger: a press in the pan area drags the rig as a pan finger would.
        if (in.mouseButtonDown() && !controlling && ifInTouchMapArea(p.x, p.y)) pointerPan = true;
        else if (pointerPan) panBy(p - lastPointer_);
    }
    // Recorded with or without the button held, so a new drag measures from the last pointer frame
    // and not from the end of an older drag.
    lastPointer_ = p;
    if (in.mouseButtonUp()) {
        cancelControl();
        pointerPan = false;
    }
}

}  // namespace bv
