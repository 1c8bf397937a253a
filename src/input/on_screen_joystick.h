#pragma once
// An on-screen joystick in the left part of the screen, a camera-pan drag on the right, and
// Escape (the back key) to quit. With a rig speed set, the stick's direction drives the camera
// rig over the ground too; nothing else reads it (the player's kart is steered by its touch
// input source).
//
// Screen points are pixels from the lower-left corner; W and H the screen size, read anew at
// every test.
#include "platform/core/input.h"
#include "platform/core/reflect.h"
#include "platform/core/ui.h"

namespace bv {

class OnScreenJoystick : public Component {
    BV_COMPONENT_AS(OnScreenJoystick, "RockerContralPlayer")
    static void describe(TypeBuilder<OnScreenJoystick>& t);

    static constexpr float kPanSpeed = 0.3f;  // units per pixel per second of frame time

    UIRect* solidBall = nullptr;       // the knob that moves
    UIRect* skill = nullptr;           // child "SolidBallImg": its width is the knob width
    GameObject* cameraRig = nullptr;   // the camera rig panned; the main camera's object if unset
    // Units per second of game time that the rig travels along the stick's direction (x, z)
    // with the stick held; 0 leaves the rig to the pan alone.
    float rigSpeed = 0;
    // Units the rig may go from where it started, along x and along z; 0: no bound.
    float rigLimit = 0;
    Vec3 homePosition;                 // home of base and knob, pixels
    float inputH = 0, inputV = 0;      // unit direction of the stick
    float moveX = 0, moveZ = 0;        // the same again
    float distance = 0;                // pixels from the base to the stick finger, last update
    int controlFinger = -1;
    bool controlling = false;
    int moveMapFinger = -1;
    bool ifMoveMap = false;
    bool pointerPan = false;  // the pointer went down in the pan area and is held

    void startControl(Vec2 point);
    void control(float touchX, float touchY);
    void cancelControl();
    void panCamera(const Touch& touch);
    // Slides the rig as a pan finger that moved by `delta` pixels would.
    void panBy(Vec2 delta);
    // Moves the rig along the stick's direction for this frame (rigSpeed).
    void driveRig();
    // No current touch has the stick's finger id.
    bool controlFingerGone() const;
    static bool ifInTouchArea(float x, float y);
    static bool ifInTouchMapArea(float x, float y);
    // Radius of the knob's circle around the base, pixels.
    float stickRadius() const;

    // Pixel position of a screen-space image's pivot, and moving it there.
    static Vec2 screenPosition(const UIRect& r);
    static void setScreenPosition(UIRect& r, Vec2 p);
    Vec2 basePosition() const;

    void onStart() override;
    void update() override;

private:
    void touchPath(Input& in);
    void pointerPath(Input& in);
    void moveBase(Vec2 p);
    void moveKnob(Vec2 p);
    void keepRigInBounds();
    UIRect* base_ = nullptr;
    Vec3 rigStart_;
    Vec2 lastPointer_;
};

}  // namespace bv
