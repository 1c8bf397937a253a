/*
 * Turns camera settings into GL eye and clip matrices, and maps between world points and
 * framebuffer pixels. worldToScreen projects with the same half-angle tangent that screenRay uses
 * to go back, so for a point in front of the camera the ray through its pixel leads to it again.
 * No state is kept between calls.
 */
#include "platform/render/camera.h"

#include <cmath>

namespace bv::gfx {

Camera Camera::lookAt(Vec3 eye, Vec3 target, Vec3 up, float fovYDegrees) {
    Camera c;
    c.position = eye;
    c.rotation = Quat::lookRotation(target - eye, up);
    c.fovY = fovYDegrees;
    return c;
}

Mat4 viewMatrix(const Camera& cam) {
    Vec3 r = cam.right(), u = cam.up(), f = cam.forward();
    Vec3 p = cam.position;
    Mat4 v;
    // Column-major storage: the rows are right, up and minus forward, and the last column brings
    // the eye to the origin. A point 5 units ahead gets eye z -5.
    v.m[0] = r.x; v.m[4] = r.y; v.m[8] = r.z;   v.m[12] = -dot(r, p);
    v.m[1] = u.x; v.m[5] = u.y; v.m[9] = u.z;   v.m[13] = -dot(u, p);
    v.m[2] = -f.x; v.m[6] = -f.y; v.m[10] = -f.z; v.m[14] = dot(f, p);
    v.m[3] = 0; v.m[7] = 0; v.m[11] = 0; v.m[15] = 1;
    return v;
}

Mat4 projectionMatrix(const Camera& cam, float ratio) {
    return Mat4::perspective(cam.fovY, ratio > 0 ? ratio : 1.0f, cam.zNear, cam.zFar);
}

ScreenPoint worldToScreen(const Camera& cam, Vec3 world, int w, int h) {
    Vec3 d = world - cam.position;
    float ex = dot(d, cam.right()), ey = dot(d, cam.up()), ez = dot(d, cam.forward());
    ScreenPoint s;
    s.depth = ez;
    // Level with the eye the division below would blow up, so x and y stay 0.
    if (std::fabs(ez) < 1e-6f) return s;
    float t = std::tan(cam.fovY * kDeg2Rad * 0.5f);
    float ratio = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
    float nx = ex / (ez * t * ratio), ny = ey / (ez * t);
    s.x = (nx * 0.5f + 0.5f) * static_cast<float>(w);
    s.y = (ny * 0.5f + 0.5f) * static_cast<float>(h);
    return s;
}

Vec3 screenRay(const Camera& cam, float x, float y, int w, int h) {
    float t = std::tan(cam.fovY * kDeg2Rad * 0.5f);
    float ratio = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
    // Pixel 600 of 800 gives 0.5; a zero width gives the centre.
    float nx = w > 0 ? x / static_cast<float>(w) * 2 - 1 : 0;
    float ny = h > 0 ? y / static_cast<float>(h) * 2 - 1 : 0;
    return (cam.forward() + cam.right() * (nx * t * ratio) + cam.up() * (ny * t)).normalized();
}

}  // namespace bv::gfx
