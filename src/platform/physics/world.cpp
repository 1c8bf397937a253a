// The Bullet side of the physics world: building collision objects from components, keeping
// them in step with their objects, stepping, contact events and ray queries.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/core/log.h"
#include "platform/physics/world_impl.h"

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bv {

using namespace detail;

namespace {

// Contact points closer than this (units) count as touching; resting contacts jitter well below it.
constexpr float kTouchDistance = 0.01f;
// Centre-of-mass moves smaller than this (units) are ignored, so per-step updates cost nothing.
constexpr float kComTolerance = 1e-5f;

// Bullet allocates through these: blocks come from per-size free lists, so pairs that come and
// go during play reuse memory instead of reaching the heap. Only heap allocations are counted.
struct BlockPool {
    static constexpr int kClasses = 20;           // blocks of 32 << k bytes, up to 16 MiB
    static constexpr std::uint32_t kMagic = 0x42764270;
    // The header sits in front of the pointer Bullet receives and holds a marker and the size
    // class, because release() is given no size.
    static constexpr std::size_t kHeader = 16;    // keeps malloc's 16-byte alignment
    static constexpr std::uint32_t kLarge = 255;  // straight from the heap
    struct Free {
        Free* next;
    };
    Free* lists[kClasses] = {};
    std::mutex mutex;
    std::atomic<std::uint64_t> heapAllocs{0};

    // Gives the smallest class whose block holds n bytes, or kClasses when none does. A request of
    // 100 bytes needs 116 with the header, so it gets class 2, a block of 128.
    static int classFor(std::size_t n) {
        int k = 0;
        while (k < kClasses && (std::size_t(32) << k) < n) ++k;
        return k;
    }
    void* allocate(std::size_t n) {
        std::size_t need = n + kHeader;
        int k = classFor(need);
        char* base = nullptr;
        if (k < kClasses) {
            std::lock_guard<std::mutex> lock(mutex);
            // While a block is free, its first bytes hold the list link in place of the header.
            // That is why the header is written again below for reused and new blocks alike.
            if (Free* f = lists[k]) {
                lists[k] = f->next;
                base = reinterpret_cast<char*>(f);
            }
        }
        if (!base) {
            // Relaxed order is enough, as this is a plain count that guards no other data.
            heapAllocs.fetch_add(1, std::memory_order_relaxed);
            base = static_cast<char*>(std::malloc(k < kClasses ? std::size_t(32) << k : need));
            if (!base) return nullptr;
        }
        auto* h = reinterpret_cast<std::uint32_t*>(base);
        h[0] = kMagic;
        h[1] = k < kClasses ? std::uint32_t(k) : kLarge;
        return base + kHeader;
    }
    void release(void* p) {
        if (!p) return;
        char* base = static_cast<char*>(p) - kHeader;
        auto* h = reinterpret_cast<std::uint32_t*>(base);
        if (h[0] != kMagic || h[1] == kLarge) {
            std::free(h[0] == kMagic ? base : p);
            return;
        }
        std::uint32_t k = h[1];  // read before the free-list link overwrites the header
        std::lock_guard<std::mutex> lock(mutex);
        auto* f = reinterpret_cast<Free*>(base);
        f->next = lists[k];
        lists[k] = f;
    }
    // Fills the pool once: many small blocks for contacts and pairs, a few large ones for the
    // arrays that double as a scene gets busier. Untouched pages cost no memory.
    void prime() {
        static void* held[256];
        for (int k = 0; k < 16; ++k) {
            int n = k < 6 ? 256 : (k < 8 ? 32 : (k < 13 ? 8 : 2));
            // Asking for the block size less the header makes the total fit its class exactly. The
            // blocks are all held before the first is released; releasing each one at once would
            // hand the same block back every time and leave a single one in the list.
            for (int i = 0; i < n; ++i) held[i] = allocate((std::size_t(32) << k) - kHeader);
            for (int i = 0; i < n; ++i) release(held[i]);
        }
    }
};

BlockPool& pool() {
    static BlockPool* p = new BlockPool;  // outlives every world, never destroyed
    return *p;
}
void* poolAlloc(size_t n) { return pool().allocate(n); }
void poolFree(void* p) { pool().release(p); }

bool installPool() {
    btAlignedAllocSetCustom(poolAlloc, poolFree);
    pool().prime();
    return true;
}
// Before main, so that every Bullet block comes from the pool.
const bool gPoolInstalled = installPool();

// Relies on the user pointer being the ObjInfo that makeOwnRec or buildBody put there. Any other
// kind of collision object added to this world would be misread.
ObjInfo* infoOf(const btCollisionObject* o) { return o ? static_cast<ObjInfo*>(o->getUserPointer()) : nullptr; }

// An object with its own record has one collider, so the index, a triangle number for a mesh, is
// ignored. For a body the index is the compound's child slot, and the entry is null once that
// collider has been switched off.
Collider* colliderOf(const ObjInfo* info, int index) {
    if (!info) return nullptr;
    if (info->own) return info->own->collider;
    if (info->body && index >= 0 && index < int(info->body->children.size())) return info->body->children[index];
    return nullptr;
}

// Pairs use the average friction and bounciness of their two colliders.
bool combineMaterials(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                      const btCollisionObjectWrapper* w1, int, int i1) {
    // Bullet calls this as a contact point is added, for objects that carry
    // CF_CUSTOM_MATERIAL_CALLBACK. A side with no collider left counts with friction 0.6 and
    // bounciness 0. Frictions of 0.6 and 0.2, for example, combine to 0.4.
    const Collider* a = colliderOf(infoOf(w0->getCollisionObject()), i0);
    const Collider* b = colliderOf(infoOf(w1->getCollisionObject()), i1);
    float fa = a ? a->friction : 0.6f, fb = b ? b->friction : 0.6f;
    float ra = a ? a->bounciness : 0.0f, rb = b ? b->bounciness : 0.0f;
    cp.m_combinedFriction = 0.5f * (fa + fb);
    cp.m_combinedRestitution = 0.5f * (ra + rb);
    return true;
}

float maxAbs(Vec3 v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }
Vec3 absVec(Vec3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }

// A convex shape for a collider at the given lossy scale; volume in units^3.
std::unique_ptr<btCollisionShape> makeConvex(const Collider& c, Vec3 s, float& volume) {
    switch (c.shape()) {
    case Collider::Shape::Box: {
        Vec3 h = absVec(scale(static_cast<const BoxCollider&>(c).size, s)) * 0.5f;
        // Keeps a flat or zero-scaled box from having no thickness, which would also give it no
        // volume to share in the mass.
        h = {std::max(h.x, 1e-4f), std::max(h.y, 1e-4f), std::max(h.z, 1e-4f)};
        auto shape = std::make_unique<btBoxShape>(toBt(h));
        // The margin lies inside the given half extents, so the outer size stays the same. Half
        // extents of 0.5 get the full 0.04, while a box with a half thickness of 0.05 gets 0.01.
        shape->setMargin(std::min(0.04f, 0.2f * std::min({h.x, h.y, h.z})));
        volume = 8.0f * h.x * h.y * h.z;
        return shape;
    }
    case Collider::Shape::Sphere: {
        float r = std::max(1e-4f, static_cast<const SphereCollider&>(c).radius * maxAbs(s));
        volume = 4.0f / 3.0f * kPi * r * r * r;
        return std::make_unique<btSphereShape>(r);
    }
    case Collider::Shape::Capsule: {
        auto& cc = static_cast<const CapsuleCollider&>(c);
        int axis = std::clamp(cc.direction, 0, 2);
        Vec3 as = absVec(s);
        float r = cc.radius * std::max(as[(axis + 1) % 3], as[(axis + 2) % 3]);
        r = std::max(r, 1e-4f);
        // Bullet wants the length of the cylinder without its caps. Radius 0.5 and height 2 give
        // 1; a height below twice the radius gives 0, a plain sphere. Collider::bounds() uses the
        // same rule, so the two have to change together.
        float cyl = std::max(0.0f, cc.height * as[axis] - 2.0f * r);
        volume = kPi * r * r * cyl + 4.0f / 3.0f * kPi * r * r * r;
        if (axis == 0) return std::make_unique<btCapsuleShapeX>(r, cyl);
        if (axis == 2) return std::make_unique<btCapsuleShapeZ>(r, cyl);
        return std::make_unique<btCapsuleShape>(r, cyl);
    }
    case Collider::Shape::Mesh: break;
    }
    volume = 0;
    return nullptr;
}

}  // namespace

namespace physics {
std::uint64_t libraryAllocations() {
    (void)gPoolInstalled;
    // The total includes the blocks that prime() took: 1536 + 64 + 40 + 6 = 1646. To check for
    // allocations during play, compare two readings rather than testing for zero.
    return pool().heapAllocs.load(std::memory_order_relaxed);
}
}  // namespace physics

// Bullet asks this when two boxes start to overlap and then keeps the pair, so a change of layer,
// trigger or dynamic state has no effect on existing pairs until the object is added again. Parts
// of the same body, including its riding triggers, do not pair up, and solid pairs need a dynamic
// side.
bool LayerFilter::needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const {
    const ObjInfo* a = infoOf(static_cast<const btCollisionObject*>(p0->m_clientObject));
    const ObjInfo* b = infoOf(static_cast<const btCollisionObject*>(p1->m_clientObject));
    if (!a || !b) return false;
    if (a->body && a->body == b->body) return false;
    if (a->trigger || b->trigger) {
        // Trigger events need a body (kinematic or dynamic) on one side.
        if (!a->body && !b->body) return false;
    } else if (!a->dynamic && !b->dynamic) {
        return false;
    }
    // Reading one row is enough because ignoreLayerCollision changes both rows together.
    return ((*matrix)[a->layer & 31] >> (b->layer & 31)) & 1u;
}

// --------------------------------------------------------------------------------------------
// World set-up

PhysicsWorld::Impl::Impl(PhysicsWorld& w) : owner(w) {
    config = std::make_unique<btDefaultCollisionConfiguration>();
    dispatcher = std::make_unique<btCollisionDispatcher>(config.get());
    broadphase = std::make_unique<btDbvtBroadphase>();
    solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    world = std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(), config.get());
    world->setGravity(btVector3(0, -9.81f, 0));
    // Objects that are not active then keep their broadphase box during a step. Static colliders
    // are in that state, so code that moves one has to call updateSingleAabb itself.
    world->setForceUpdateAllAabbs(false);
    // All bits set means that at the start each layer collides with each other layer.
    matrix.fill(~0u);
    filter.matrix = &matrix;
    world->getPairCache()->setOverlapFilterCallback(&filter);
    // This hook is a single global of Bullet shared by the worlds; each one sets the same
    // function.
    gContactAddedCallback = combineMaterials;
    // Room is set aside up front so that these lists do not have to grow during ordinary steps.
    prevPairs.reserve(1024);
    curPairs.reserve(1024);
    for (int k = 0; k < 3; ++k) rayLeaves.lo[k].reserve(256), rayLeaves.hi[k].reserve(256);
    rayLeaves.enter.reserve(256);
    rayLeaves.picked.reserve(256);
    rayLeaves.proxies.reserve(256);
    rayLeaves.allLayers.reserve(256);
    rayLeaves.solidLayers.reserve(256);
    rayLeaves.stack.reserve(128);
    events.reserve(512);
}

PhysicsWorld::Impl::~Impl() {
    // Components may outlive the world, so their links into it are cleared here. Their destructors
    // test those links before they touch world_.
    for (auto& b : bodies) {
        world->removeRigidBody(b->body.get());
        if (b->rb) b->rb->rec_ = nullptr;
        for (Collider* c : b->children)
            if (c) c->body_ = nullptr, c->bodySlot_ = -1;
    }
    for (auto& r : colliders) {
        world->removeCollisionObject(r->object.get());
        if (r->collider) r->collider->rec_ = nullptr;
    }
    bodies.clear();
    colliders.clear();
    // The world goes first because it still uses the solver, broadphase, dispatcher and
    // configuration while it is being destroyed.
    world.reset();
}

PhysicsWorld::PhysicsWorld(Scene& scene) : scene_(scene), impl_(new Impl(*this)) {}
PhysicsWorld::~PhysicsWorld() {
    // Done before the delete so that ray calls from game code cannot find this world in the cache.
    forgetWorld(this);
    delete impl_;
}

PhysicsWorld* PhysicsWorld::of(Scene& scene) { return scene.system<PhysicsWorld>(); }

// Each key is optional and takes effect as it is read, so when a later key is malformed and
// throws, the earlier ones have already been applied. Settings that are not an object are ignored.
void PhysicsWorld::configure(const nlohmann::json& s) {
    if (!s.is_object()) return;
    if (auto it = s.find("gravity"); it != s.end()) {
        const auto& g = *it;
        if (!g.is_array() || g.size() != 3 || !g[0].is_number() || !g[1].is_number() || !g[2].is_number())
            throw std::runtime_error("gravity: expected [x, y, z] in units/s^2, got " + g.dump());
        setGravity({g[0].get<float>(), g[1].get<float>(), g[2].get<float>()});
    }
    if (auto it = s.find("ignoreLayerCollisions"); it != s.end()) {
        if (!it->is_array()) throw std::runtime_error("ignoreLayerCollisions: expected [[a, b], ...]");
        for (const auto& p : *it) {
            if (!p.is_array() || p.size() != 2 || !p[0].is_number_integer() || !p[1].is_number_integer())
                throw std::runtime_error("ignoreLayerCollisions: expected a pair of layer numbers, got " + p.dump());
            int a = p[0].get<int>(), b = p[1].get<int>();
            if (a < 0 || a > 31 || b < 0 || b > 31)
                throw std::runtime_error("ignoreLayerCollisions: layers are 0-31, got " + p.dump());
            ignoreLayerCollision(a, b, true);
        }
    }
    if (auto it = s.find("solverIterations"); it != s.end()) {
        if (!it->is_number_integer() || it->get<int>() < 1)
            throw std::runtime_error("solverIterations: expected a whole number >= 1, got " + it->dump());
        setSolverIterations(it->get<int>());
    }
}

Vec3 PhysicsWorld::gravity() const { return fromBt(impl_->world->getGravity()); }
void PhysicsWorld::setGravity(Vec3 g) {
    impl_->world->setGravity(toBt(g));
    // Bodies without world gravity keep theirs (zero).
    for (auto& b : impl_->bodies)
        if (!b->gravity) b->body->setGravity(btVector3(0, 0, 0));
}

void PhysicsWorld::ignoreLayerCollision(int a, int b, bool ignore) {
    if (a < 0 || a > 31 || b < 0 || b > 31) return;
    auto& m = impl_->matrix;
    // The old rows are kept to tell whether anything changed, since adding all objects again is
    // costly. Ignoring layers 3 and 8 clears bit 8 of row 3 and bit 3 of row 8.
    std::uint32_t ra = m[a], rb = m[b];
    if (ignore) {
        m[a] &= ~(1u << b);
        m[b] &= ~(1u << a);
    } else {
        m[a] |= 1u << b;
        m[b] |= 1u << a;
    }
    if (m[a] != ra || m[b] != rb) impl_->readdAll();
}

bool PhysicsWorld::getIgnoreLayerCollision(int a, int b) const {
    if (a < 0 || a > 31 || b < 0 || b > 31) return false;
    return !((impl_->matrix[a] >> b) & 1u);
}

int PhysicsWorld::solverIterations() const { return impl_->world->getSolverInfo().m_numIterations; }
void PhysicsWorld::setSolverIterations(int n) { impl_->world->getSolverInfo().m_numIterations = std::max(1, n); }

PhysicsStats PhysicsWorld::stats() const {
    PhysicsStats s;
    s.bodies = int(impl_->bodies.size());
    s.staticColliders = int(impl_->colliders.size());
    // collectPairs swaps its lists at the end, so prevPairs holds the pairs of the step that has
    // just finished.
    s.touchingPairs = int(impl_->prevPairs.size());
    s.steps = impl_->steps;
    s.nonFiniteBodies = impl_->nonFiniteBodies;
    return s;
}

void PhysicsWorld::setTally(std::shared_ptr<PhysicsTally> tally) { impl_->tally = std::move(tally); }

void PhysicsWorld::flush() { impl_->flush(); }

void PhysicsWorld::beforePhysicsStep(float) { impl_->flush(); }

void PhysicsWorld::physicsStep(float dt) {
    Impl& m = *impl_;
    // The order matters from here on. Joins and edits must reach Bullet before it steps, poses
    // must be written back before contacts are gathered, and callbacks come last so that game code
    // sees a finished step.
    m.flush();
    m.preStep(dt);
    // With zero substeps allowed, Bullet advances by exactly dt in one go and does not split or
    // interpolate the time.
    m.world->stepSimulation(dt, 0);
    ++m.steps;
    m.postStep();
    if (m.tally) {
        ++m.tally->steps;
        if (m.nonFiniteBodies) {
            ++m.tally->nonFiniteSteps;
            m.tally->nonFiniteBodiesMax = std::max(m.tally->nonFiniteBodiesMax, m.nonFiniteBodies);
        }
    }
    // Bullet's boxes are from before the bodies moved; queries between steps need the new ones.
    m.world->updateAabbs();
    m.collectPairs();
    m.dispatchEvents();
}

// Components leave and join through their onDisable / onEnable hooks.
void PhysicsWorld::objectActivated(GameObject&) {}
void PhysicsWorld::objectDeactivated(GameObject&) {}
void PhysicsWorld::objectDestroyed(GameObject&) {}

void PhysicsWorld::hashState(StateHasher& h) const {
    scene_.forEachObject([&](GameObject& o) {
        for (auto& c : o.components())
            if (auto* rb = dynamic_cast<RigidBody*>(c.get()); rb && rb->rec_) {
                // Only bodies with a record are hashed, in the order the scene visits its objects,
                // so the result does not depend on the order of the bodies list.
                h.vec(rb->velocity());
                h.vec(rb->angularVelocity());
            }
    });
}


// --------------------------------------------------------------------------------------------
// Joining and leaving

void PhysicsWorld::Impl::markBody(RigidBody* rb) {
    if (std::find(dirtyBodies.begin(), dirtyBodies.end(), rb) == dirtyBodies.end()) dirtyBodies.push_back(rb);
    dirty = true;
}

void PhysicsWorld::Impl::markCollider(Collider* c) {
    if (std::find(dirtyColliders.begin(), dirtyColliders.end(), c) == dirtyColliders.end())
        dirtyColliders.push_back(c);
    dirty = true;
}

void PhysicsWorld::Impl::flush() {
    if (!dirty) return;
    // Cleared before the work starts, so that anything marked while the lists are handled sets it
    // again.
    dirty = false;
    // Colliders come first because they can add to dirtyBodies: a collider under a body is taken
    // in by rebuilding that body, not on its own.
    for (std::size_t i = 0; i < dirtyColliders.size(); ++i) {
        Collider* c = dirtyColliders[i];
        // Only a record without a body is dropped here. A trigger riding on a body is removed when
        // that body is rebuilt.
        if (c->rec_ && !c->rec_->body) removeColliderRec(c);
        if (!c->isActiveAndEnabled()) continue;
        if (RigidBody* rb = c->attachedRigidbody()) {
            // With its RigidBody disabled, the collider stays out of the world altogether; it does
            // not turn static. It joins when the body is enabled and marked.
            if (rb->isActiveAndEnabled()) markBody(rb);
        } else {
            buildStatic(c);
        }
    }
    dirtyColliders.clear();
    for (std::size_t i = 0; i < dirtyBodies.size(); ++i) {
        RigidBody* rb = dirtyBodies[i];
        // Velocities set while the body was out of the world are the starting point. If it is
        // already in the world, this is a rebuild, and the live velocities replace them so that a
        // change of colliders does not stop the body.
        btVector3 lin = toBt(rb->storedVelocity_), ang = toBt(rb->storedAngularVelocity_);
        if (rb->rec_) {
            lin = rb->rec_->body->getLinearVelocity();
            ang = rb->rec_->body->getAngularVelocity();
            removeBody(rb, true);
        }
        if (rb->isActiveAndEnabled()) buildBody(rb, lin, ang);
    }
    dirtyBodies.clear();
}

// Forgetting a pair means no exit event for it. If the collider comes back and still touches, the
// next step sees a new pair and sends an enter event again. remove_if keeps the order of the rest,
// which collectPairs needs sorted by key.
void PhysicsWorld::Impl::purgePairs(Collider* c) {
    prevPairs.erase(std::remove_if(prevPairs.begin(), prevPairs.end(),
                                   [c](const TouchPair& p) { return p.a == c || p.b == c; }),
                    prevPairs.end());
}

void PhysicsWorld::Impl::removeColliderRec(Collider* c) {
    ColliderRec* r = c->rec_;
    if (!r) return;
    // A riding trigger is also listed by its body. It must leave that list before its record is
    // freed below, or placeTriggers would use a dead pointer.
    if (r->body) {
        auto& t = r->body->triggers;
        t.erase(std::remove(t.begin(), t.end(), r), t.end());
    }
    world->removeCollisionObject(r->object.get());
    c->rec_ = nullptr;
    purgePairs(c);
    // Erasing frees the record along with the collision object and shape it owns, so the Bullet
    // world has to let go of the object first.
    colliders.erase(std::remove_if(colliders.begin(), colliders.end(),
                                   [r](const std::unique_ptr<ColliderRec>& p) { return p.get() == r; }),
                    colliders.end());
}

void PhysicsWorld::Impl::removeBody(RigidBody* rb, bool keepVelocity) {
    BodyRec* b = rb->rec_;
    if (!b) return;
    if (!keepVelocity) {
        rb->storedVelocity_ = {};
        rb->storedAngularVelocity_ = {};
    }
    while (!b->triggers.empty()) removeColliderRec(b->triggers.back()->collider);
    for (Collider* c : b->children) {
        // Slots of colliders that were switched off since the body was built are null, and
        // colliderOff has already purged their pairs.
        if (!c) continue;
        c->body_ = nullptr;
        c->bodySlot_ = -1;
        purgePairs(c);
    }
    world->removeRigidBody(b->body.get());
    rb->rec_ = nullptr;
    // This frees the record, so b must not be used afterwards. The pairs that pointed to it were
    // purged above and do not reach collectPairs.
    bodies.erase(std::remove_if(bodies.begin(), bodies.end(),
                                [b](const std::unique_ptr<BodyRec>& p) { return p.get() == b; }),
                 bodies.end());
}

void PhysicsWorld::Impl::colliderOff(Collider* c) {
    if (c->rec_) {
        // Read before the record is freed. The body is then rebuilt at the next flush without this
        // trigger.
        BodyRec* b = c->rec_->body;
        removeColliderRec(c);
        if (b) markBody(b->rb);
    }
    if (BodyRec* b = c->body_) {
        // The slot is emptied rather than erased, because Bullet's child indices have to keep
        // matching the children list until the rebuild. Meanwhile contacts and rays on the empty
        // slot find no collider.
        b->children[c->bodySlot_] = nullptr;
        c->body_ = nullptr;
        c->bodySlot_ = -1;
        purgePairs(c);
        markBody(b->rb);
    }
}

void PhysicsWorld::Impl::forget(RigidBody* rb) {
    removeBody(rb, false);
    // Removed from the queue as well, or the next flush would follow a pointer to a destroyed
    // component.
    dirtyBodies.erase(std::remove(dirtyBodies.begin(), dirtyBodies.end(), rb), dirtyBodies.end());
}

void PhysicsWorld::Impl::forget(Collider* c) {
    colliderOff(c);
    dirtyColliders.erase(std::remove(dirtyColliders.begin(), dirtyColliders.end(), c), dirtyColliders.end());
    // A callback may destroy a collider while events are being sent. The event is blanked, not
    // erased, so that the indices dispatchEvents and deliver are working with stay valid.
    for (auto& e : events)
        if (e.a == c || e.b == c) e.a = e.b = nullptr;
}

namespace {
btTransform staticPose(const Collider& c) {
    const GameObject& o = c.gameObject();
    // A mesh is placed by its object's pose alone. Its center field is not used, and its scale is
    // already in the vertices.
    if (c.shape() == Collider::Shape::Mesh) return pose(o.position(), o.rotation());
    return pose(o.transformPoint(c.center), o.rotation());
}
}  // namespace

std::unique_ptr<ColliderRec> PhysicsWorld::Impl::makeOwnRec(Collider* c, BodyRec* body) {
    GameObject& o = c->gameObject();
    auto r = std::make_unique<ColliderRec>();
    r->collider = c;
    r->body = body;
    r->scale = o.lossyScale();
    // Given once and kept when the collider is rebuilt, so contact pairs keep the same key and
    // order. Zero means not yet numbered.
    if (c->id_ == 0) c->id_ = nextColliderId++;
    if (c->shape() == Collider::Shape::Mesh) {
        auto& m = static_cast<MeshCollider&>(*c);
        // Left-over indices that do not make a whole triangle are dropped: 7 indices give 2
        // triangles.
        std::size_t nTri = m.triangles.size() / 3;
        r->meshVertices.reserve(m.vertices.size());
        for (Vec3 v : m.vertices) r->meshVertices.push_back(toBt(scale(v, r->scale)));
        for (std::size_t t = 0; t < nTri * 3; ++t) {
            int idx = m.triangles[t];
            if (idx < 0 || idx >= int(m.vertices.size())) {
                log::warn("MeshCollider on " + o.path() + ": triangle index " + std::to_string(idx) +
                          " out of range; mesh left out");
                // Clearing the list makes the size test below return null, so one bad index leaves
                // out the whole mesh rather than a single triangle.
                r->meshIndices.clear();
                break;
            }
            r->meshIndices.push_back(idx);
        }
        if (r->meshIndices.size() < 3) return nullptr;
        // Bullet keeps pointers to these arrays and does not copy them, so both live in the record
        // next to the shape and must not be resized afterwards. Element 0 exists because at least
        // one index passed the range check.
        r->meshData = std::make_unique<btTriangleIndexVertexArray>(
            int(r->meshIndices.size() / 3), r->meshIndices.data(), int(3 * sizeof(int)), int(r->meshVertices.size()),
            &r->meshVertices[0].m_floats[0], int(sizeof(btVector3)));
        r->shape = std::make_unique<btBvhTriangleMeshShape>(r->meshData.get(), true);
    } else {
        float vol = 0;
        r->shape = makeConvex(*c, r->scale, vol);
    }
    btTransform shapePose = staticPose(*c);
    r->object = std::make_unique<btCollisionObject>();
    r->object->setCollisionShape(r->shape.get());
    int flags = r->object->getCollisionFlags();
    // A trigger on a body is moved from outside at each step, so it is marked kinematic and kept
    // active. Others are static and marked as sleeping, which leaves them out of the box updates
    // of each step.
    if (body)
        flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    else
        flags |= btCollisionObject::CF_STATIC_OBJECT;
    // A trigger is still detected but pushes nothing back, so it needs no combined friction or
    // bounciness.
    if (c->isTrigger)
        flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    else
        flags |= btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
    r->object->setCollisionFlags(flags);
    r->object->setActivationState(body ? DISABLE_DEACTIVATION : ISLAND_SLEEPING);
    r->object->setWorldTransform(shapePose);
    r->object->setInterpolationWorldTransform(shapePose);
    r->object->setFriction(c->friction);
    r->object->setRestitution(c->bounciness);
    r->info.own = r.get();
    r->info.body = body;
    r->info.layer = o.layer() & 31;
    r->info.rayLayers = 1u << r->info.layer;
    r->info.trigger = c->isTrigger;
    // Points into the record itself, which therefore has to stay at one address; the world holds
    // it through a unique_ptr.
    r->object->setUserPointer(&r->info);
    r->version = o.transformVersion();
    return r;
}

void PhysicsWorld::Impl::addOwnObject(ColliderRec& r) {
    // The group and mask are required by the call, but with an overlap filter installed
    // LayerFilter decides which pairs form.
    world->addCollisionObject(r.object.get(), int(r.info.rayLayers), -1);
}

void PhysicsWorld::Impl::buildStatic(Collider* c) {
    auto r = makeOwnRec(c, nullptr);
    // Null means the mesh had no usable triangles. The collider then has no record and counts as
    // not in the world.
    if (!r) return;
    c->rec_ = r.get();
    addOwnObject(*r);
    colliders.push_back(std::move(r));
}

btTransform PhysicsWorld::Impl::bodyPoseFromObject(const BodyRec& b) const {
    GameObject& o = b.rb->gameObject();
    Vec3 p = o.position();
    Quat q = o.rotation();
    // Bullet places a body by its centre of mass, the object by its origin. With the centre at (0,
    // 1, 0) and no rotation, an object at height 4 has its body at 5. postStep undoes the same
    // offset.
    return btTransform(toBt(q), toBt(p + q * b.com));
}

namespace {
// Diagonal inertia about `com` (object-local) of a body's solid children, sharing `mass` by volume.
btVector3 bodyInertia(const BodyRec& b, Vec3 com, float mass) {
    float total = 0;
    for (float v : b.childVolume) total += v;
    // With no solid volume to measure, the body turns like a cube of side 1, whose inertia is mass
    // / 6 about each axis.
    if (b.shapes.empty() || total <= 0) return btVector3(1, 1, 1) * (mass / 6.0f);
    btMatrix3x3 sum(0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (std::size_t i = 0; i < b.shapes.size(); ++i) {
        float m = mass * b.childVolume[i] / total;
        btVector3 local;
        b.shapes[i]->calculateLocalInertia(m, local);
        const btMatrix3x3& r = b.childLocal[i].getBasis();
        btMatrix3x3 diag(local.x(), 0, 0, 0, local.y(), 0, 0, 0, local.z());
        // Turns the child's inertia from its own axes into the body's axes before summing.
        btMatrix3x3 rot = r * diag * r.transpose();
        btVector3 d = b.childLocal[i].getOrigin() - toBt(com);
        float dd = d.dot(d);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                sum[row][col] += rot[row][col] + m * ((row == col ? dd : 0.0f) - d[row] * d[col]);
    }
    return btVector3(sum[0][0], sum[1][1], sum[2][2]);
}
}  // namespace

void PhysicsWorld::Impl::buildBody(RigidBody* rb, btVector3 lin, btVector3 ang) {
    GameObject& o = rb->gameObject();
    auto b = std::make_unique<BodyRec>();
    BodyRec* br = b.get();
    b->rb = rb;
    Vec3 bp = o.position();
    Quat bq = o.rotation(), bqi = bq.inverse();

    std::vector<Collider*> found;
    o.getComponentsInChildren<Collider>(found);
    std::vector<Collider*> triggers;
    float totalVol = 0;
    Vec3 weighted;
    for (Collider* c : found) {
        // Colliders below another RigidBody belong to that one. Meshes report no body and are
        // skipped too.
        if (!c->isActiveAndEnabled() || c->shape() == Collider::Shape::Mesh || c->attachedRigidbody() != rb) continue;
        // The collider may still be in the world as a static one from before this body appeared
        // above it, and must not be there twice.
        if (c->rec_) removeColliderRec(c);
        if (c->id_ == 0) c->id_ = nextColliderId++;
        if (c->isTrigger) {
            triggers.push_back(c);
            continue;
        }
        GameObject& co = c->gameObject();
        float vol = 0;
        auto shape = makeConvex(*c, co.lossyScale(), vol);
        // Shape poses are relative to the object without its scale, because the scale is already
        // built into the shape and into the transformed centre.
        Vec3 lp = bqi * (co.transformPoint(c->center) - bp);
        Quat lq = (bqi * co.rotation()).normalized();
        b->childLocal.push_back(pose(lp, lq));
        b->childVolume.push_back(vol);
        b->childLayers.push_back(co.layer() & 31);
        b->shapes.push_back(std::move(shape));
        c->body_ = br;
        // children, shapes, childLocal, childVolume and childLayers grow together, so one index
        // serves them all and also names the compound's child. Contacts and rays rely on that to
        // find the collider.
        c->bodySlot_ = int(b->children.size());
        b->children.push_back(c);
        totalVol += vol;
        weighted += lp * vol;
    }
    // Volumes of 1 at the origin and 3 at height 1 put the centre at height 0.75. Triggers were
    // left out above, so they add neither volume nor weight.
    b->autoCom = totalVol > 0 ? weighted / totalVol : Vec3{};
    if (rb->automaticCenterOfMass) rb->centerOfMass = b->autoCom;
    b->com = rb->automaticCenterOfMass ? b->autoCom : rb->centerOfMass;
    b->mass = std::max(rb->mass, 1e-6f);
    b->kinematic = rb->isKinematic;
    b->gravity = rb->useGravity;
    b->layer = o.layer() & 31;

    b->compound = std::make_unique<btCompoundShape>(false, int(b->shapes.size()));
    for (std::size_t i = 0; i < b->shapes.size(); ++i) {
        btTransform t = b->childLocal[i];
        // The compound's origin must be the centre of mass, since Bullet turns a body about its
        // origin. childLocal keeps the poses relative to the object, so applyMassAndCom can shift
        // them again.
        t.setOrigin(t.getOrigin() - toBt(b->com));
        b->compound->addChildShape(t, b->shapes[i].get());
    }
    btVector3 inertia = bodyInertia(*b, b->com, b->mass);
    // Bullet takes mass 0 to mean that nothing can push the body, which is what a kinematic one
    // needs.
    btRigidBody::btRigidBodyConstructionInfo ci(b->kinematic ? 0.0f : b->mass, nullptr, b->compound.get(),
                                                b->kinematic ? btVector3(0, 0, 0) : inertia);
    ci.m_startWorldTransform = bodyPoseFromObject(*b);
    b->body = std::make_unique<btRigidBody>(ci);
    btRigidBody& body = *b->body;
    body.setCollisionFlags(body.getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK |
                           (b->kinematic ? btCollisionObject::CF_KINEMATIC_OBJECT : 0));
    body.setActivationState(DISABLE_DEACTIVATION);
    if (!b->gravity) {
        body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
        body.setGravity(btVector3(0, 0, 0));
    }
    b->info.body = br;
    b->info.layer = b->layer;
    b->info.dynamic = !b->kinematic;
    // A body can hold shapes on several layers. Their union lets a ray skip the whole body
    // quickly; each child is then tested against its own layer.
    for (int l : b->childLayers) b->info.rayLayers |= 1u << l;
    body.setUserPointer(&b->info);
    // Uses the step length of the last step. preStep applies it again if the next one differs.
    applyDamping(*b, lastDt);
    world->addRigidBody(&body, int(1u << b->layer), -1);
    if (!b->kinematic) {
        body.setLinearVelocity(lin);
        body.setAngularVelocity(ang);
    }
    b->lastBody = body.getWorldTransform();
    // Remembers the pose version that this body was built from, so the next step does not take it
    // for a move made by code.
    b->version = o.transformVersion();
    rb->rec_ = br;
    // From now on the Bullet body holds the velocity. The parked values are cleared so that a
    // later join cannot pick up old ones.
    rb->storedVelocity_ = {};
    rb->storedAngularVelocity_ = {};
    bodies.push_back(std::move(b));

    // Triggers become separate objects that ride along, so they can report overlaps without being
    // part of the solid shape or its inertia. This comes after the body is registered because
    // their records point to it.
    for (Collider* c : triggers) {
        auto r = makeOwnRec(c, br);
        if (!r) continue;
        GameObject& co = c->gameObject();
        r->local = pose(bqi * (co.transformPoint(c->center) - bp), (bqi * co.rotation()).normalized());
        c->rec_ = r.get();
        br->triggers.push_back(r.get());
        addOwnObject(*r);
        colliders.push_back(std::move(r));
    }
    placeTriggers(*br);
}

// Taking an object out destroys its cached pairs, and adding it again makes Bullet ask LayerFilter
// afresh with the new matrix. The touching pairs of the last step are kept, so contacts that go on
// are not reported as new.
void PhysicsWorld::Impl::readdAll() {
    for (auto& b : bodies) {
        world->removeRigidBody(b->body.get());
        world->addRigidBody(b->body.get(), int(1u << b->layer), -1);
        if (!b->gravity) b->body->setGravity(btVector3(0, 0, 0));
    }
    for (auto& r : colliders) {
        world->removeCollisionObject(r->object.get());
        addOwnObject(*r);
    }
}

// --------------------------------------------------------------------------------------------
// Bodies

void PhysicsWorld::Impl::applyMassAndCom(BodyRec& b, Vec3 com) {
    btRigidBody& body = *b.body;
    btTransform t = body.getWorldTransform();
    const btMatrix3x3& basis = t.getBasis();
    // How far the centre moves in world space. The body's origin moves by this much while its
    // shapes move back by the same amount, so nothing shifts visibly.
    btVector3 shift = basis * toBt(com - b.com);
    for (std::size_t i = 0; i < b.childLocal.size(); ++i) {
        btTransform ct = b.childLocal[i];
        ct.setOrigin(ct.getOrigin() - toBt(com));
        // False puts off the bounding box update, which is then done once after the loop.
        b.compound->updateChildTransform(int(i), ct, false);
    }
    b.compound->recalculateLocalAabb();
    if (!b.kinematic) {
        // Keep the velocity of every point of the body.
        body.setLinearVelocity(body.getLinearVelocity() + body.getAngularVelocity().cross(shift));
    }
    b.com = com;
    b.mass = std::max(b.rb->mass, 1e-6f);
    if (b.kinematic)
        body.setMassProps(0, btVector3(0, 0, 0));
    else
        body.setMassProps(b.mass, bodyInertia(b, com, b.mass));
    t.setOrigin(t.getOrigin() + shift);
    body.setWorldTransform(t);
    btTransform it = body.getInterpolationWorldTransform();
    it.setOrigin(it.getOrigin() + shift);
    // Shifted along with the pose, or a kinematic body would seem to have moved during the next
    // step and get a velocity from it.
    body.setInterpolationWorldTransform(it);
    body.updateInertiaTensor();
    b.lastBody = t;
    if (body.getBroadphaseHandle()) world->updateSingleAabb(&body);
}

void PhysicsWorld::Impl::applyFlags(BodyRec& b) {
    btRigidBody& body = *b.body;
    // Out of the world while its kind changes, because both the pair filter and the gravity that
    // Bullet hands out are settled when a body is added.
    world->removeRigidBody(&body);
    b.kinematic = b.rb->isKinematic;
    int flags = body.getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT;
    if (b.kinematic) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    body.setCollisionFlags(flags);
    b.info.dynamic = !b.kinematic;
    if (b.kinematic) {
        body.setMassProps(0, btVector3(0, 0, 0));
        body.setLinearVelocity(btVector3(0, 0, 0));
        body.setAngularVelocity(btVector3(0, 0, 0));
    } else {
        body.setMassProps(b.mass, bodyInertia(b, b.com, b.mass));
    }
    body.updateInertiaTensor();
    // Start and end pose of the coming step are made equal, so a body that has just become
    // kinematic gets no velocity from older motion.
    body.setInterpolationWorldTransform(body.getWorldTransform());
    world->addRigidBody(&body, int(1u << b.layer), -1);
    if (!b.gravity) body.setGravity(btVector3(0, 0, 0));
}

void PhysicsWorld::Impl::applyDamping(BodyRec& b, float dt) {
    const RigidBody& rb = *b.rb;
    // The power functions below cost more than this test, and drag and step length seldom change.
    if (rb.drag == b.drag && rb.angularDrag == b.angularDrag && dt == b.dampingDt) return;
    b.drag = rb.drag;
    b.angularDrag = rb.angularDrag;
    b.dampingDt = dt;
    // Bullet scales velocity by (1 - d)^dt each step; choose d so that this is 1 / (1 + drag * dt).
    auto map = [dt](float drag) {
        if (drag <= 0 || dt <= 0) return 0.0f;
        // Solving (1 - d)^dt = 1 / (1 + drag * dt) for d. With drag 1 and dt 0.02 that is 1 -
        // 1.02^-50, about 0.63, and each step then divides the velocity by 1.02.
        return float(1.0 - std::pow(1.0 + double(drag) * dt, -1.0 / dt));
    };
    b.body->setDamping(map(b.drag), map(b.angularDrag));
}

void PhysicsWorld::Impl::teleport(BodyRec& b, bool sweep) {
    btRigidBody& body = *b.body;
    btTransform t = bodyPoseFromObject(b);
    body.setWorldTransform(t);
    // Bullet works out a kinematic body's velocity from the gap between this older pose and the
    // new one. Leaving it alone makes a move of 0.1 in a step of 0.02 s push at 5 units/s; setting
    // it makes the move a jump with no speed.
    if (!(sweep && b.kinematic)) body.setInterpolationWorldTransform(t);
    body.updateInertiaTensor();
    b.lastBody = t;
    // Marks the move as handled, so preStep does not teleport the body a second time.
    b.version = b.rb->gameObject().transformVersion();
    world->updateSingleAabb(&body);
    placeTriggers(b);
}

void PhysicsWorld::Impl::placeTriggers(BodyRec& b) {
    if (b.triggers.empty()) return;
    // Takes the centre of mass offset back out, since the triggers' local poses are relative to
    // the object.
    btTransform objectPose = b.body->getWorldTransform() * btTransform(btQuaternion::getIdentity(), -toBt(b.com));
    for (ColliderRec* r : b.triggers) {
        btTransform t = objectPose * r->local;
        r->object->setWorldTransform(t);
        r->object->setInterpolationWorldTransform(t);
        world->updateSingleAabb(r->object.get());
    }
}

// --------------------------------------------------------------------------------------------
// Stepping

void PhysicsWorld::Impl::preStep(float dt) {
    lastDt = dt;
    for (auto& bp : bodies) {
        BodyRec& b = *bp;
        RigidBody& rb = *b.rb;
        GameObject& o = rb.gameObject();
        btRigidBody& body = *b.body;
        // Fields are public and change without notice, so each step compares them with the
        // record's copies. This one comes first because the steps below depend on b.kinematic.
        if (rb.isKinematic != b.kinematic) applyFlags(b);
        if ((o.layer() & 31) != b.layer) {
            b.layer = o.layer() & 31;
            b.info.layer = b.layer;
            world->removeRigidBody(&body);
            world->addRigidBody(&body, int(1u << b.layer), -1);
            if (!b.gravity) body.setGravity(btVector3(0, 0, 0));
        }
        // While the centre is automatic, a value written to the field by hand is overwritten here;
        // setCenterOfMass switches automatic off for that reason.
        if (rb.automaticCenterOfMass) rb.centerOfMass = b.autoCom;
        Vec3 dc = rb.centerOfMass - b.com;
        if (std::max(rb.mass, 1e-6f) != b.mass || maxAbs(dc) > kComTolerance) applyMassAndCom(b, rb.centerOfMass);
        if (rb.useGravity != b.gravity) {
            b.gravity = rb.useGravity;
            if (b.gravity) {
                body.setFlags(body.getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
                body.setGravity(world->getGravity());
            } else {
                body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
                body.setGravity(btVector3(0, 0, 0));
            }
        }
        applyDamping(b, dt);
        // The object was moved by code since the last sync, so the body follows without a sweep
        // and keeps its velocity.
        if (o.transformVersion() != b.version) teleport(b, false);
        if (!b.kinematic) {
            btVector3 v = body.getLinearVelocity() + toBt(b.pendingDv);
            btVector3 w = body.getAngularVelocity() + toBt(b.pendingDw);
            if (b.pendingAngular != Vec3{}) {
                // The world inertia depends on the orientation, which may have changed since
                // Bullet last computed it.
                body.updateInertiaTensor();
                w += body.getInvInertiaTensorWorld() * toBt(b.pendingAngular);
            }
            float maxW = std::max(0.0f, rb.maxAngularVelocity);
            float len = w.length();
            // With a limit of 7, a spin of 14 is halved. A body at rest has len 0, which is not
            // above the limit, so there is no division by zero.
            if (len > maxW) w *= maxW / len;
            body.setLinearVelocity(v);
            body.setAngularVelocity(w);
        }
        // Cleared for kinematic bodies too, so pushes gathered before a switch to kinematic do not
        // show up later.
        b.pendingDv = b.pendingDw = b.pendingAngular = Vec3{};
        // Velocities as they enter the step. The solver changes them on impact, so collectPairs
        // uses these copies to tell how fast two bodies met.
        b.preLin = body.getLinearVelocity();
        b.preAng = body.getAngularVelocity();
    }
    for (auto& rp : colliders) {
        ColliderRec& r = *rp;
        if (r.body) continue;  // riding triggers follow their body
        GameObject& o = r.collider->gameObject();
        if ((o.layer() & 31) != r.info.layer) {
            r.info.layer = o.layer() & 31;
            r.info.rayLayers = 1u << r.info.layer;
            world->removeCollisionObject(r.object.get());
            addOwnObject(r);
        }
        unsigned v = o.transformVersion();
        if (v == r.version) continue;
        r.version = v;
        if (o.lossyScale() != r.scale) {
            // A new size needs a new shape; rebuilt below.
            markCollider(r.collider);
            continue;
        }
        btTransform t = staticPose(*r.collider);
        r.object->setWorldTransform(t);
        r.object->setInterpolationWorldTransform(t);
        world->updateSingleAabb(r.object.get());
    }
    flush();
}

namespace {
// Bullet re-normalises the orientation of resting bodies every step; changes this small are
// not written back, so objects at rest keep their exact pose.
bool nearlySame(const btTransform& a, const btTransform& b) {
    const btVector3& pa = a.getOrigin();
    btVector3 dp = (pa - b.getOrigin()).absolute();
    btVector3 ap = pa.absolute();
    // The tolerance grows with the distance from the origin, as float spacing does: about 1e-6
    // near it and 1e-3 at a coordinate of 1000.
    float tol = 1e-6f * std::max({1.0f, ap.x(), ap.y(), ap.z()});
    if (dp.x() > tol || dp.y() > tol || dp.z() > tol) return false;
    for (int r = 0; r < 3; ++r) {
        btVector3 d = (a.getBasis()[r] - b.getBasis()[r]).absolute();
        if (d.x() > 1e-6f || d.y() > 1e-6f || d.z() > 1e-6f) return false;
    }
    return true;
}
}  // namespace

namespace {
bool finite(const btVector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }
}  // namespace

void PhysicsWorld::Impl::postStep() {
    nonFiniteBodies = 0;
    for (auto& bp : bodies) {
        BodyRec& b = *bp;
        // A kinematic body follows its object, so there is nothing to write back.
        if (b.kinematic) continue;
        btRigidBody& body = *b.body;
        if (!finite(body.getWorldTransform().getOrigin()) || !finite(body.getLinearVelocity()) ||
            !finite(body.getAngularVelocity()))
            ++nonFiniteBodies;
        // Checked again after the step because contacts can spin a body up past the limit that
        // preStep applied.
        float maxW = std::max(0.0f, b.rb->maxAngularVelocity);
        btVector3 w = body.getAngularVelocity();
        float len = w.length();
        if (len > maxW) body.setAngularVelocity(w * (maxW / len));
        const btTransform& t = body.getWorldTransform();
        if (nearlySame(t, b.lastBody)) continue;
        GameObject& o = b.rb->gameObject();
        btQuaternion q;
        t.getBasis().getRotation(q);
        Quat rot = fromBt(q).normalized();
        Vec3 pos = fromBt(t.getOrigin() - t.getBasis() * toBt(b.com));
        o.setPosition(pos);
        o.setRotation(rot);
        b.lastBody = t;
        // Writing the pose raised the object's version. Storing it keeps the next preStep from
        // treating the world's own write as a move by code.
        b.version = o.transformVersion();
        placeTriggers(b);
    }
}

void PhysicsWorld::Impl::collectPairs() {
    curPairs.clear();
    int n = dispatcher->getNumManifolds();
    for (int i = 0; i < n; ++i) {
        btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
        int np = m->getNumContacts();
        if (np == 0) continue;
        const ObjInfo* ia = infoOf(m->getBody0());
        const ObjInfo* ib = infoOf(m->getBody1());
        if (!ia || !ib) continue;
        for (int j = 0; j < np; ++j) {
            const btManifoldPoint& pt = m->getContactPoint(j);
            // Bullet also keeps points for shapes that are close but apart, so a manifold with
            // points is not yet a touch.
            if (pt.getDistance() > kTouchDistance) continue;
            Collider* ca = colliderOf(ia, pt.m_index0);
            Collider* cb = colliderOf(ib, pt.m_index1);
            if (!ca || !cb) continue;
            TouchPair p;
            Vec3 normal = fromBt(pt.m_normalWorldOnB);  // points from b towards a
            p.point = fromBt((pt.getPositionWorldOnA() + pt.getPositionWorldOnB()) * 0.5f);
            p.depth = pt.getDistance();
            p.trigger = ia->trigger || ib->trigger;
            // The lower id becomes side a, whichever order Bullet used, so a pair has the same key
            // at each step. Ids 7 and 3 become a = 3 and b = 7, and the normal is flipped when the
            // sides swap.
            if (ca->id_ < cb->id_) {
                p.a = ca, p.b = cb, p.bodyA = ia->body, p.bodyB = ib->body, p.normalOnA = normal;
            } else {
                p.a = cb, p.b = ca, p.bodyA = ib->body, p.bodyB = ia->body, p.normalOnA = -normal;
            }
            p.key = (std::uint64_t(p.a->id_) << 32) | p.b->id_;
            curPairs.push_back(p);
        }
    }
    std::sort(curPairs.begin(), curPairs.end(), [](const TouchPair& x, const TouchPair& y) {
        // depth is a signed distance, negative when the shapes overlap. Among points of one pair
        // the deepest comes first and is the one unique() keeps: of -0.02 and 0.001, the first
        // stays.
        return x.key != y.key ? x.key < y.key : x.depth < y.depth;
    });
    curPairs.erase(std::unique(curPairs.begin(), curPairs.end(),
                               [](const TouchPair& x, const TouchPair& y) { return x.key == y.key; }),
                   curPairs.end());

    events.clear();
    auto velocityAt = [](const BodyRec* b, Vec3 p) {
        if (!b) return Vec3{};
        // Speed of the body at the contact point, turning included, measured from its centre of
        // mass. A side without a body counts as standing still.
        btVector3 r = toBt(p) - b->body->getWorldTransform().getOrigin();
        return fromBt(b->preLin + b->preAng.cross(r));
    };
    std::size_t i = 0, j = 0;
    // Both lists are sorted by key, so one walk compares them. With current keys 5 and 9 and
    // previous keys 5 and 7, 5 goes on silently, 7 has ended and 9 is new.
    while (i < curPairs.size() || j < prevPairs.size()) {
        if (j == prevPairs.size() || (i < curPairs.size() && curPairs[i].key < prevPairs[j].key)) {
            const TouchPair& p = curPairs[i++];
            PendingEvent e;
            e.kind = p.trigger ? PendingEvent::TriggerEnter : PendingEvent::CollisionEnter;
            e.a = p.a;
            e.b = p.b;
            e.bodyA = p.bodyA ? p.bodyA->rb : nullptr;
            e.bodyB = p.bodyB ? p.bodyB->rb : nullptr;
            e.point = p.point;
            e.normalOnA = p.normalOnA;
            e.relVelOfBOnA = velocityAt(p.bodyB, p.point) - velocityAt(p.bodyA, p.point);
            events.push_back(e);
        } else if (i == curPairs.size() || prevPairs[j].key < curPairs[i].key) {
            const TouchPair& p = prevPairs[j++];
            if (p.trigger) {
                PendingEvent e{};
                e.kind = PendingEvent::TriggerExit;
                e.a = p.a;
                e.b = p.b;
                e.bodyA = p.bodyA ? p.bodyA->rb : nullptr;
                e.bodyB = p.bodyB ? p.bodyB->rb : nullptr;
                events.push_back(e);
            }
        } else {
            ++i, ++j;
        }
    }
    // Swapping keeps the memory of both lists for the next step.
    prevPairs.swap(curPairs);
}

void PhysicsWorld::Impl::deliver(GameObject* target, GameObject* bodyObject, std::size_t index, bool sideA) {
    // A copy for the values, while events[index] is read again below to notice when a callback has
    // destroyed one of the colliders.
    const PendingEvent e = events[index];
    Collider* self = sideA ? e.a : e.b;
    Collider* other = sideA ? e.b : e.a;
    Contact c;
    c.collider = other;
    c.object = other->object();
    c.rigidBody = sideA ? e.bodyB : e.bodyA;
    if (e.kind == PendingEvent::CollisionEnter) {
        c.point = e.point;
        c.normal = sideA ? e.normalOnA : -e.normalOnA;
        c.relativeVelocity = sideA ? e.relVelOfBOnA : -e.relVelOfBOnA;
    }
    // Both the collider's object and its body's object are told, but an object that is both is
    // told once.
    GameObject* targets[2] = {target, bodyObject != target ? bodyObject : nullptr};
    for (GameObject* t : targets) {
        if (!t) continue;
        // Uses an index and asks for the size each time, because a callback may add or remove
        // components.
        for (std::size_t k = 0; k < t->components().size(); ++k) {
            // Earlier callbacks may have switched either side off or destroyed a collider.
            if (!events[index].a || !self->isActiveAndEnabled() || !other->isActiveAndEnabled()) return;
            // A dead or switched-off target ends its own turn only; the other target may still be
            // told.
            if (t->destroyed() || !t->activeInHierarchy()) break;
            Component* comp = t->components()[k].get();
            if (!comp->isActiveAndEnabled()) continue;
            switch (e.kind) {
            case PendingEvent::CollisionEnter: comp->onCollisionEnter(c); break;
            case PendingEvent::TriggerEnter: comp->onTriggerEnter(c); break;
            case PendingEvent::TriggerExit: comp->onTriggerExit(c); break;
            }
        }
    }
}

void PhysicsWorld::Impl::dispatchEvents() {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i].a) continue;
        const PendingEvent& e = events[i];
        if (!e.a->isActiveAndEnabled() || !e.b->isActiveAndEnabled()) continue;
        deliver(e.a->object(), e.bodyA ? e.bodyA->object() : nullptr, i, true);
        // Side a's callbacks may have destroyed either collider, which blanks the event, so it is
        // read afresh before side b is told.
        if (!events[i].a) continue;
        deliver(events[i].b->object(), events[i].bodyB ? events[i].bodyB->object() : nullptr, i, false);
    }
    events.clear();
}

// --------------------------------------------------------------------------------------------
// Ray queries
//
// Boxes, spheres and capsules are intersected directly in their own frame; Bullet's general
// ray cast (used for meshes) costs several times more per shape. Rays that start inside a
// shape do not hit it.

namespace {

struct ShapeHit {
    float t = 1;  // fraction along the ray
    btVector3 normal{0, 0, 0};
};

// Ray from `o` along `d` (t in [0, 1]) against a box of half extents `h` about the origin.
bool rayBox(const btVector3& o, const btVector3& d, const btVector3& h, ShapeHit& out) {
    // Clips the ray against the three pairs of faces. From (-3, 0, 0) along (10, 0, 0), a half
    // extent of 1 gives entry 0.2 and exit 0.4, so the hit is at 0.2 with normal -x.
    float tNear = -BT_LARGE_FLOAT, tFar = BT_LARGE_FLOAT;
    int axis = -1;
    for (int k = 0; k < 3; ++k) {
        // The ray runs along these faces, so it either lies between them for its whole length or
        // misses.
        if (std::fabs(d[k]) < 1e-12f) {
            if (o[k] < -h[k] || o[k] > h[k]) return false;
            continue;
        }
        float inv = 1.0f / d[k];
        float t0 = (-h[k] - o[k]) * inv, t1 = (h[k] - o[k]) * inv;
        if (t0 > t1) std::swap(t0, t1);
        if (t0 > tNear) tNear = t0, axis = k;
        tFar = std::min(tFar, t1);
        if (tNear > tFar) return false;
    }
    // An entry at or before 0 means that the ray starts inside or the box is behind it. out.t
    // comes in as the nearest hit so far, so a farther one is refused.
    if (axis < 0 || tNear <= 0 || tNear >= out.t) return false;
    out.t = tNear;
    out.normal = btVector3(0, 0, 0);
    out.normal[axis] = d[axis] > 0 ? -1.0f : 1.0f;
    return true;
}

bool raySphere(const btVector3& o, const btVector3& d, const btVector3& c, float r, ShapeHit& out) {
    btVector3 m = o - c;
    float cc = m.dot(m) - r * r;
    if (cc <= 0) return false;  // starts inside
    float a = d.dot(d), b = m.dot(d);
    // A zero-length ray also leaves here, so a is not zero in the division below.
    if (b >= 0) return false;  // moving away
    float disc = b * b - a * cc;
    if (disc < 0) return false;
    // The smaller root is where the ray enters. For radius 1 at the origin and the ray from (-3,
    // 0, 0) along (10, 0, 0), a is 100, b is -30 and cc is 8, so t = (30 - 10) / 100 = 0.2.
    float t = (-b - std::sqrt(disc)) / a;
    if (t <= 0 || t >= out.t) return false;
    out.t = t;
    out.normal = (m + d * t) / r;
    return true;
}

// Capsule along `axis`, cylinder part from -hh to +hh, radius r.
bool rayCapsule(const btVector3& o, const btVector3& d, int axis, float hh, float r, ShapeHit& out) {
    // Inside: nearest point of the segment closer than r.
    btVector3 seg(0, 0, 0);
    seg[axis] = std::clamp(float(o[axis]), -hh, hh);
    if ((o - seg).length2() <= r * r) return false;
    bool hit = false;
    int u = (axis + 1) % 3, v = (axis + 2) % 3;
    float a = d[u] * d[u] + d[v] * d[v];
    // A ray along the axis cannot meet the side of the cylinder, so only the caps are tested.
    if (a > 1e-12f) {
        float b = o[u] * d[u] + o[v] * d[v];
        float c = o[u] * o[u] + o[v] * o[v] - r * r;
        float disc = b * b - a * c;
        if (disc >= 0) {
            float t = (-b - std::sqrt(disc)) / a;
            float along = o[axis] + d[axis] * t;
            // Beyond the cylinder's ends the endless side surface is not part of the shape; the
            // caps deal with that region.
            if (t > 0 && t < out.t && along >= -hh && along <= hh) {
                out.t = t;
                btVector3 p = o + d * t;
                out.normal = btVector3(0, 0, 0);
                out.normal[u] = p[u] / r;
                out.normal[v] = p[v] / r;
                hit = true;
            }
        }
    }
    // Whole spheres will do for the caps. Their inner halves lie inside the capsule, and a ray
    // that starts outside has crossed the surface at a smaller t by then. Each test lowers out.t,
    // so the nearest hit remains.
    btVector3 cap(0, 0, 0);
    cap[axis] = hh;
    hit |= raySphere(o, d, cap, r, out);
    cap[axis] = -hh;
    hit |= raySphere(o, d, cap, r, out);
    return hit;
}

struct MeshRayResult : btCollisionWorld::ClosestRayResultCallback {
    using ClosestRayResultCallback::ClosestRayResultCallback;
};

// Bullet's own ray test, with the same filtering.
struct GenericRay : btCollisionWorld::ClosestRayResultCallback {
    GenericRay(const btVector3& from, const btVector3& to, std::uint32_t mask, bool triggers)
        : ClosestRayResultCallback(from, to), mask(mask), triggers(triggers) {
        m_flags |= btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
    }
    std::uint32_t mask;
    bool triggers;
    Collider* collider = nullptr;
    const ObjInfo* info = nullptr;

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const ObjInfo* i = infoOf(static_cast<const btCollisionObject*>(proxy->m_clientObject));
        if (!i || (i->trigger && !triggers)) return false;
        return (i->rayLayers & mask) != 0;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        const ObjInfo* i = infoOf(r.m_collisionObject);
        // For a compound shape Bullet passes the child's number in this triangle field. It is also
        // set for meshes, where colliderOf ignores it.
        int part = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
        Collider* c = colliderOf(i, part);
        // Returning the current closest fraction leaves the search as it was, so this hit is
        // passed over and farther objects are still considered.
        if (!c || r.m_hitFraction <= 0) return m_closestHitFraction;
        if (!i->own && !((mask >> i->body->childLayers[part]) & 1u)) return m_closestHitFraction;
        collider = c;
        info = i;
        return ClosestRayResultCallback::addSingleResult(r, normalInWorldSpace);
    }
};

// Walks the broadphase leaves the ray's box meets and keeps the nearest shape hit.
struct RayWalker : btBroadphaseRayCallback {
    btVector3 from, to, delta;
    std::uint32_t mask;
    bool triggers;
    ShapeHit best;
    Collider* collider = nullptr;
    const ObjInfo* info = nullptr;

    RayWalker(const btVector3& f, const btVector3& t, std::uint32_t m, bool trig)
        : from(f), to(t), delta(t - f), mask(m), triggers(trig) {
        // These base-class fields are for btDbvtBroadphase::rayTest, the fallback in raycast().
        // They use a unit direction and a length, while the shape tests use delta and fractions of
        // it.
        btVector3 dir = delta.normalized();
        for (int k = 0; k < 3; ++k) {
            m_rayDirectionInverse[k] = dir[k] == 0 ? BT_LARGE_FLOAT : 1.0f / dir[k];
            m_signs[k] = m_rayDirectionInverse[k] < 0;
        }
        m_lambda_max = dir.dot(delta);
    }

    // Tests one convex shape at world pose `pose`.
    bool testShape(const btCollisionShape* shape, const btTransform& pose) {
        // The ray is taken into the shape's frame. Poses have no scale, so the fraction t is the
        // same in both frames and hits on different shapes can be compared directly.
        btVector3 o = pose.invXform(from);
        btVector3 d = pose.getBasis().transpose() * delta;
        // Starts from the best hit so far, so the shape tests accept only something nearer.
        ShapeHit h = best;
        bool hit = false;
        switch (shape->getShapeType()) {
        case BOX_SHAPE_PROXYTYPE:
            hit = rayBox(o, d, static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin(), h);
            break;
        case SPHERE_SHAPE_PROXYTYPE:
            hit = raySphere(o, d, btVector3(0, 0, 0), static_cast<const btSphereShape*>(shape)->getRadius(), h);
            break;
        case CAPSULE_SHAPE_PROXYTYPE: {
            auto* c = static_cast<const btCapsuleShape*>(shape);
            hit = rayCapsule(o, d, c->getUpAxis(), c->getHalfHeight(), c->getRadius(), h);
            break;
        }
        default: return false;
        }
        if (!hit) return false;
        best.t = h.t;
        best.normal = pose.getBasis() * h.normal;
        return true;
    }

    bool process(const btBroadphaseProxy* proxy) override {
        auto* obj = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        const ObjInfo* i = infoOf(obj);
        // Returning true in each case tells the broadphase to carry on with the next leaf.
        if (!i || (i->trigger && !triggers) || !(i->rayLayers & mask)) return true;
        const btTransform& pose = obj->getWorldTransform();
        if (i->own) {
            const btCollisionShape* shape = obj->getCollisionShape();
            if (shape->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE) {
                MeshRayResult r(from, to);
                // Gives Bullet the nearest hit so far as a limit, so it can skip triangles farther
                // away.
                r.m_closestHitFraction = best.t;
                btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), from),
                                                btTransform(btQuaternion::getIdentity(), to),
                                                const_cast<btCollisionObject*>(obj), shape, pose, r);
                if (r.hasHit() && r.m_closestHitFraction > 0 && r.m_closestHitFraction < best.t) {
                    best.t = r.m_closestHitFraction;
                    best.normal = r.m_hitNormalWorld;
                    collider = i->own->collider;
                    info = i;
                }
            } else if (testShape(shape, pose)) {
                collider = i->own->collider;
                info = i;
            }
            return true;
        }
        const BodyRec& b = *i->body;
        const btCompoundShape& compound = *b.compound;
        for (int k = 0; k < compound.getNumChildShapes(); ++k) {
            Collider* c = b.children[k];
            // The body passed on the union of its layers; here each child has to be on a layer the
            // ray asked for.
            if (!c || !((mask >> b.childLayers[k]) & 1u)) continue;
            if (testShape(compound.getChildShape(k), pose * compound.getChildTransform(k))) {
                collider = c;
                info = i;
            }
        }
        return true;
    }
};

// Visits the leaves of the broadphase's two trees whose boxes the segment meets, in the order
// btDbvtBroadphase::rayTest visits them (moving set, then resting set; second child first), so
// the same hit wins a tie. Skips boxes that start beyond the nearest hit found so far. False
// when a tree is too deep for the fixed stack; the caller then asks Bullet instead.
bool walkBroadphase(const btDbvtBroadphase& bp, RayWalker& walk) {
    // Per axis: the segment's inverse length along it; huge for an axis it does not move on,
    // so that a box the origin is outside of on that axis starts beyond the segment's end.
    float inv[3];
    for (int k = 0; k < 3; ++k) inv[k] = walk.delta[k] != 0 ? 1.0f / walk.delta[k] : 1e30f;
    const float ox = walk.from.x(), oy = walk.from.y(), oz = walk.from.z();
    constexpr int kStack = 128;
    const btDbvtNode* stack[kStack];
    for (const btDbvt& tree : bp.m_sets) {
        if (!tree.m_root) continue;
        int depth = 0;
        stack[depth++] = tree.m_root;
        while (depth) {
            const btDbvtNode* node = stack[--depth];
            const btVector3& lo = node->volume.Mins();
            const btVector3& hi = node->volume.Maxs();
            float x0 = (lo.x() - ox) * inv[0], x1 = (hi.x() - ox) * inv[0];
            float y0 = (lo.y() - oy) * inv[1], y1 = (hi.y() - oy) * inv[1];
            float z0 = (lo.z() - oz) * inv[2], z1 = (hi.z() - oz) * inv[2];
            // Clamping to 0 and 1 limits the line to the ray's own segment, so boxes behind the
            // start or past the end fail the test below.
            float enter = std::max(std::max(std::min(x0, x1), std::min(y0, y1)), std::max(std::min(z0, z1), 0.0f));
            float leave = std::min(std::min(std::max(x0, x1), std::max(y0, y1)), std::min(std::max(z0, z1), 1.0f));
            // A little slack, so rounding never drops a box whose shape would still win.
            if (!(enter <= leave) || enter > walk.best.t * 1.0001f + 1e-6f) continue;
            if (node->isinternal()) {
                // Checked before two children are pushed. Giving up may leave a partial result in
                // the walker, so the caller starts over with a new one.
                if (depth + 2 > kStack) return false;
                stack[depth++] = node->childs[0];
                stack[depth++] = node->childs[1];
            } else {
                walk.process(static_cast<const btBroadphaseProxy*>(node->data));
            }
        }
    }
    return true;
}

// What changes whenever a broadphase tree changes shape or a leaf its box: proxies made
// (m_gid) and removed (leaf counts), leaves re-inserted (m_updates_done), leaves moved between
// the sets (counts; collide() also bumps m_pid) and rebalancing passes (m_opath).
std::array<std::intptr_t, 9> treeKey(const btDbvtBroadphase& bp) {
    return {bp.m_pid,
            bp.m_gid,
            std::intptr_t(bp.m_updates_done),
            bp.m_sets[0].m_leaves,
            bp.m_sets[1].m_leaves,
            std::intptr_t(bp.m_sets[0].m_opath),
            std::intptr_t(bp.m_sets[1].m_opath),
            reinterpret_cast<std::intptr_t>(bp.m_sets[0].m_root),
            reinterpret_cast<std::intptr_t>(bp.m_sets[1].m_root)};
}

// Tests the ray against every leaf box at once, then hands the leaves it meets to the walker
// in tree order, skipping those that start beyond the nearest hit found so far. The boxes are
// padded to a multiple of four with entries of no layer.
void scanLeaves(RayLeaves& r, RayWalker& walk) {
    float inv[3];
    for (int k = 0; k < 3; ++k) inv[k] = walk.delta[k] != 0 ? 1.0f / walk.delta[k] : 1e30f;
    const float ox = walk.from.x(), oy = walk.from.y(), oz = walk.from.z();
    const std::size_t n = r.lo[0].size();
    const float *lx = r.lo[0].data(), *ly = r.lo[1].data(), *lz = r.lo[2].data();
    const float *hx = r.hi[0].data(), *hy = r.hi[1].data(), *hz = r.hi[2].data();
    // Triggers have 0 in solidLayers, so a single mask test covers both the layer and the trigger
    // rule.
    const std::uint32_t* layers = walk.triggers ? r.allLayers.data() : r.solidLayers.data();
    const std::uint32_t mask = walk.mask;
    std::uint32_t* picked = r.picked.data();
    float* enter = r.enter.data();
    std::size_t found = 0;
#if defined(__SSE2__)
    const __m128 vox = _mm_set1_ps(ox), voy = _mm_set1_ps(oy), voz = _mm_set1_ps(oz);
    const __m128 vix = _mm_set1_ps(inv[0]), viy = _mm_set1_ps(inv[1]), viz = _mm_set1_ps(inv[2]);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128i vmask = _mm_set1_epi32(int(mask)), izero = _mm_setzero_si128();
    alignas(16) float in4[4];
    // Four boxes at a time. Reading past the last leaf is avoided because refreshRayLeaves pads
    // the arrays to a multiple of four.
    for (std::size_t i = 0; i < n; i += 4) {
        __m128 x0 = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(lx + i), vox), vix);
        __m128 x1 = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(hx + i), vox), vix);
        __m128 y0 = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(ly + i), voy), viy);
        __m128 y1 = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(hy + i), voy), viy);
        __m128 z0 = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(lz + i), voz), viz);
        __m128 z1 = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(hz + i), voz), viz);
        __m128 in = _mm_max_ps(_mm_max_ps(_mm_min_ps(x0, x1), _mm_min_ps(y0, y1)), _mm_max_ps(_mm_min_ps(z0, z1), zero));
        __m128 out = _mm_min_ps(_mm_min_ps(_mm_max_ps(x0, x1), _mm_max_ps(y0, y1)), _mm_min_ps(_mm_max_ps(z0, z1), one));
        __m128i lay = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(layers + i)), vmask);
        __m128 none = _mm_castsi128_ps(_mm_cmpeq_epi32(lay, izero));
        int bits = _mm_movemask_ps(_mm_andnot_ps(none, _mm_cmple_ps(in, out)));
        if (!bits) continue;
        _mm_store_ps(in4, in);
        // Takes the set bits from the lowest up, so leaves are picked in tree order: bits 1010
        // give lanes 1 and then 3.
        for (; bits; bits &= bits - 1) {
            int b = __builtin_ctz(unsigned(bits));
            picked[found] = std::uint32_t(i) + std::uint32_t(b);
            enter[found++] = in4[b];
        }
    }
#else
    for (std::size_t i = 0; i < n; ++i) {
        float x0 = (lx[i] - ox) * inv[0], x1 = (hx[i] - ox) * inv[0];
        float y0 = (ly[i] - oy) * inv[1], y1 = (hy[i] - oy) * inv[1];
        float z0 = (lz[i] - oz) * inv[2], z1 = (hz[i] - oz) * inv[2];
        float in = std::max(std::max(std::min(x0, x1), std::min(y0, y1)), std::max(std::min(z0, z1), 0.0f));
        float out = std::min(std::min(std::max(x0, x1), std::max(y0, y1)), std::min(std::max(z0, z1), 1.0f));
        if (in <= out && (layers[i] & mask)) picked[found] = std::uint32_t(i), enter[found++] = in;
    }
#endif
    // A second pass, because the nearest hit is known only as shapes are tested: each hit lowers
    // best.t and rules out later leaves that start beyond it.
    for (std::size_t k = 0; k < found; ++k)
        if (enter[k] <= walk.best.t * 1.0001f + 1e-6f) walk.process(r.proxies[picked[k]]);
}

}  // namespace

bool PhysicsWorld::Impl::refreshRayLeaves() {
    RayLeaves& r = rayLeaves;
    auto key = treeKey(*broadphase);
    // taken is false until the first fill, so a key that happens to match cannot pass off empty
    // arrays as valid.
    bool same = r.taken;
    for (std::size_t i = 0; i < key.size(); ++i) same &= key[i] == r.key[i];
    if (same) return r.proxies.size() <= RayLeaves::kMaxLeaves;
    r.taken = true;
    r.key = key;
    for (int k = 0; k < 3; ++k) r.lo[k].clear(), r.hi[k].clear();
    r.proxies.clear();
    r.allLayers.clear();
    r.solidLayers.clear();
    if (broadphase->m_sets[0].m_leaves + broadphase->m_sets[1].m_leaves > int(RayLeaves::kMaxLeaves)) return false;
    for (const btDbvt& tree : broadphase->m_sets) {
        if (!tree.m_root) continue;
        r.stack.clear();
        r.stack.push_back(tree.m_root);
        while (!r.stack.empty()) {
            // The last node pushed is taken first, so second children are visited first, as in
            // walkBroadphase, and ties are settled the same way.
            const btDbvtNode* node = r.stack.back();
            r.stack.pop_back();
            if (node->isinternal()) {
                r.stack.push_back(node->childs[0]);
                r.stack.push_back(node->childs[1]);
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                r.lo[k].push_back(node->volume.Mins()[k]);
                r.hi[k].push_back(node->volume.Maxs()[k]);
            }
            auto* proxy = static_cast<const btBroadphaseProxy*>(node->data);
            const ObjInfo* info = infoOf(static_cast<const btCollisionObject*>(proxy->m_clientObject));
            // Layers are copied along with the boxes, so a change of layer has to add the object
            // again to alter the tree key, as preStep does for static colliders.
            r.allLayers.push_back(info ? info->rayLayers : 0);
            r.solidLayers.push_back(info && !info->trigger ? info->rayLayers : 0);
            r.proxies.push_back(proxy);
        }
    }
    while (r.lo[0].size() % 4) {
        for (int k = 0; k < 3; ++k) r.lo[k].push_back(0), r.hi[k].push_back(0);
        r.allLayers.push_back(0);
        r.solidLayers.push_back(0);
    }
    // One slot per padded box, the most a scan can pick, so scanLeaves writes without checking for
    // room.
    r.enter.resize(r.lo[0].size());
    r.picked.resize(r.lo[0].size());
    return true;
}

bool PhysicsWorld::Impl::raycast(Vec3 origin, Vec3 direction, RaycastHit& hit, float maxDistance, int layerMask,
                                 bool hitTriggers) {
    flush();
    float len = direction.magnitude();
    // Written as a negated comparison so that NaN fails too. The hit is left untouched on a miss.
    if (!(len > 1e-12f) || !(maxDistance > 0)) return false;
    Vec3 dir = direction / len;
    float dist = std::min(maxDistance, physics::kMaxRayDistance);
    btVector3 from = toBt(origin), to = toBt(origin + dir * dist);
    RayWalker walk(from, to, std::uint32_t(layerMask), hitTriggers);
    if (refreshRayLeaves()) {
        scanLeaves(rayLeaves, walk);
    } else if (!walkBroadphase(*broadphase, walk)) {
        // The walk that gave up may already hold a hit, so the fallback starts with a clean
        // walker.
        walk = RayWalker(from, to, std::uint32_t(layerMask), hitTriggers);
        broadphase->rayTest(from, to, walk);
    }
    if (!walk.collider) return false;
    hit.point = fromBt(from.lerp(to, walk.best.t));
    hit.normal = fromBt(walk.best.normal).normalized();
    // best.t is a fraction of the ray after it was cut: 0.2 of a 50 unit ray is 10 units.
    hit.distance = walk.best.t * dist;
    hit.collider = walk.collider;
    hit.rigidBody = walk.info->body ? walk.info->body->rb : nullptr;
    hit.object = walk.collider->object();
    return true;
}

namespace {

// The leaves (in tree order) of the layers asked for whose boxes overlap [lo, hi]; false when
// there are more than `room`.
bool leavesInBox(const RayLeaves& r, const float lo[3], const float hi[3], std::uint32_t mask, bool triggers,
                 std::uint32_t* out, std::size_t room, std::size_t& found) {
    const std::size_t n = r.lo[0].size();
    const std::uint32_t* layers = triggers ? r.allLayers.data() : r.solidLayers.data();
    found = 0;
#if defined(__SSE2__)
    const __m128 l0 = _mm_set1_ps(lo[0]), l1 = _mm_set1_ps(lo[1]), l2 = _mm_set1_ps(lo[2]);
    const __m128 h0 = _mm_set1_ps(hi[0]), h1 = _mm_set1_ps(hi[1]), h2 = _mm_set1_ps(hi[2]);
    const __m128i vmask = _mm_set1_epi32(int(mask)), izero = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; i += 4) {
        __m128 m = _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(&r.lo[0][i]), h0), _mm_cmpge_ps(_mm_loadu_ps(&r.hi[0][i]), l0));
        m = _mm_and_ps(m, _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(&r.lo[1][i]), h1), _mm_cmpge_ps(_mm_loadu_ps(&r.hi[1][i]), l1)));
        m = _mm_and_ps(m, _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(&r.lo[2][i]), h2), _mm_cmpge_ps(_mm_loadu_ps(&r.hi[2][i]), l2)));
        __m128i lay = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(layers + i)), vmask);
        int bits = _mm_movemask_ps(_mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lay, izero)), m));
        for (; bits; bits &= bits - 1) {
            // Tested before writing, so exactly `room` leaves still fit and one more makes the
            // caller fall back.
            if (found == room) return false;
            out[found++] = std::uint32_t(i) + std::uint32_t(__builtin_ctz(unsigned(bits)));
        }
    }
#else
    for (std::size_t i = 0; i < n; ++i) {
        bool meets = (r.lo[0][i] <= hi[0]) & (r.hi[0][i] >= lo[0]) & (r.lo[1][i] <= hi[1]) & (r.hi[1][i] >= lo[1]) &
                     (r.lo[2][i] <= hi[2]) & (r.hi[2][i] >= lo[2]) & ((layers[i] & mask) != 0);
        if (!meets) continue;
        if (found == room) return false;
        out[found++] = std::uint32_t(i);
    }
#endif
    return true;
}

void fillHit(const RayWalker& walk, float dist, RaycastHit& hit) {
    hit.point = fromBt(walk.from.lerp(walk.to, walk.best.t));
    hit.normal = fromBt(walk.best.normal).normalized();
    hit.distance = walk.best.t * dist;
    hit.collider = walk.collider;
    hit.rigidBody = walk.info->body ? walk.info->body->rb : nullptr;
    hit.object = walk.collider->object();
}

}  // namespace

// The union of the rays' boxes picks the leaves once; each ray then runs the test scanLeaves
// makes on those leaves alone, in the same order, so it finds what raycast() finds.
std::uint32_t PhysicsWorld::Impl::raycastMany(const RayQuery* rays, int count, RaycastHit* hits, int layerMask,
                                              bool hitTriggers) {
    flush();
    struct Seg {
        btVector3 from, to;
        float dist;
    } segs[32];
    // Relies on count being at most 32, which PhysicsWorld::raycastMany ensures.
    bool valid[32] = {};
    // Starts as an inverted box, so the first valid ray sets it; skipped rays do not widen it.
    float lo[3] = {BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT};
    float hi[3] = {-BT_LARGE_FLOAT, -BT_LARGE_FLOAT, -BT_LARGE_FLOAT};
    int any = 0;
    for (int i = 0; i < count; ++i) {
        const RayQuery& q = rays[i];
        float len = q.direction.magnitude();
        if (!(len > 1e-12f) || !(q.maxDistance > 0)) continue;
        Vec3 dir = q.direction / len;
        float dist = std::min(q.maxDistance, physics::kMaxRayDistance);
        segs[i] = {toBt(q.origin), toBt(q.origin + dir * dist), dist};
        valid[i] = true;
        ++any;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min({lo[k], segs[i].from[k], segs[i].to[k]});
            hi[k] = std::max({hi[k], segs[i].from[k], segs[i].to[k]});
        }
    }
    std::uint32_t result = 0;
    if (!any) return 0;
    // A little room, so rounding in the box test never leaves out a leaf the ray test keeps.
    for (int k = 0; k < 3; ++k) {
        // The room grows with the coordinates: at 500 units it is 0.05.
        float pad = 1e-4f * std::max(1.0f, std::max(std::fabs(lo[k]), std::fabs(hi[k])));
        lo[k] -= pad, hi[k] += pad;
    }
    std::uint32_t picked[128];
    std::size_t found = 0;
    if (!refreshRayLeaves() ||
        !leavesInBox(rayLeaves, lo, hi, std::uint32_t(layerMask), hitTriggers, picked, 128, found)) {
        // Too many leaves for the shared pass, so each ray is cast by itself. flush() inside
        // raycast() then finds nothing new to do unless something was marked.
        for (int i = 0; i < count; ++i)
            if (valid[i] && raycast(rays[i].origin, rays[i].direction, hits[i], rays[i].maxDistance, layerMask,
                                    hitTriggers))
                result |= 1u << i;
        return result;
    }
    const RayLeaves& r = rayLeaves;
    for (int i = 0; i < count; ++i) {
        if (!valid[i]) continue;
        RayWalker walk(segs[i].from, segs[i].to, std::uint32_t(layerMask), hitTriggers);
        float inv[3];
        for (int k = 0; k < 3; ++k) inv[k] = walk.delta[k] != 0 ? 1.0f / walk.delta[k] : 1e30f;
        const float ox = walk.from.x(), oy = walk.from.y(), oz = walk.from.z();
        for (std::size_t c = 0; c < found; ++c) {
            std::uint32_t j = picked[c];
            float x0 = (r.lo[0][j] - ox) * inv[0], x1 = (r.hi[0][j] - ox) * inv[0];
            float y0 = (r.lo[1][j] - oy) * inv[1], y1 = (r.hi[1][j] - oy) * inv[1];
            float z0 = (r.lo[2][j] - oz) * inv[2], z1 = (r.hi[2][j] - oz) * inv[2];
            float in = std::max(std::max(std::min(x0, x1), std::min(y0, y1)), std::max(std::min(z0, z1), 0.0f));
            float out = std::min(std::min(std::max(x0, x1), std::max(y0, y1)), std::min(std::max(z0, z1), 1.0f));
            // Needs both tests: the box must meet this ray's own segment, not just the shared box,
            // and must not start beyond its nearest hit.
            if (in <= out && in <= walk.best.t * 1.0001f + 1e-6f) walk.process(r.proxies[j]);
        }
        if (!walk.collider) continue;
        fillHit(walk, segs[i].dist, hits[i]);
        // Hits on rays 0 and 2 alone give 5. A ray that misses leaves its bit at 0 and its entry
        // in hits as it was.
        result |= 1u << i;
    }
    return result;
}

bool PhysicsWorld::raycastGeneric(Vec3 origin, Vec3 direction, RaycastHit& hit, float maxDistance, int layerMask,
                                  bool hitTriggers) {
    impl_->flush();
    float len = direction.magnitude();
    if (!(len > 1e-12f) || !(maxDistance > 0)) return false;
    Vec3 dir = direction / len;
    float dist = std::min(maxDistance, physics::kMaxRayDistance);
    btVector3 from = toBt(origin), to = toBt(origin + dir * dist);
    GenericRay cb(from, to, std::uint32_t(layerMask), hitTriggers);
    // Bullet walks its own tree and shapes here, and GenericRay applies the layer, trigger and
    // start-inside rules, so the answer can be compared with raycast().
    impl_->world->rayTest(from, to, cb);
    if (!cb.hasHit() || !cb.collider) return false;
    hit.point = fromBt(cb.m_hitPointWorld);
    hit.normal = fromBt(cb.m_hitNormalWorld).normalized();
    hit.distance = cb.m_closestHitFraction * dist;
    hit.collider = cb.collider;
    hit.rigidBody = cb.info->body ? cb.info->body->rb : nullptr;
    hit.object = cb.collider->object();
    return true;
}

}  // namespace bv
