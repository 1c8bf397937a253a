#pragma once
// Internals of the physics world; only the physics library includes this (it needs Bullet).
// The world's code is split by what it does: world_setup.cpp, world_membership.cpp,
// world_bodies.cpp, world_step.cpp and world_rays.cpp.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include "platform/core/engine.h"
#include "platform/physics/physics.h"

namespace bv {
namespace detail {

inline btVector3 toBt(Vec3 v) { return {v.x, v.y, v.z}; }
inline Vec3 fromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
inline btQuaternion toBt(Quat q) { return {q.x, q.y, q.z, q.w}; }
inline Quat fromBt(const btQuaternion& q) { return {q.x(), q.y(), q.z(), q.w()}; }
inline btTransform pose(Vec3 p, Quat q) { return btTransform(toBt(q), toBt(p)); }

// What the world knows about one Bullet collision object; its user pointer.
struct ObjInfo {
    BodyRec* body = nullptr;      // set for body compounds and triggers riding on a body
    ColliderRec* own = nullptr;   // set for objects made for one collider
    int layer = 0;                // layer used by the collision matrix
    std::uint32_t rayLayers = 0;  // union of the layers of the shapes in this object
    bool trigger = false;
    bool dynamic = false;  // a dynamic body's compound
};

// A collider with a collision object of its own: static colliders, meshes and triggers.
struct ColliderRec {
    Collider* collider = nullptr;
    BodyRec* body = nullptr;  // triggers riding on a body
    std::unique_ptr<btCollisionObject> object;
    std::unique_ptr<btCollisionShape> shape;
    std::unique_ptr<btTriangleIndexVertexArray> meshData;
    std::vector<btVector3> meshVertices;  // scaled, object-local
    std::vector<int> meshIndices;
    btTransform local;  // riding triggers: pose relative to the body object's origin
    Vec3 scale;         // lossy scale the shape was built with
    btVector3 riderLo, riderHi;  // riding triggers: the shape's box in this step's rider test
    unsigned version = 0;        // transform version when posed; riders: of its place on the body
    ObjInfo info;
};

struct BodyRec {
    RigidBody* rb = nullptr;
    std::unique_ptr<btRigidBody> body;
    std::unique_ptr<btCompoundShape> compound;
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<Collider*> children;     // by compound child index; nullptr once a child leaves
    std::vector<int> childLayers;
    std::vector<btTransform> childLocal;  // relative to the object origin, unscaled frame
    std::vector<float> childVolume;
    std::vector<ColliderRec*> triggers;
    Vec3 autoCom;     // centroid of the solid children
    Vec3 com;         // applied centre of mass, object-local
    float mass = 1;
    bool kinematic = false;
    bool gravity = true;
    float drag = -1, angularDrag = -1, dampingDt = 0;
    int layer = 0;
    unsigned version = 0;    // object transform version the body was last synced with
    btTransform lastBody;    // body transform when last synced with the object
    Vec3 pendingDv, pendingDw, pendingAngular;  // pendingAngular: torque impulse, times inverse inertia at the step
    btVector3 preLin{0, 0, 0}, preAng{0, 0, 0};  // velocities entering the last step
    ObjInfo info;
    // The compound's children in the world (childWorld, by child index) for the body pose
    // childWorldFor; queries between two moves of the body share them (see childPoses).
    mutable std::vector<btTransform> childWorld;
    mutable btTransform childWorldFor;
    mutable bool childWorldValid = false;
};

// World poses of a body's compound children at `bodyPose` (its Bullet object's pose): the same
// products as bodyPose * child transform, worked out again only when the pose has changed.
inline const std::vector<btTransform>& childPoses(const BodyRec& b, const btTransform& bodyPose) {
    if (!b.childWorldValid || std::memcmp(&b.childWorldFor, &bodyPose, sizeof(btTransform)) != 0) {
        const int n = b.compound->getNumChildShapes();
        b.childWorld.resize(std::size_t(n));
        for (int k = 0; k < n; ++k) b.childWorld[std::size_t(k)] = bodyPose * b.compound->getChildTransform(k);
        b.childWorldFor = bodyPose;
        b.childWorldValid = true;
    }
    return b.childWorld;
}

struct TouchPair {
    std::uint64_t key = 0;
    Collider* a = nullptr;  // lower id
    Collider* b = nullptr;
    bool trigger = false;
    float depth = 0;
    Vec3 point, normalOnA;  // normalOnA points towards a
    BodyRec* bodyA = nullptr;
    BodyRec* bodyB = nullptr;
    bool operator<(const TouchPair& o) const { return key < o.key; }
};

// The leaves of the broadphase's two trees in the order a tree walk meets them, with their
// boxes side by side, so that a ray tests every box in one pass instead of walking the trees.
// Valid while the trees keep the shape they had when it was taken (see key).
struct RayLeaves {
    static constexpr std::size_t kMaxLeaves = 1024;  // past this a ray walks the trees
    std::vector<float> lo[3], hi[3];
    std::vector<float> enter;            // per box a ray meets: where it enters (fraction)
    std::vector<std::uint32_t> picked;   // and which leaf that box is
    std::vector<std::uint32_t> solidLayers, allLayers;  // ObjInfo::rayLayers; solid: 0 for triggers
    std::vector<const btBroadphaseProxy*> proxies;
    std::vector<const btDbvtNode*> stack;
    std::array<std::intptr_t, 9> key{};
    bool taken = false;
    bool fits = false;  // the last copy was taken (not too many leaves)
};

struct PendingEvent {
    enum Kind { CollisionEnter, TriggerEnter, TriggerExit } kind;
    Collider* a;
    Collider* b;
    RigidBody* bodyA;  // the body each collider is attached to, if any
    RigidBody* bodyB;
    Vec3 point, normalOnA, relVelOfBOnA;  // velocity of b relative to a at the point
};

// The leaves (in tree order) of the layers asked for whose boxes overlap [lo, hi]; false when
// there are more than `room`.
bool leavesInBox(const RayLeaves& r, const float lo[3], const float hi[3], std::uint32_t mask, bool triggers,
                 std::uint32_t* out, std::size_t room, std::size_t& found);

// Called by a world that goes away, so no lookup hands it out afterwards.
void forgetWorld(PhysicsWorld* w);

inline ObjInfo* infoOf(const btCollisionObject* o) {
    return o ? static_cast<ObjInfo*>(o->getUserPointer()) : nullptr;
}

inline Collider* colliderOf(const ObjInfo* info, int index) {
    if (!info) return nullptr;
    if (info->own) return info->own->collider;
    if (info->body && index >= 0 && index < int(info->body->children.size())) return info->body->children[index];
    return nullptr;
}

inline float maxAbs(Vec3 v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

inline btTransform staticPose(const Collider& c) {
    const GameObject& o = c.gameObject();
    if (c.shape() == Collider::Shape::Mesh) return pose(o.position(), o.rotation());
    return pose(o.transformPoint(c.center), o.rotation());
}

// Diagonal inertia about `com` (object-local) of a body's solid children, sharing `mass` by volume.
inline btVector3 bodyInertia(const BodyRec& b, Vec3 com, float mass) {
    float total = 0;
    for (float v : b.childVolume) total += v;
    if (b.shapes.empty() || total <= 0) return btVector3(1, 1, 1) * (mass / 6.0f);
    btMatrix3x3 sum(0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (std::size_t i = 0; i < b.shapes.size(); ++i) {
        float m = mass * b.childVolume[i] / total;
        btVector3 local;
        b.shapes[i]->calculateLocalInertia(m, local);
        const btMatrix3x3& r = b.childLocal[i].getBasis();
        btMatrix3x3 diag(local.x(), 0, 0, 0, local.y(), 0, 0, 0, local.z());
        btMatrix3x3 rot = r * diag * r.transpose();
        btVector3 d = b.childLocal[i].getOrigin() - toBt(com);
        float dd = d.dot(d);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                sum[row][col] += rot[row][col] + m * ((row == col ? dd : 0.0f) - d[row] * d[col]);
    }
    return btVector3(sum[0][0], sum[1][1], sum[2][2]);
}

struct LayerFilter : btOverlapFilterCallback {
    const std::array<std::uint32_t, 32>* matrix = nullptr;  // bit b of row a: a and b collide
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override;
    // The same rule for two objects: the layer matrix, never one body with its own parts, a
    // trigger only where one side has a body, and otherwise a dynamic side.
    bool allowed(const ObjInfo* a, const ObjInfo* b) const;
};

}  // namespace detail

struct PhysicsWorld::Impl {
    explicit Impl(PhysicsWorld& w);
    ~Impl();

    PhysicsWorld& owner;
    std::unique_ptr<btDefaultCollisionConfiguration> config;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btDbvtBroadphase> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btDiscreteDynamicsWorld> world;
    detail::LayerFilter filter;
    std::array<std::uint32_t, 32> matrix;

    std::vector<std::unique_ptr<detail::BodyRec>> bodies;       // in the order they joined
    std::vector<std::unique_ptr<detail::ColliderRec>> colliders;  // own objects, in join order
    std::vector<RigidBody*> dirtyBodies;
    std::vector<Collider*> dirtyColliders;
    bool dirty = false;
    std::uint32_t nextColliderId = 1;

    std::vector<detail::TouchPair> prevPairs, curPairs;
    std::vector<detail::PendingEvent> events;
    std::uint64_t steps = 0;
    int nonFiniteBodies = 0;
    std::shared_ptr<PhysicsTally> tally;
    float lastDt = Time::kFixedDeltaTime;
    detail::RayLeaves rayLeaves;

    // Structure
    // Inline, as ray queries and every step call it and there is seldom anything to rebuild.
    void flush() {
        if (dirty) rebuildMarked();
    }
    void rebuildMarked();
    void markBody(RigidBody* rb);
    void markCollider(Collider* c);
    void removeBody(RigidBody* rb, bool keepVelocity);
    void removeColliderRec(Collider* c);
    void colliderOff(Collider* c);
    void forget(RigidBody* rb);
    void forget(Collider* c);
    void buildBody(RigidBody* rb, btVector3 lin, btVector3 ang);
    void buildStatic(Collider* c);
    void refitRider(detail::ColliderRec& r);
    std::unique_ptr<detail::ColliderRec> makeOwnRec(Collider* c, detail::BodyRec* body);
    // Triggers riding on a body stay out of Bullet's world: collectRiderPairs finds what they
    // touch, and rays test them after the broadphase's leaves.
    void addOwnObject(detail::ColliderRec& r) {
        if (!r.body) world->addCollisionObject(r.object.get(), int(r.info.rayLayers), -1);
    }
    void removeOwnObject(detail::ColliderRec& r) {
        if (!r.body) world->removeCollisionObject(r.object.get());
    }
    void readdAll();
    void purgePairs(Collider* c);

    // Bodies
    void applyMassAndCom(detail::BodyRec& b, Vec3 com);
    void applyFlags(detail::BodyRec& b);
    void applyDamping(detail::BodyRec& b, float dt);
    void teleport(detail::BodyRec& b, bool sweep);
    void placeTriggers(detail::BodyRec& b);
    btTransform bodyPoseFromObject(const detail::BodyRec& b) const;

    // Step
    void preStep(float dt);
    void postStep();
    void collectPairs();
    // The pairs of riding triggers and what they overlap, at the poses Bullet's collision
    // detection is about to see; collectPairs adds them to the step's touching pairs.
    void collectRiderPairs();
    std::vector<detail::TouchPair> riderPairs;
    std::vector<std::uint32_t> riderPicked;
    void dispatchEvents();
    void deliver(GameObject* target, GameObject* bodyObject, std::size_t index, bool sideA);

    // `ignore`: a body whose colliders and riders the ray sees through.
    bool raycast(Vec3 origin, Vec3 direction, RaycastHit& hit, float maxDistance, int layerMask, bool hitTriggers,
                 const detail::BodyRec* ignore = nullptr);
    std::uint32_t raycastMany(const RayQuery* rays, int count, RaycastHit* hits, int layerMask, bool hitTriggers,
                              const detail::BodyRec* ignore = nullptr);
    // rayLeaves brought up to date with the broadphase; false when there are too many leaves.
    bool refreshRayLeaves();
    // Tests the riding triggers with a ray walker of world_rays.cpp.
    void testRiders(void* walker);
};

// Inline: the step calls it for every body that moved, and most bodies have no triggers.
inline void PhysicsWorld::Impl::placeTriggers(detail::BodyRec& b) {
    if (b.triggers.empty()) return;
    btTransform objectPose =
        b.body->getWorldTransform() * btTransform(btQuaternion::getIdentity(), -detail::toBt(b.com));
    for (detail::ColliderRec* r : b.triggers) {
        btTransform t = objectPose * r->local;
        r->object->setWorldTransform(t);
        r->object->setInterpolationWorldTransform(t);
    }
}

}  // namespace bv
