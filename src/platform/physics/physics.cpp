// Physics components and the calls game code makes on the current scene's world.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/core/engine.h"
#include "platform/physics/internal/world_impl.h"

namespace bv {

using namespace detail;

// --------------------------------------------------------------------------------------------
// RigidBody

void RigidBody::describe(TypeBuilder<RigidBody>& t) {
    // Only settings are described here. Velocities stay out, as they live in the Bullet body or in
    // the stored copies.
    t.field("mass", &RigidBody::mass)
        .field("drag", &RigidBody::drag)
        .field("angularDrag", &RigidBody::angularDrag)
        .field("useGravity", &RigidBody::useGravity)
        .field("isKinematic", &RigidBody::isKinematic)
        .field("maxAngularVelocity", &RigidBody::maxAngularVelocity)
        .field("automaticCenterOfMass", &RigidBody::automaticCenterOfMass)
        .field("centerOfMass", &RigidBody::centerOfMass);
}

// Uses the cached world_ instead of world(), so destruction never starts a lookup through the
// scene. A body that holds no record has nothing for the world to drop.
RigidBody::~RigidBody() {
    if (rec_ && world_) world_->impl_->forget(this);
}

PhysicsWorld* RigidBody::world() const {
    // Looked up on first use, once the component has an object. A null result is not remembered as
    // an answer, so the next call searches again.
    if (!world_ && object()) world_ = PhysicsWorld::of(scene());
    return world_;
}

// Applies pending structural changes. A flush can create or replace rec_, so the methods here call
// this before they test or read rec_.
void RigidBody::sync() const {
    if (auto* w = world(); w && w->impl_->dirty) w->impl_->flush();
}
bool RigidBody::inWorld() const {
    sync();
    return rec_ != nullptr;
}

void RigidBody::onEnable() {
    if (auto* w = world()) w->impl_->markBody(this);
}
void RigidBody::onDisable() {
    // The false is keepVelocity: disabling a body does not ask for its motion to be preserved.
    if (auto* w = world()) w->impl_->removeBody(this, false);
}
void RigidBody::onDestroy() {
    if (auto* w = world()) w->impl_->forget(this);
}

Vec3 RigidBody::velocity() const {
    sync();
    // Without a record there is no Bullet body to ask, so the value last stored on the component
    // is returned.
    return rec_ ? fromBt(rec_->body->getLinearVelocity()) : storedVelocity_;
}
void RigidBody::setVelocity(Vec3 v) {
    sync();
    // Outside the world the value is kept on the component. A kinematic body in the world ignores
    // the call, and nothing is stored for later.
    if (!rec_) {
        storedVelocity_ = v;
    } else if (!rec_->kinematic) {
        rec_->body->setLinearVelocity(toBt(v));
    }
}
Vec3 RigidBody::angularVelocity() const {
    sync();
    return rec_ ? fromBt(rec_->body->getAngularVelocity()) : storedAngularVelocity_;
}
void RigidBody::setAngularVelocity(Vec3 w) {
    sync();
    if (!rec_) {
        storedAngularVelocity_ = w;
    } else if (!rec_->kinematic) {
        rec_->body->setAngularVelocity(toBt(w));
    }
}

namespace {
float stepSeconds(const Component& c) { return c.scene().engine().time().fixedDeltaTime; }
}  // namespace

// Forces are not handed to Bullet here but gathered as a velocity change in pendingDv, so several
// calls before a step add up. Calls on a body that is kinematic or outside the world are dropped.
void RigidBody::addForce(Vec3 f, ForceMode m) {
    sync();
    if (!rec_ || rec_->kinematic) return;
    // The floor keeps the divisions below finite when mass is zero or negative.
    float massNow = std::max(mass, 1e-6f);
    switch (m) {
    // Force times step over mass: 10 on a mass of 2 with a 0.02 s step adds 0.1 to the velocity.
    // Impulse leaves out the step, Acceleration the mass, and VelocityChange both.
    case ForceMode::Force: rec_->pendingDv += f * (stepSeconds(*this) / massNow); break;
    case ForceMode::Acceleration: rec_->pendingDv += f * stepSeconds(*this); break;
    case ForceMode::Impulse: rec_->pendingDv += f / massNow; break;
    case ForceMode::VelocityChange: rec_->pendingDv += f; break;
    }
}

void RigidBody::addTorque(Vec3 t, ForceMode m) {
    sync();
    if (!rec_ || rec_->kinematic) return;
    // Force and Impulse collect a torque impulse in pendingAngular, which still has to be
    // multiplied by the inverse inertia at the step. The other two modes are already changes of
    // angular velocity and go to pendingDw, where inertia plays no part.
    switch (m) {
    case ForceMode::Force: rec_->pendingAngular += t * stepSeconds(*this); break;
    case ForceMode::Acceleration: rec_->pendingDw += t * stepSeconds(*this); break;
    case ForceMode::Impulse: rec_->pendingAngular += t; break;
    case ForceMode::VelocityChange: rec_->pendingDw += t; break;
    }
}

void RigidBody::addForceAtPosition(Vec3 f, Vec3 worldPoint, ForceMode m) {
    sync();
    if (!rec_ || rec_->kinematic) return;
    addForce(f, m);
    // The turning part acts like a force (or impulse) of the same mass-scaled size.
    Vec3 arm = worldPoint - worldCenterOfMass();
    // For the mass-free modes f is multiplied by the mass first, because addTorque is then called
    // in a mode that divides by inertia. An Acceleration of 3 on a mass of 2, at right angles to
    // an arm of 0.5, gives a torque of 0.5 * 3 * 2 = 3.
    bool massFree = m == ForceMode::Acceleration || m == ForceMode::VelocityChange;
    Vec3 torque = cross(arm, massFree ? f * std::max(mass, 1e-6f) : f);
    // One-off modes must become Impulse and the continuous ones Force; otherwise the step length
    // would be applied to the turning part when it should not be, or left out when it should.
    bool once = m == ForceMode::Impulse || m == ForceMode::VelocityChange;
    addTorque(torque, once ? ForceMode::Impulse : ForceMode::Force);
}

void RigidBody::setCenterOfMass(Vec3 local) {
    sync();
    // Both fields are set even without a record, so the choice is held on the component until
    // there is a body.
    automaticCenterOfMass = false;
    centerOfMass = local;
    if (rec_ && world_) {
        Vec3 d = local - rec_->com;
        // Mass and inertia are worked out again only when some axis moves by more than 1e-5, so
        // setting the same centre repeatedly costs little.
        if (std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)}) > 1e-5f)
            world_->impl_->applyMassAndCom(*rec_, local);
    }
}

Vec3 RigidBody::worldCenterOfMass() const {
    sync();
    Vec3 com = rec_ ? rec_->com : centerOfMass;
    // The centre is rotated and offset but not scaled, so it is in world units along the object's
    // axes.
    return position() + rotation() * com;
}

// Rigid motion: the centre's velocity plus spin cross arm. A spin of 2 rad/s with a perpendicular
// arm of 3 adds a speed of 6.
Vec3 RigidBody::pointVelocity(Vec3 p) const { return velocity() + cross(angularVelocity(), p - worldCenterOfMass()); }

void RigidBody::movePosition(Vec3 p) {
    sync();
    // The object moves first and its body is then teleported with sweep set. Without a record only
    // the object moves.
    gameObject().setPosition(p);
    if (rec_ && world_) world_->impl_->teleport(*rec_, true);
}

void RigidBody::moveRotation(Quat q) {
    sync();
    gameObject().setRotation(q);
    if (rec_ && world_) world_->impl_->teleport(*rec_, true);
}

Vec3 RigidBody::position() const { return gameObject().position(); }
Quat RigidBody::rotation() const { return gameObject().rotation(); }

Vec3 RigidBody::inertiaTensor() const {
    sync();
    if (!rec_ || rec_->kinematic) return {};
    btVector3 inv = rec_->body->getInvInertiaDiagLocal();
    // Bullet keeps inverse inertia, where 0 means the axis cannot be turned. That is reported as 0
    // instead of dividing by zero; an inverse of 0.5 gives 2.
    auto inverse = [](float v) { return v > 0 ? 1.0f / v : 0.0f; };
    return {inverse(inv.x()), inverse(inv.y()), inverse(inv.z())};
}

// --------------------------------------------------------------------------------------------
// Colliders

void Collider::describe(TypeBuilder<Collider>& t) {
    t.field("isTrigger", &Collider::isTrigger)
        .field("center", &Collider::center)
        .field("friction", &Collider::friction)
        .field("bounciness", &Collider::bounciness);
}

Collider::~Collider() {
    // A collider may have a record of its own or be part of a body's record, so either link means
    // the world still has to forget it.
    if ((rec_ || body_) && world_) world_->impl_->forget(this);
}

PhysicsWorld* Collider::world() const {
    if (!world_ && object()) world_ = PhysicsWorld::of(scene());
    return world_;
}

void Collider::sync() const {
    if (auto* w = world(); w && w->impl_->dirty) w->impl_->flush();
}
bool Collider::inWorld() const {
    sync();
    // A collision object of its own shows as rec_, while a child of a body's compound has a slot
    // of 0 or more.
    return rec_ != nullptr || bodySlot_ >= 0;
}

void Collider::onEnable() {
    if (auto* w = world()) w->impl_->markCollider(this);
}
void Collider::onDisable() {
    if (auto* w = world()) w->impl_->colliderOff(this);
}
void Collider::onDestroy() {
    if (auto* w = world()) w->impl_->forget(this);
}

RigidBody* Collider::attachedRigidbody() const {
    // Mesh colliders count as static even under a RigidBody, so they report no body.
    if (shape() == Shape::Mesh || !object()) return nullptr;
    return gameObject().getComponentInParent<RigidBody>();
}

Bounds Collider::bounds() const {
    const GameObject& o = gameObject();
    // Outside the world the box has no size and sits at the object's position, not at the
    // collider's centre.
    if (!inWorld()) return {o.position(), {}};
    Quat q = o.rotation();
    Vec3 s = o.lossyScale();
    Vec3 ax = q * Vec3::right(), ay = q * Vec3::up(), az = q * Vec3::forward();
    // Half extents of the upright box around a rotated one: each world axis sums the absolute
    // shares of the three turned half sizes. Half sizes (2, 1, 3) turned 90 degrees about y become
    // (3, 1, 2).
    auto boxExtents = [&](Vec3 h) {
        return Vec3{std::fabs(ax.x) * h.x + std::fabs(ay.x) * h.y + std::fabs(az.x) * h.z,
                    std::fabs(ax.y) * h.x + std::fabs(ay.y) * h.y + std::fabs(az.y) * h.z,
                    std::fabs(ax.z) * h.x + std::fabs(ay.z) * h.y + std::fabs(az.z) * h.z};
    };
    // Mirrored objects have negative scale, which must not produce negative extents.
    Vec3 as{std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)};
    switch (shape()) {
    case Shape::Box:
        return {o.transformPoint(center), boxExtents(scale(static_cast<const BoxCollider&>(*this).size, as) * 0.5f)};
    case Shape::Sphere: {
        // A sphere stays round under uneven scale by taking the largest axis: radius 0.5 at scale
        // (1, 2, 3) becomes 1.5.
        float r = static_cast<const SphereCollider&>(*this).radius * std::max({as.x, as.y, as.z});
        return {o.transformPoint(center), {r, r, r}};
    }
    case Shape::Capsule: {
        auto& c = static_cast<const CapsuleCollider&>(*this);
        int axis = std::clamp(c.direction, 0, 2);
        // The radius follows the larger of the two axes across the capsule. For axis 1 the
        // remainders pick 2 and 0, that is z and x.
        float r = c.radius * std::max(as[(axis + 1) % 3], as[(axis + 2) % 3]);
        // Half the distance between the cap centres. Height 2 and radius 0.5 at scale 1 give 0.5;
        // a height below the diameter gives 0, which leaves a sphere.
        float half = std::max(0.0f, 0.5f * c.height * as[axis] - r);
        Vec3 a = axis == 0 ? ax : (axis == 1 ? ay : az);
        return {o.transformPoint(center),
                {std::fabs(a.x) * half + r, std::fabs(a.y) * half + r, std::fabs(a.z) * half + r}};
    }
    case Shape::Mesh: {
        auto& m = static_cast<const MeshCollider&>(*this);
        // The first vertex seeds both corners below, so an empty mesh has to leave here.
        if (m.vertices.empty()) return {o.position(), {}};
        Vec3 lo = o.transformPoint(m.vertices[0]), hi = lo;
        // Every vertex is transformed on each call, so the box is tight but the cost grows with
        // the mesh.
        for (Vec3 v : m.vertices) {
            Vec3 w = o.transformPoint(v);
            lo = {std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z)};
            hi = {std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z)};
        }
        return {(lo + hi) * 0.5f, (hi - lo) * 0.5f};
    }
    }
    return {o.position(), {}};
}

void BoxCollider::describe(TypeBuilder<BoxCollider>& t) { t.inherits<Collider>().field("size", &BoxCollider::size); }

void SphereCollider::describe(TypeBuilder<SphereCollider>& t) {
    t.inherits<Collider>().field("radius", &SphereCollider::radius);
}

void CapsuleCollider::describe(TypeBuilder<CapsuleCollider>& t) {
    t.inherits<Collider>()
        .field("radius", &CapsuleCollider::radius)
        .field("height", &CapsuleCollider::height)
        .field("direction", &CapsuleCollider::direction);
}

void MeshCollider::describe(TypeBuilder<MeshCollider>& t) {
    t.inherits<Collider>().field("vertices", &MeshCollider::vertices).field("triangles", &MeshCollider::triangles);
}

// --------------------------------------------------------------------------------------------
// The current scene's world

namespace {
// The last world looked up, so that rays from game code skip the search of the scene's systems.
Scene* gCachedScene = nullptr;
// Valid only together with gCachedScene; the two are set and cleared as a pair.
PhysicsWorld* gCachedWorld = nullptr;

PhysicsWorld* currentWorld() {
    if (!Engine::exists()) return nullptr;
    Scene* s = Engine::current().scene();
    if (!s) return nullptr;
    // A scene without a world is not a cache hit, so a world added to it later is still found.
    if (s == gCachedScene && gCachedWorld) return gCachedWorld;
    gCachedScene = s;
    gCachedWorld = PhysicsWorld::of(*s);
    return gCachedWorld;
}
}  // namespace

void detail::forgetWorld(PhysicsWorld* w) {
    // Without this the cache would keep a dangling world, and a new scene allocated at the old
    // address would match it.
    if (gCachedWorld == w) {
        gCachedWorld = nullptr;
        gCachedScene = nullptr;
    }
}

namespace physics {
namespace {
RayObserver gRayObserver = nullptr;
void* gRayObserverUser = nullptr;
}  // namespace
// The observer is one process-wide slot: a new one replaces the last, and null turns observing
// off.
void setRayObserver(RayObserver observer, void* user) {
    gRayObserver = observer;
    gRayObserverUser = user;
}
}  // namespace physics

bool PhysicsWorld::raycast(Vec3 origin, Vec3 direction, RaycastHit& hit, float maxDistance, int layerMask,
                           bool hitTriggers) {
    // Called before the cast, so the observer sees rays that miss too, but not their results.
    if (physics::gRayObserver)
        physics::gRayObserver(physics::gRayObserverUser, origin, direction, maxDistance, layerMask, hitTriggers);
    return impl_->raycast(origin, direction, hit, maxDistance, layerMask, hitTriggers);
}

std::uint32_t PhysicsWorld::raycastMany(const RayQuery* rays, int count, RaycastHit* hits, int layerMask,
                                        bool hitTriggers, const RigidBody* ignoreBody) {
    // The result has 32 bits, so at most 32 rays are observed and passed on. A negative count
    // becomes 0.
    count = std::clamp(count, 0, 32);
    if (physics::gRayObserver)
        for (int i = 0; i < count; ++i)
            physics::gRayObserver(physics::gRayObserverUser, rays[i].origin, rays[i].direction, rays[i].maxDistance,
                                  layerMask, hitTriggers);
    return impl_->raycastMany(rays, count, hits, layerMask, hitTriggers, ignoreBody ? ignoreBody->rec_ : nullptr);
}

namespace physics {
bool raycast(Vec3 origin, Vec3 direction, RaycastHit& hit, float maxDistance, int layerMask, bool hitTriggers) {
    auto* w = currentWorld();
    // With no engine, scene or world this is a miss and `hit` is left untouched.
    return w && w->raycast(origin, direction, hit, maxDistance, layerMask, hitTriggers);
}
std::uint32_t raycastMany(const RayQuery* rays, int count, RaycastHit* hits, int layerMask, bool hitTriggers,
                          const RigidBody* ignoreBody) {
    auto* w = currentWorld();
    return w ? w->raycastMany(rays, count, hits, layerMask, hitTriggers, ignoreBody) : 0;
}
Vec3 gravity() {
    auto* w = currentWorld();
    // Callers get ordinary earth gravity when there is no world. A value given to setGravity at
    // such a time is dropped, not remembered.
    return w ? w->gravity() : Vec3{0, -9.81f, 0};
}
void setGravity(Vec3 g) {
    if (auto* w = currentWorld()) w->setGravity(g);
}
void ignoreLayerCollision(int a, int b, bool ignore) {
    if (auto* w = currentWorld()) w->ignoreLayerCollision(a, b, ignore);
}
bool getIgnoreLayerCollision(int a, int b) {
    auto* w = currentWorld();
    return w && w->getIgnoreLayerCollision(a, b);
}
}  // namespace physics

void registerPhysicsTypes() {
    registerTypes<RigidBody, Collider, BoxCollider, SphereCollider, CapsuleCollider, MeshCollider>();
}

void installPhysics(Engine& e) {
    registerPhysicsTypes();
    // One tally is shared by the worlds this factory makes and by the summary writer. Both lambdas
    // hold it by shared_ptr, so the counts outlive any single scene.
    auto tally = std::make_shared<PhysicsTally>();
    e.addSystemFactory([tally](Scene& s) {
        auto w = std::make_unique<PhysicsWorld>(s);
        // The world is configured and given its tally before the move, which leaves `w` empty.
        w->configure(s.settings());
        w->setTally(tally);
        s.addSystem(std::move(w));
    });
    e.addSummaryWriter([tally](nlohmann::json& j) {
        j["physics"] = {{"steps", tally->steps},
                        {"non_finite_steps", tally->nonFiniteSteps},
                        {"non_finite_bodies_max", tally->nonFiniteBodiesMax}};
    });
}

}  // namespace bv
