#pragma once
// Camera and the view conventions of the renderer.
//
// The world is left-handed: x right, y up, z forward. A camera looks along its own +z
// (rotation * Vec3::forward()) with its +x on the right of the screen and +y up, so a camera
// at (0, 5, -10) looking at the origin shows world +x on the right. Internally the view matrix
// maps this onto GL's eye space (camera looking down -z); that change of handedness is a
// mirror, which is why front faces are clockwise once on screen.
//
// Screen positions are pixels of the framebuffer with the origin at the lower-left corner,
// x to the right and y up; the same frame of reference as drawRect and drawText.
#include "platform/core/math.h"

namespace bv::gfx {

struct Camera {
    Vec3 position{0, 5, -10};
    Quat rotation = Quat::lookRotation(Vec3{0, -5, 10});
    float fovY = 60.0f;    // vertical field of view, degrees
    float zNear = 0.1f;    // units
    float zFar = 600.0f;   // units

    static Camera lookAt(Vec3 eye, Vec3 target, Vec3 up = Vec3::up(), float fovYDegrees = 60.0f);

    Vec3 forward() const { return rotation * Vec3::forward(); }
    Vec3 right() const { return rotation * Vec3::right(); }
    Vec3 up() const { return rotation * Vec3::up(); }
};

// World to GL eye space (the mirror described above is folded in here).
Mat4 viewMatrix(const Camera& cam);
// GL clip space from eye space; `ratio` is width / height.
Mat4 projectionMatrix(const Camera& cam, float ratio);

struct ScreenPoint {
    float x = 0, y = 0;  // pixels from the lower-left corner
    float depth = 0;     // distance along the camera's forward axis, units; <= 0 is behind the camera
    bool inFront() const { return depth > 0; }
};
ScreenPoint worldToScreen(const Camera& cam, Vec3 world, int viewportWidth, int viewportHeight);

// Unit world direction of the ray from the camera through pixel (x, y), lower-left origin.
Vec3 screenRay(const Camera& cam, float x, float y, int viewportWidth, int viewportHeight);

}  // namespace bv::gfx
