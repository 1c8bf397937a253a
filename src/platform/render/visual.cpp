/*
 * Turns component data into the poses, matrices and lookups that drawing needs. Cameras and lights
 * enter shared lists when enabled and leave them when disabled or destroyed; the two `main()`
 * lookups search those lists for the engine's current scene. The follow camera is placed by
 * `snap()` at start, then eased by `afterUpdate()`, both working from one stored heading.
 * Projection between world and screen goes through a `gfx::Camera` built afresh on each call, so
 * it follows the object's current pose and the device's current screen size.
 */
#include "platform/render/visual.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/core/engine.h"
#include "platform/render/camera.h"
#include "platform/render/effects.h"

namespace bv {
namespace {

// Indexed by MeshShape, so the order must match the enum; the assert below catches a wrong count
// but not swapped names.
constexpr const char* kShapeNames[] = {"box", "cylinder", "sphere", "plane", "cone", "torus", "wedge", "capsule"};
static_assert(sizeof kShapeNames / sizeof kShapeNames[0] == std::size_t(MeshShape::Count));

// Enabled cameras and lights of every live scene; few, so a plain list.
std::vector<Camera*>& cameras() {
    static std::vector<Camera*> v;
    return v;
}
std::vector<DirectionalLight*>& lights() {
    static std::vector<DirectionalLight*> v;
    return v;
}
// Does nothing when `p` is absent, so a destructor can call it again after onDisable.
template <class T> void drop(std::vector<T*>& v, T* p) { v.erase(std::remove(v.begin(), v.end(), p), v.end()); }

// A screen height of 0 gives aspect 1, which avoids the division and leaves the field of view
// unchanged.
gfx::Camera viewOf(const Camera& c) {
    gfx::Camera g;
    g.position = c.gameObject().position();
    g.rotation = c.gameObject().rotation();
    const Device& d = engine().device();
    g.fovY = c.verticalFieldOfView(d.screenHeight > 0 ? float(d.screenWidth) / float(d.screenHeight) : 1.0f);
    g.zNear = c.nearClip;
    g.zFar = c.farClip;
    return g;
}

// The yaw part of a direction: unit and level, or `fallback` when it points straight up or down.
Vec3 level(Vec3 d, Vec3 fallback) {
    d.y = 0;
    float m = d.magnitude();
    return m > 1e-4f ? d / m : fallback;
}

}  // namespace

// The match is exact and case-sensitive. `out` is untouched on failure, so the caller supplies its
// own default.
bool meshShapeFromName(std::string_view name, MeshShape& out) {
    for (int i = 0; i < int(MeshShape::Count); ++i) {
        if (name == kShapeNames[i]) {
            out = MeshShape(i);
            return true;
        }
    }
    return false;
}

// MeshRenderer ---------------------------------------------------------------------------

void MeshRenderer::describe(TypeBuilder<MeshRenderer>& t) {
    t.field("mesh", &MeshRenderer::mesh)
        .field("color", &MeshRenderer::color)
        .field("size", &MeshRenderer::size)
        .field("offset", &MeshRenderer::offset)
        .field("rotation", &MeshRenderer::rotation)
        .field("castShadow", &MeshRenderer::castShadow)
        .field("shadowRadius", &MeshRenderer::shadowRadius)
        .field("visible", &MeshRenderer::visible)
        .field("texture", &MeshRenderer::texture)
        .field("tile", &MeshRenderer::tile);
}

void MeshRenderer::onLoad() { shape(); }

// Caches the last name looked up, so repeated calls cost one string comparison. An unknown name is
// cached too, as Box, and is not searched for again until `mesh` changes.
MeshShape MeshRenderer::shape() const {
    if (resolvedName_ != mesh) {
        resolvedName_ = mesh;
        if (!meshShapeFromName(mesh, shape_)) shape_ = MeshShape::Box;
    }
    return shape_;
}

// Read right to left: the mesh is sized, turned and offset in the object's frame, then the
// object's own transform carries it into the world.
Mat4 MeshRenderer::worldMatrix() const {
    Mat4 local = Mat4::trs(offset, rotation == Vec3{} ? Quat::identity() : Quat::euler(rotation), size);
    return gameObject().localToWorld() * local;
}

// Camera -----------------------------------------------------------------------------------

void Camera::describe(TypeBuilder<Camera>& t) {
    t.field("fieldOfView", &Camera::fieldOfView)
        .field("nearClip", &Camera::nearClip)
        .field("farClip", &Camera::farClip)
        .field("isMain", &Camera::isMain)
        .field("background", &Camera::background)
        .field("horizon", &Camera::horizon)
        .field("fogStart", &Camera::fogStart)
        .field("fogEnd", &Camera::fogEnd)
        .field("land", &Camera::land)
        .field("landLevel", &Camera::landLevel)
        .field("landTexture", &Camera::landTexture)
        .field("landTile", &Camera::landTile);
}

// The check keeps one entry per camera. New entries go to the back, so disabling and re-enabling a
// camera puts it behind the others, which can change what main() returns.
void Camera::onEnable() {
    if (std::find(cameras().begin(), cameras().end(), this) == cameras().end()) cameras().push_back(this);
}
void Camera::onDisable() { drop(cameras(), this); }
Camera::~Camera() { drop(cameras(), this); }

Camera* Camera::main() {
    if (!Engine::exists()) return nullptr;
    Scene* s = engine().scene();
    // The list spans all live scenes, hence the scene test; among several matches the one enabled
    // earliest wins.
    for (Camera* c : cameras())
        if (c->isMain && &c->scene() == s && c->isActiveAndEnabled()) return c;
    return nullptr;
}

// On a portrait screen fieldOfView is the horizontal angle, converted here through the half-angle
// tangent. With 60 degrees and aspect 0.5, tan(30) / 0.5 is about 1.155, giving about 98 degrees
// vertically. The cap of 150 keeps very narrow screens from nearing 180, where the projection
// degenerates.
float Camera::verticalFieldOfView(float aspect) const {
    if (aspect >= 1 || aspect <= 0) return fieldOfView;
    float half = std::tan(fieldOfView * kDeg2Rad * 0.5f) / aspect;
    return std::min(2.0f * std::atan(half) / kDeg2Rad, 150.0f);
}

Vec3 Camera::worldToScreenPoint(Vec3 world) const {
    const Device& d = engine().device();
    gfx::ScreenPoint p = gfx::worldToScreen(viewOf(*this), world, d.screenWidth, d.screenHeight);
    return {p.x, p.y, p.depth};
}

Vec3 Camera::screenPointToRay(Vec2 screen) const {
    const Device& d = engine().device();
    return gfx::screenRay(viewOf(*this), screen.x, screen.y, d.screenWidth, d.screenHeight);
}

// FollowCamera -------------------------------------------------------------------------------

void FollowCamera::describe(TypeBuilder<FollowCamera>& t) {
    t.presentation()
        .field("target", &FollowCamera::target)
        .field("targetName", &FollowCamera::targetName)
        .field("offset", &FollowCamera::offset)
        .field("smoothing", &FollowCamera::smoothing)
        .field("maxTurnRate", &FollowCamera::maxTurnRate)
        .field("lookAhead", &FollowCamera::lookAhead)
        .field("lookHeight", &FollowCamera::lookHeight)
        .field("snapDistance", &FollowCamera::snapDistance)
        .op("Snap", &FollowCamera::snap);
}

// A target set beforehand wins over the name. If none is found, snap() returns without setting
// placed_, so a target assigned later is snapped to on the first afterUpdate().
void FollowCamera::onStart() {
    if (!target && !targetName.empty()) target = scene().findObject(targetName);
    snap();
}

void FollowCamera::snap() {
    if (!target) return;
    heading_ = level(target->forward(), heading_);
    // Yaw is 0 along +z and 90 along +x. It must always describe heading_, because afterUpdate()
    // turns on from it.
    yaw_ = std::atan2(heading_.x, heading_.z) * kRad2Deg;
    Vec3 t = target->position();
    // Only the yaw turns the offset, so a target that pitches or rolls does not tilt the camera's
    // place behind it.
    Quat yaw = Quat::lookRotation(heading_);
    Vec3 pos = t + yaw * offset;
    Vec3 look = t + heading_ * lookAhead + Vec3::up() * lookHeight;
    gameObject().setPositionAndRotation(pos, Quat::lookRotation(look - pos));
    placed_ = true;
}

void FollowCamera::afterUpdate() {
    if (!target) return;
    if (!placed_) {
        snap();
        return;
    }
    // Real time, so the camera settles while the world is frozen; capped so a stall does not jump.
    float dt = std::min(gameTime().unscaledDeltaTime, 0.1f);
    Vec3 t = target->position();
    Vec3 pos = gameObject().position();
    Quat yaw0 = Quat::lookRotation(heading_);
    // Taking the offset back off the camera's position gives the point it is currently settled on,
    // so this measures how far it lags the target, not its normal viewing distance.
    if (distance(t, pos - yaw0 * offset) > snapDistance || smoothing <= 0) {
        snap();
        return;
    }
    // Exponential approach: the same path at any frame rate. The heading turns the short way
    // round, so a kart that turns about swings the camera round it instead of through it, and
    // no faster than maxTurnRate, so a kart that spins or flips its steering does not whip the
    // view round with it.
    float k = 1.0f - std::exp(-smoothing * dt);
    Vec3 want = level(target->forward(), heading_);
    // For example, from yaw 170 to a wanted -170 the raw difference of -340 becomes +20. With
    // smoothing 5 at 60 frames a second k is about 0.08, so this frame turns 1.6 degrees, inside
    // the default bound of 120 / 60 = 2.
    float turn = std::remainder(std::atan2(want.x, want.z) * kRad2Deg - yaw_, 360.0f) * k;
    if (maxTurnRate > 0) turn = std::clamp(turn, -maxTurnRate * dt, maxTurnRate * dt);
    // Wrapped to -180..180 so the angle does not grow and lose precision as the target keeps
    // circling.
    yaw_ = std::remainder(yaw_ + turn, 360.0f);
    heading_ = {std::sin(yaw_ * kDeg2Rad), 0, std::cos(yaw_ * kDeg2Rad)};
    Quat yaw = Quat::lookRotation(heading_);
    // The goal uses the heading just turned, so the turn-rate bound also limits how fast the
    // camera's place swings around the target.
    pos = pos + (t + yaw * offset - pos) * k;
    Vec3 look = t + heading_ * lookAhead + Vec3::up() * lookHeight;
    Vec3 dir = look - pos;
    // When the look point coincides with the camera there is no direction to face, so the old
    // rotation stays.
    gameObject().setPositionAndRotation(pos, dir.sqrMagnitude() > 1e-8f ? Quat::lookRotation(dir) : gameObject().rotation());
}

// DirectionalLight -----------------------------------------------------------------------------

void DirectionalLight::describe(TypeBuilder<DirectionalLight>& t) {
    t.field("color", &DirectionalLight::color)
        .field("intensity", &DirectionalLight::intensity)
        .field("ambient", &DirectionalLight::ambient)
        .field("shadowStrength", &DirectionalLight::shadowStrength);
}

void DirectionalLight::onEnable() {
    if (std::find(lights().begin(), lights().end(), this) == lights().end()) lights().push_back(this);
}
void DirectionalLight::onDisable() { drop(lights(), this); }
DirectionalLight::~DirectionalLight() { drop(lights(), this); }

// Chosen as Camera::main() chooses, but with no main flag: the earliest enabled light of the
// current scene wins.
DirectionalLight* DirectionalLight::main() {
    if (!Engine::exists()) return nullptr;
    Scene* s = engine().scene();
    for (DirectionalLight* l : lights())
        if (&l->scene() == s && l->isActiveAndEnabled()) return l;
    return nullptr;
}

void registerRenderTypes() {
    registerTypes<MeshRenderer, Camera, FollowCamera, DirectionalLight, ParticleEffect, TimelinePlayer, Animator>();
}

}  // namespace bv
