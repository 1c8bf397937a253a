// The physics world's set-up: the pooled allocator Bullet uses, material mixing, the layer
// filter, and the world's settings and step entry points.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/core/json_text.h"
#include "platform/physics/internal/world_impl.h"

namespace bv {

using namespace detail;

namespace {

// Bullet allocates through these: blocks come from per-size free lists, so pairs that come and
// go during play reuse memory instead of reaching the heap. Only heap allocations are counted.
struct BlockPool {
    static constexpr int kClasses = 20;           // blocks of 32 << k bytes, up to 16 MiB
    // Written at the front of each block handed out, so that release can tell a block with a
    // header of ours from other memory.
    static constexpr std::uint32_t kMagic = 0x42764270;
    static constexpr std::size_t kHeader = 16;    // keeps malloc's 16-byte alignment
    static constexpr std::uint32_t kLarge = 255;  // straight from the heap
    // The link lies in the free block itself, over its header, so the lists need no memory of
    // their own.
    struct Free {
        Free* next;
    };
    Free* lists[kClasses] = {};
    // Guards the lists only; calls to malloc and free run outside it.
    std::mutex mutex;
    std::atomic<std::uint64_t> heapAllocs{0};

    // Smallest class that holds n bytes: 100 gives k = 2 (128 bytes). Anything above 16 MiB gives
    // kClasses, which has no list.
    static int classFor(std::size_t n) {
        int k = 0;
        while (k < kClasses && (std::size_t(32) << k) < n) ++k;
        return k;
    }
    // The header counts towards the class: a request of 48 bytes needs 64 and fits class 1, one of
    // 49 needs 65 and takes a 128-byte block of class 2. Returns null when the heap has nothing
    // left.
    void* allocate(std::size_t n) {
        std::size_t need = n + kHeader;
        int k = classFor(need);
        char* base = nullptr;
        if (k < kClasses) {
            std::lock_guard<std::mutex> lock(mutex);
            if (Free* f = lists[k]) {
                lists[k] = f->next;
                base = reinterpret_cast<char*>(f);
            }
        }
        if (!base) {
            heapAllocs.fetch_add(1, std::memory_order_relaxed);
            // A pooled block gets the full size of its class, not just what was asked for, so that
            // it can later serve any request of that class.
            base = static_cast<char*>(std::malloc(k < kClasses ? std::size_t(32) << k : need));
            if (!base) return nullptr;
        }
        // Written for reused blocks too, since the free-list link has overwritten their header.
        auto* h = reinterpret_cast<std::uint32_t*>(base);
        h[0] = kMagic;
        h[1] = k < kClasses ? std::uint32_t(k) : kLarge;
        return base + kHeader;
    }
    // Pooled blocks go to the front of their class's list and stay with the pool for good; large
    // ones go back to the heap. Null is ignored.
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
            // 256 blocks each of 32 bytes to 1 KiB, 32 each of 2 and 4 KiB, 8 each of 8 to 128
            // KiB, 2 each of 256 KiB to 1 MiB: about 6 MiB in all.
            int n = k < 6 ? 256 : (k < 8 ? 32 : (k < 13 ? 8 : 2));
            // All blocks of a class are held before the first is released; released one by one,
            // the same block would come back each time and the list would hold just one. Taking
            // kHeader off the size makes the request fill class k exactly.
            for (int i = 0; i < n; ++i) held[i] = allocate((std::size_t(32) << k) - kHeader);
            for (int i = 0; i < n; ++i) release(held[i]);
        }
    }
};

// Built on the first call, so it is ready even when that call comes during static initialisation.
BlockPool& pool() {
    static BlockPool* p = new BlockPool;  // outlives every world, never destroyed
    return *p;
}
void* poolAlloc(size_t n) { return pool().allocate(n); }
void poolFree(void* p) { pool().release(p); }

// Returns a value only so that the initialiser of a constant can run it.
bool installPool() {
    btAlignedAllocSetCustom(poolAlloc, poolFree);
    pool().prime();
    return true;
}
// Before main, so that every Bullet block comes from the pool. It sits in the file of the
// world's constructor, which every program with a world links in.
const bool gPoolInstalled = installPool();

// Pairs use the average friction and bounciness of their two colliders.
bool combineMaterials(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                      const btCollisionObjectWrapper* w1, int, int i1) {
    // The index picks the touched child of a compound. Where no collider is found, friction 0.6
    // and bounciness 0 stand in; frictions of 0.6 and 0.2 combine to 0.4.
    const Collider* a = colliderOf(infoOf(w0->getCollisionObject()), i0);
    const Collider* b = colliderOf(infoOf(w1->getCollisionObject()), i1);
    float fa = a ? a->friction : 0.6f, fb = b ? b->friction : 0.6f;
    float ra = a ? a->bounciness : 0.0f, rb = b ? b->bounciness : 0.0f;
    cp.m_combinedFriction = 0.5f * (fa + fb);
    cp.m_combinedRestitution = 0.5f * (ra + rb);
    return true;
}

}  // namespace

namespace physics {
// The count only rises and includes the blocks taken by prime, so compare two readings: no
// difference means that Bullet's requests in between were met from the free lists.
std::uint64_t libraryAllocations() {
    (void)gPoolInstalled;
    return pool().heapAllocs.load(std::memory_order_relaxed);
}
}  // namespace physics

// Bullet asks this when two boxes start to overlap. Riders, which are tested outside the
// broadphase, go through the same allowed, so both kinds of pair obey one set of rules.
bool LayerFilter::needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const {
    return allowed(infoOf(static_cast<const btCollisionObject*>(p0->m_clientObject)),
                   infoOf(static_cast<const btCollisionObject*>(p1->m_clientObject)));
}

bool LayerFilter::allowed(const ObjInfo* a, const ObjInfo* b) const {
    if (!a || !b) return false;
    // A body does not meet its own parts, nor a trigger it carries.
    if (a->body && a->body == b->body) return false;
    if (a->trigger || b->trigger) {
        // Trigger events need a body (kinematic or dynamic) on one side.
        if (!a->body && !b->body) return false;
    } else if (!a->dynamic && !b->dynamic) {
        // Two solids of which neither is dynamic could not push each other, so kinematic against
        // static makes no pair.
        return false;
    }
    // Reads only a's row of the matrix, so the answer is independent of the order of a and b only
    // while the matrix stays symmetric; ignoreLayerCollision always writes both halves.
    return ((*matrix)[a->layer & 31] >> (b->layer & 31)) & 1u;
}

PhysicsWorld::Impl::Impl(PhysicsWorld& w) : owner(w) {
    config = std::make_unique<btDefaultCollisionConfiguration>();
    dispatcher = std::make_unique<btCollisionDispatcher>(config.get());
    broadphase = std::make_unique<btDbvtBroadphase>();
    solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    // The world keeps raw pointers to the four objects made above, so they must exist before it
    // and outlive it.
    world = std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(), config.get());
    world->setGravity(btVector3(0, -9.81f, 0));
    // Bullet then refreshes the boxes of active objects only, which is why preStep updates the box
    // of a moved static collider itself.
    world->setForceUpdateAllAabbs(false);
    // All bits set: every layer meets every other until a pair is ignored.
    matrix.fill(~0u);
    filter.matrix = &matrix;
    world->getPairCache()->setOverlapFilterCallback(&filter);
    // A global of Bullet's, shared by all worlds in the process; Bullet calls it only for pairs in
    // which an object carries the custom material flag.
    gContactAddedCallback = combineMaterials;
    prevPairs.reserve(1024);
    curPairs.reserve(1024);
    riderPairs.reserve(256);
    // Sized, not just reserved: the rider search writes into it through a raw pointer.
    riderPicked.resize(RayLeaves::kMaxLeaves);
    for (int k = 0; k < 3; ++k) rayLeaves.lo[k].reserve(256), rayLeaves.hi[k].reserve(256);
    rayLeaves.enter.reserve(256);
    rayLeaves.picked.reserve(256);
    rayLeaves.proxies.reserve(256);
    rayLeaves.allLayers.reserve(256);
    rayLeaves.solidLayers.reserve(256);
    rayLeaves.stack.reserve(128);
    events.reserve(512);
}

// Takes every object out of the Bullet world while both still exist, and clears the components'
// pointers into the records before the records go.
PhysicsWorld::Impl::~Impl() {
    for (auto& b : bodies) {
        world->removeRigidBody(b->body.get());
        if (b->rb) b->rb->rec_ = nullptr;
        for (Collider* c : b->children)
            if (c) c->body_ = nullptr, c->bodySlot_ = -1;
    }
    for (auto& r : colliders) {
        removeOwnObject(*r);
        if (r->collider) r->collider->rec_ = nullptr;
    }
    bodies.clear();
    colliders.clear();
    // Goes before the other members because its own destructor still uses the broadphase and the
    // dispatcher.
    world.reset();
}

PhysicsWorld::PhysicsWorld(Scene& scene) : scene_(scene), impl_(new Impl(*this)) {}
PhysicsWorld::~PhysicsWorld() {
    forgetWorld(this);
    delete impl_;
}

PhysicsWorld* PhysicsWorld::of(Scene& scene) { return scene.system<PhysicsWorld>(); }

// Keys that are absent leave their setting as it is. Settings apply in the order read, so when a
// bad value throws, those before it, earlier layer pairs included, are already in force.
void PhysicsWorld::configure(const nlohmann::json& s) {
    if (!s.is_object()) return;
    if (auto it = s.find("gravity"); it != s.end()) {
        const auto& g = *it;
        if (!g.is_array() || g.size() != 3 || !g[0].is_number() || !g[1].is_number() || !g[2].is_number())
            throw std::runtime_error("gravity: expected [x, y, z] in units/s^2, got " + json_text::brief(g));
        setGravity({g[0].get<float>(), g[1].get<float>(), g[2].get<float>()});
    }
    if (auto it = s.find("ignoreLayerCollisions"); it != s.end()) {
        if (!it->is_array()) throw std::runtime_error("ignoreLayerCollisions: expected [[a, b], ...]");
        for (const auto& p : *it) {
            if (!p.is_array() || p.size() != 2 || !p[0].is_number_integer() || !p[1].is_number_integer())
                throw std::runtime_error("ignoreLayerCollisions: expected a pair of layer numbers, got " +
                                         json_text::brief(p));
            // Non-negative numbers read as unsigned; 2^64 - 1 must not pass as -1.
            auto layer = [](const nlohmann::json& n) -> std::int64_t {
                if (n.is_number_unsigned()) return n.get<std::uint64_t>() <= 31 ? n.get<std::int64_t>() : -1;
                return n.get<std::int64_t>();
            };
            std::int64_t a = layer(p[0]), b = layer(p[1]);
            if (a < 0 || a > 31 || b < 0 || b > 31)
                throw std::runtime_error("ignoreLayerCollisions: layers are 0-31, got " + json_text::brief(p));
            ignoreLayerCollision(int(a), int(b), true);
        }
    }
    if (auto it = s.find("solverIterations"); it != s.end()) {
        // nlohmann stores a parsed 10 as unsigned but one built from an int as signed, so both
        // forms are checked. 10.0 is a float and is refused.
        bool inRange = it->is_number_unsigned() ? it->get<std::uint64_t>() >= 1 && it->get<std::uint64_t>() <= 1000
                                                : it->is_number_integer() && it->get<std::int64_t>() >= 1 &&
                                                      it->get<std::int64_t>() <= 1000;
        if (!inRange)
            throw std::runtime_error("solverIterations: expected a whole number from 1 to 1000, got " +
                                     json_text::brief(*it));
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

// Layers 3 and 5 clear bit 5 of row 3 and bit 3 of row 5. Numbers outside 0-31 do nothing here,
// while configure throws for them.
void PhysicsWorld::ignoreLayerCollision(int a, int b, bool ignore) {
    if (a < 0 || a > 31 || b < 0 || b > 31) return;
    auto& m = impl_->matrix;
    std::uint32_t ra = m[a], rb = m[b];
    if (ignore) {
        m[a] &= ~(1u << b);
        m[b] &= ~(1u << a);
    } else {
        m[a] |= 1u << b;
        m[b] |= 1u << a;
    }
    // Bullet consults the filter when a pair forms, so pairs that already overlap would keep the
    // old answer; adding everything again makes them form anew. An unchanged matrix skips that
    // cost.
    if (m[a] != ra || m[b] != rb) impl_->readdAll();
}

bool PhysicsWorld::getIgnoreLayerCollision(int a, int b) const {
    if (a < 0 || a > 31 || b < 0 || b > 31) return false;
    return !((impl_->matrix[a] >> b) & 1u);
}

int PhysicsWorld::solverIterations() const { return impl_->world->getSolverInfo().m_numIterations; }
// Raises values below 1 to 1; the upper limit of 1000 is checked by configure alone.
void PhysicsWorld::setSolverIterations(int n) { impl_->world->getSolverInfo().m_numIterations = std::max(1, n); }

PhysicsStats PhysicsWorld::stats() const {
    PhysicsStats s;
    s.bodies = int(impl_->bodies.size());
    // Riders have records in this list too, so they are counted along with the static colliders.
    s.staticColliders = int(impl_->colliders.size());
    // collectPairs ends by swapping its result into prevPairs, so between steps this holds the
    // pairs of the latest step.
    s.touchingPairs = int(impl_->prevPairs.size());
    s.steps = impl_->steps;
    s.nonFiniteBodies = impl_->nonFiniteBodies;
    return s;
}

void PhysicsWorld::setTally(std::shared_ptr<PhysicsTally> tally) { impl_->tally = std::move(tally); }

void PhysicsWorld::flush() { impl_->flush(); }

void PhysicsWorld::beforePhysicsStep(float) { impl_->flush(); }

// The order matters: preStep brings moved objects up to date before riders are tested, postStep
// writes the poses back before pairs are compared, and events go out last, so callbacks see the
// finished step.
void PhysicsWorld::physicsStep(float dt) {
    Impl& m = *impl_;
    m.flush();
    m.preStep(dt);
    m.collectRiderPairs();
    // Zero substeps makes Bullet advance once by exactly dt, with no clock of its own and no
    // interpolation.
    m.world->stepSimulation(dt, 0);
    // Raised before postStep, so its warning numbers the first step 1.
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

// Walks the scene and not the body records, so the hash follows the order of the objects in the
// scene and not the order in which bodies were made.
void PhysicsWorld::hashState(StateHasher& h) const {
    scene_.forEachObject([&](GameObject& o) {
        for (auto& c : o.components())
            if (auto* rb = dynamic_cast<RigidBody*>(c.get()); rb && rb->rec_) {
                h.vec(rb->velocity());
                h.vec(rb->angularVelocity());
            }
    });
}

}  // namespace bv
