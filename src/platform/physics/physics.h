#pragma once
// Rigid bodies, colliders, triggers and ray queries of a scene.
//
// Each scene gets one PhysicsWorld (installPhysics). Bodies and colliders join it when their
// object is switched on and their component enabled, and leave it when switched off or
// destroyed. The world steps once per physics step of the engine (Time::fixedDeltaTime
// seconds), after the components' physicsStep hooks, then sends contact callbacks.
//
// Conventions:
// - Velocities are world units/s and rad/s; positions are world units.
// - The object pose is the pose of record: moving a body's object by code teleports the
//   body at the next step (velocity kept); after each step the world writes dynamic bodies'
//   poses back into their objects. Static colliders follow their objects likewise.
//   Ray queries between steps see bodies where the last step (or movePosition) left them.
// - Colliders on a body's object and its descendants (down to the next RigidBody) form the
//   body's shape, fixed when the body joins; a collider switched on or off rebuilds it.
//   Colliders with no RigidBody above them are static.
// - Forces and impulses are gathered and take effect when the world steps, so velocity()
//   does not see them before the step, and setVelocity() does not cancel them.
// - Drag scales the velocity a step starts with, before gravity and pushes are added.
// - Layers: a body collides as the layer of its own object, a static collider or trigger as
//   its object's; ray masks test each shape's own object layer.
// - Contacts: a pair touching after a step that did not touch after the one before sends
//   onCollisionEnter (onTriggerEnter if either is a trigger) to the components of each
//   collider's object and of the object of the body it belongs to; trigger pairs that stop
//   touching send onTriggerExit. Trigger pairs need a body on one side. Pairs dropped because
//   a side was switched off send nothing. Contact::relativeVelocity is the other side's
//   velocity minus this side's at the contact point, as they entered the step.
// - Bodies never sleep. Stepping allocates no heap memory once a scene is running.
// - Callbacks must not load a scene at once (use Engine::loadSceneAsync).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/reflect.h"
#include "platform/core/scene.h"

namespace bv {

class Engine;
class PhysicsWorld;
namespace detail {
struct BodyRec;
struct ColliderRec;
}  // namespace detail

// Impulse: dv = J/m; Acceleration: dv = a*dt (mass-independent); Force: dv = F/m*dt;
// VelocityChange: dv = value.
enum class ForceMode { Force, Acceleration, Impulse, VelocityChange };

// An axis-aligned box.
struct Bounds {
    Vec3 center, extents;  // extents: half the size
    Vec3 min() const { return center - extents; }
    Vec3 max() const { return center + extents; }
    Vec3 size() const { return extents * 2.0f; }
    bool contains(Vec3 p) const {
        Vec3 lo = min(), hi = max();
        return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
    }
};

class Collider;

class RigidBody : public Component {
    BV_COMPONENT(RigidBody)
    static void describe(TypeBuilder<RigidBody>& t);
    ~RigidBody() override;

    float mass = 1;
    float drag = 0;            // per second: each step v *= 1 / (1 + drag * dt)
    float angularDrag = 0.05f; // per second, likewise for angular velocity
    bool useGravity = true;
    bool isKinematic = false;
    float maxAngularVelocity = 7;  // rad/s, applied when the world steps
    // True: the centre of mass is the volume-weighted centroid of the body's solid colliders.
    bool automaticCenterOfMass = true;
    Vec3 centerOfMass;  // object-local, unscaled; used when automaticCenterOfMass is false

    Vec3 velocity() const;  // of the centre of mass
    void setVelocity(Vec3 v);
    Vec3 angularVelocity() const;
    void setAngularVelocity(Vec3 w);
    void addForce(Vec3 f, ForceMode m = ForceMode::Force);
    void addTorque(Vec3 t, ForceMode m = ForceMode::Force);
    void addForceAtPosition(Vec3 f, Vec3 worldPoint, ForceMode m = ForceMode::Force);
    // Sets automaticCenterOfMass = false and moves the centre of mass; the object stays put.
    void setCenterOfMass(Vec3 local);
    Vec3 worldCenterOfMass() const;
    Vec3 pointVelocity(Vec3 worldPoint) const;
    // Puts the body's object at once (velocity kept). A kinematic body moved this way sweeps to
    // the new pose over the next step and pushes what it meets; moving its object by code
    // teleports it instead.
    void movePosition(Vec3 p);
    void moveRotation(Quat q);
    Vec3 position() const;  // the object's world position
    Quat rotation() const;
    // Diagonal inertia about the centre of mass, body axes (mass * units^2).
    Vec3 inertiaTensor() const;
    bool inWorld() const;

    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;

private:
    friend class PhysicsWorld;
    PhysicsWorld* world() const;
    // Brings the world up to date with components switched on since the last step.
    void sync() const;
    mutable PhysicsWorld* world_ = nullptr;
    detail::BodyRec* rec_ = nullptr;
    Vec3 storedVelocity_, storedAngularVelocity_;  // while out of the world
    bool warnedNonFinite_ = false;  // its one warning of a pose or velocity gone non-finite
};

// Base of all collider shapes.
class Collider : public Component {
    BV_COMPONENT(Collider)
    static void describe(TypeBuilder<Collider>& t);
    ~Collider() override;

    bool isTrigger = false;
    Vec3 center;            // object-local offset of the shape, scaled with the object
    float friction = 0.6f;  // pairs use the average of both colliders
    float bounciness = 0;   // pairs use the average of both colliders

    // World axis-aligned box around the shape; empty at the object's position when not in the world.
    Bounds bounds() const;
    // The RigidBody on this object or the nearest ancestor, else nullptr (a static collider).
    RigidBody* attachedRigidbody() const;
    bool inWorld() const;

    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;

    enum class Shape { Box, Sphere, Capsule, Mesh };
    virtual Shape shape() const = 0;

private:
    friend class PhysicsWorld;
    PhysicsWorld* world() const;
    void sync() const;
    mutable PhysicsWorld* world_ = nullptr;
    detail::ColliderRec* rec_ = nullptr;  // own collision object (static colliders and triggers)
    detail::BodyRec* body_ = nullptr;     // the body whose compound shape holds this collider
    int bodySlot_ = -1;                   // child index in that compound
    std::uint32_t id_ = 0;                // orders contact pairs and events
};

class BoxCollider : public Collider {
    BV_COMPONENT(BoxCollider)
    static void describe(TypeBuilder<BoxCollider>& t);
    Vec3 size{1, 1, 1};
    Shape shape() const override { return Shape::Box; }
};

class SphereCollider : public Collider {
    BV_COMPONENT(SphereCollider)
    static void describe(TypeBuilder<SphereCollider>& t);
    float radius = 0.5f;  // scaled by the largest axis of the object's scale
    Shape shape() const override { return Shape::Sphere; }
};

class CapsuleCollider : public Collider {
    BV_COMPONENT(CapsuleCollider)
    static void describe(TypeBuilder<CapsuleCollider>& t);
    float radius = 0.5f;
    float height = 2;   // end to end, caps included
    int direction = 1;  // axis: 0 x, 1 y, 2 z
    Shape shape() const override { return Shape::Capsule; }
};

// A triangle mesh, always static: it never joins a body (attachedRigidbody() is nullptr) and
// follows its object when moved.
class MeshCollider : public Collider {
    BV_COMPONENT(MeshCollider)
    static void describe(TypeBuilder<MeshCollider>& t);
    std::vector<Vec3> vertices;  // object-local
    std::vector<int> triangles;  // three vertex indices per triangle
    Shape shape() const override { return Shape::Mesh; }
};

struct RaycastHit {
    Vec3 point;
    Vec3 normal;
    float distance = 0;
    Collider* collider = nullptr;
    RigidBody* rigidBody = nullptr;
    GameObject* object = nullptr;  // the collider's object
};

// One ray of a raycastMany call.
struct RayQuery {
    Vec3 origin, direction;
    float maxDistance = 0;
};

namespace physics {
constexpr int kDefaultRaycastLayers = ~(1 << 2);  // everything but layer 2 (ignore-rays)
constexpr int kAllLayers = ~0;
// Rays longer than this many units are cut to it.
constexpr float kMaxRayDistance = 10000.0f;

// These act on the current engine's scene world; with no world they do nothing (raycast: false).
// Triggers are not hit unless hitTriggers. A ray starting inside a shape does not hit it.
bool raycast(Vec3 origin, Vec3 direction, RaycastHit& hit, float maxDistance, int layerMask = kDefaultRaycastLayers,
             bool hitTriggers = false);
// Rays that share a mask, cast in one pass over the broadphase (a kart's wheel or bumper rays
// cost little more than one): bit i of the result and hits[i] are what raycast() gives for
// rays[i]; hits[i] is left alone when it misses. At most 32 rays. With `ignoreBody` the rays
// see through that body's colliders and the triggers riding on it (a kart's own wheel rays,
// which start inside it).
std::uint32_t raycastMany(const RayQuery* rays, int count, RaycastHit* hits, int layerMask = kDefaultRaycastLayers,
                          bool hitTriggers = false, const RigidBody* ignoreBody = nullptr);
Vec3 gravity();
void setGravity(Vec3 g);
void ignoreLayerCollision(int a, int b, bool ignore = true);
bool getIgnoreLayerCollision(int a, int b);
// Heap allocations made by the physics library since start-up (for allocation checks).
std::uint64_t libraryAllocations();
// Sees every ray query of every world before it runs (benchmarks replay a scene's rays against
// bare Bullet); null switches it off.
using RayObserver = void (*)(void* user, Vec3 origin, Vec3 direction, float maxDistance, int layerMask,
                             bool hitTriggers);
void setRayObserver(RayObserver observer, void* user);
}  // namespace physics

struct PhysicsStats {
    int bodies = 0;             // dynamic and kinematic bodies
    int staticColliders = 0;    // own collision objects (static colliders, triggers, meshes)
    int touchingPairs = 0;      // collider pairs touching after the last step
    std::uint64_t steps = 0;
    int nonFiniteBodies = 0;    // bodies whose pose or velocity was not finite after the last step
};

// Counts over every world of a run (installPhysics keeps one per engine and reports it in the
// run summary as "physics": {"steps", "non_finite_steps", "non_finite_bodies_max"}).
struct PhysicsTally {
    std::uint64_t steps = 0;
    std::uint64_t nonFiniteSteps = 0;  // steps after which some body was not finite
    int nonFiniteBodiesMax = 0;
};

class PhysicsWorld : public SceneSystem {
public:
    explicit PhysicsWorld(Scene& scene);
    ~PhysicsWorld() override;
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // The scene's world, or nullptr when the scene has none.
    static PhysicsWorld* of(Scene& scene);

    // Reads {"gravity": [x,y,z], "ignoreLayerCollisions": [[a,b],...], "solverIterations": n}.
    // Throws std::runtime_error on a malformed value.
    void configure(const nlohmann::json& settings);

    bool raycast(Vec3 origin, Vec3 direction, RaycastHit& hit, float maxDistance,
                 int layerMask = physics::kDefaultRaycastLayers, bool hitTriggers = false);
    // See physics::raycastMany.
    std::uint32_t raycastMany(const RayQuery* rays, int count, RaycastHit* hits,
                              int layerMask = physics::kDefaultRaycastLayers, bool hitTriggers = false,
                              const RigidBody* ignoreBody = nullptr);
    // The same query through Bullet's general ray cast, several times slower; raycast()
    // intersects boxes, spheres and capsules directly and is checked against this one.
    bool raycastGeneric(Vec3 origin, Vec3 direction, RaycastHit& hit, float maxDistance,
                        int layerMask = physics::kDefaultRaycastLayers, bool hitTriggers = false);
    Vec3 gravity() const;
    void setGravity(Vec3 g);
    void ignoreLayerCollision(int a, int b, bool ignore = true);
    bool getIgnoreLayerCollision(int a, int b) const;
    int solverIterations() const;
    void setSolverIterations(int n);
    PhysicsStats stats() const;
    // Where this world adds its steps and non-finite bodies; none by default.
    void setTally(std::shared_ptr<PhysicsTally> tally);
    Scene& scene() const { return scene_; }

    // Brings bodies and colliders that were switched on or off up to date; queries and steps
    // do this themselves.
    void flush();

    // SceneSystem
    void beforePhysicsStep(float dt) override;
    void physicsStep(float dt) override;
    void objectActivated(GameObject& o) override;
    void objectDeactivated(GameObject& o) override;
    void objectDestroyed(GameObject& o) override;
    void hashState(StateHasher& h) const override;

    struct Impl;

private:
    friend class RigidBody;
    friend class Collider;
    Scene& scene_;
    Impl* impl_;
};

// Every new scene of this engine gets a PhysicsWorld configured from its settings.
void installPhysics(Engine& e);
void registerPhysicsTypes();

}  // namespace bv
