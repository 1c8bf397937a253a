// Cost of a physics step of an arena with 8 karts: straight Bullet, then through our world and
// components. Each kart drives a circle and casts 19 rays per step (4 suspension, 7 wall probes,
// 8 sensors), as the game's karts do.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

#include "alloc_counter.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/physics/physics.h"

namespace {

constexpr float kDt = bv::Time::kFixedDeltaTime;
constexpr int kKarts = 8;
// 4 + 7 + 8 rays from kartProbes(). The constant feeds just the rays_per_step counter while the
// loops follow the vector's size, so change both together.
constexpr int kRaysPerKart = 19;

// size is the full extent, not the half extent, and the angles are in degrees. The floor and the
// ramp rely on the default Ground layer.
struct StaticBox {
    bv::Vec3 pos, size;
    float yawDegrees = 0, pitchDegrees = 0;
    int layer = bv::layers::Ground;
};

// Floor, four walls, a ramp and 25 pillars: 31 static boxes.
std::vector<StaticBox> arena() {
    std::vector<StaticBox> v;
    // One unit thick and centred at y = -0.5, so the top surface lies at y = 0.
    v.push_back({{0, -0.5f, 0}, {40, 1, 40}});
    for (int i = 0; i < 4; ++i) {
        float yaw = float(i) * 90;
        // The same yaw swings the wall's centre around the origin and turns the box, so the four
        // 40-long walls close a square. Yaw 0 puts the centre at z = 20, yaw 180 at z = -20.
        bv::Vec3 p = bv::Quat::euler(0, yaw, 0) * bv::Vec3{0, 1, 20};
        v.push_back({p, {40, 2, 1}, yaw, 0, bv::layers::Wall});
    }
    v.push_back({{12, 0.5f, 12}, {4, 0.3f, 8}, 0, -15});
    for (int x = 0; x < 5; ++x)
        for (int z = 0; z < 5; ++z)
            v.push_back({{float(x) * 6 - 12, 1, float(z) * 6 - 12}, {0.6f, 2, 0.6f}, 0, 0, bv::layers::Wall});
    return v;
}

// Ray directions in the kart's frame, and their lengths (units).
struct Probe {
    bv::Vec3 origin, dir;
    float length;
};
std::vector<Probe> kartProbes() {
    std::vector<Probe> p;
    // The index bits pick the corner: w = 0 is (-0.4, 0, 0.6), w = 3 is (0.4, 0, -0.6). The length
    // of 0.3 is half the kart's height, so on a level kart the ray ends at the underside.
    for (int w = 0; w < 4; ++w) p.push_back({{w % 2 ? 0.4f : -0.4f, 0, w < 2 ? 0.6f : -0.6f}, {0, -1, 0}, 0.3f});
    // Seven directions 15 degrees apart, from -45 to 45 around the kart's forward axis.
    for (int a = -3; a <= 3; ++a) p.push_back({{0, 0.2f, 0}, bv::Quat::euler(0, float(a) * 15, 0) * bv::Vec3::forward(), 1});
    // Eight directions 45 degrees apart cover the full circle.
    for (int s = 0; s < 8; ++s) p.push_back({{0, 0.3f, 0}, bv::Quat::euler(0, float(s) * 45, 0) * bv::Vec3::forward(), 8});
    return p;
}

// Four columns by two rows, 8 units apart: kart 0 starts at (-9, 0.6, -1), kart 5 at (-1, 0.6, 7).
// The kart box is 0.6 high, so it starts 0.3 above the floor and drops during the warm-up steps.
bv::Vec3 kartStart(int i) { return {float(i % 4) * 8 - 12 + 3, 0.6f, float(i / 4) * 8 - 4 + 3}; }

// -------------------------------------------------------------------------------------------
// Straight Bullet

struct RawWorld {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    // Holds pointers to the four members above, which therefore have to be declared, and so
    // constructed, before it.
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btCollisionObject>> statics;
    std::vector<std::unique_ptr<btRigidBody>> karts;
    std::vector<Probe> probes = kartProbes();
    int hits = 0;

    static btVector3 bt(bv::Vec3 v) { return {v.x, v.y, v.z}; }

    RawWorld() {
        world.setGravity(btVector3(0, -9.81f, 0));
        for (const StaticBox& s : arena()) {
            // btBoxShape takes half extents, hence the factor 0.5 on the full size.
            shapes.push_back(std::make_unique<btBoxShape>(bt(s.size * 0.5f)));
            auto o = std::make_unique<btCollisionObject>();
            o->setCollisionShape(shapes.back().get());
            bv::Quat q = bv::Quat::euler(s.pitchDegrees, s.yawDegrees, 0);
            o->setWorldTransform(btTransform(btQuaternion(q.x, q.y, q.z, q.w), bt(s.pos)));
            // The layer number becomes one bit of the collision group, and the mask -1 has every
            // bit set, so filtering rejects no pair between these boxes and the karts.
            world.addCollisionObject(o.get(), 1 << s.layer, -1);
            statics.push_back(std::move(o));
        }
        // Half extents of the 1 x 0.6 x 1.5 box that ApiWorld gives its karts. Nothing is pushed
        // after it, so shapes.back() stays this shape, and the 8 bodies share it.
        shapes.push_back(std::make_unique<btBoxShape>(btVector3(0.5f, 0.3f, 0.75f)));
        btVector3 inertia;
        shapes.back()->calculateLocalInertia(1, inertia);
        for (int i = 0; i < kKarts; ++i) {
            // Mass 1 must match the mass used for the inertia above. The motion state is null, so
            // Bullet takes the start pose from m_startWorldTransform.
            btRigidBody::btRigidBodyConstructionInfo ci(1, nullptr, shapes.back().get(), inertia);
            ci.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), bt(kartStart(i)));
            karts.push_back(std::make_unique<btRigidBody>(ci));
            // Keeps Bullet from putting the body to sleep, so the step cost does not fall because
            // a kart has come to rest.
            karts.back()->setActivationState(DISABLE_DEACTIVATION);
            world.addRigidBody(karts.back().get(), 1 << bv::layers::Kart, -1);
        }
    }

    bool rays = true;
    void step() {
        for (auto& k : karts) {
            const btTransform& t = k->getWorldTransform();
            btVector3 fwd = t.getBasis() * btVector3(0, 0, 1);
            btVector3 v = k->getLinearVelocity();
            // Overwrites the horizontal speed with 6 along the kart's heading but keeps v.y, so
            // gravity and contacts still act vertically. With the yaw rate of 1.2 rad/s below, the
            // commanded circle has a radius of 6 / 1.2 = 5 units.
            k->setLinearVelocity(btVector3(fwd.x() * 6, v.y(), fwd.z() * 6));
            btVector3 w = k->getAngularVelocity();
            k->setAngularVelocity(btVector3(w.x() * 0.9f, 1.2f, w.z() * 0.9f));
            // The flag is tested here, after the velocities are set, so the run without rays still
            // drives the karts the same way.
            for (std::size_t i = 0; rays && i < probes.size(); ++i) {
                const Probe& p = probes[i];
                btVector3 from = t * bt(p.origin);
                btVector3 to = from + t.getBasis() * bt(p.dir) * p.length;
                btCollisionWorld::ClosestRayResultCallback cb(from, to);
                cb.m_collisionFilterMask = bv::physics::kDefaultRaycastLayers;
                world.rayTest(from, to, cb);
                hits += cb.hasHit();
            }
        }
        // With 0 as the maximum number of substeps, Bullet advances once by exactly kDt instead of
        // accumulating time into fixed substeps.
        world.stepSimulation(kDt, 0);
    }
};

// Argument: 1 with the kart rays, 0 stepping only.
void physicsRawBullet(benchmark::State& state) {
    RawWorld w;
    w.rays = state.range(0) != 0;
    for (int i = 0; i < 100; ++i) w.step();
    // Both counters are read after the 100 warm-up steps, so the per-step figures leave out
    // building the world and its early growth.
    std::uint64_t news = bv::bench::allocationCount(), heap = bv::physics::libraryAllocations();
    std::uint64_t n = 0;
    for (auto _ : state) {
        w.step();
        ++n;
    }
    state.counters["rays_per_step"] = w.rays ? kKarts * kRaysPerKart : 0;
    state.counters["allocs_per_step"] = double(bv::bench::allocationCount() - news) / double(n);
    state.counters["bullet_heap_per_step"] = double(bv::physics::libraryAllocations() - heap) / double(n);
}
BENCHMARK(physicsRawBullet)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void physicsRawRays(benchmark::State& state) {
    RawWorld w;
    for (int i = 0; i < 20; ++i) w.step();
    // The world is not stepped again, so this reference keeps one pose and the loop repeats the
    // same 19 rays.
    const btTransform& t = w.karts[0]->getWorldTransform();
    std::uint64_t n = 0;
    for (auto _ : state) {
        for (const Probe& p : w.probes) {
            btVector3 from = t * RawWorld::bt(p.origin);
            btVector3 to = from + t.getBasis() * RawWorld::bt(p.dir) * p.length;
            btCollisionWorld::ClosestRayResultCallback cb(from, to);
            w.world.rayTest(from, to, cb);
            benchmark::DoNotOptimize(cb.m_closestHitFraction);
        }
        // Items are rays, not iterations, so items_per_second reads as rays per second.
        n += w.probes.size();
    }
    state.SetItemsProcessed(std::int64_t(n));
}
BENCHMARK(physicsRawRays)->Unit(benchmark::kMicrosecond);

// -------------------------------------------------------------------------------------------
// Through PhysicsWorld and components

class BenchDriver : public bv::Component {
    BV_COMPONENT(BenchDriver)
    static void describe(bv::TypeBuilder<BenchDriver>&) {}
    bv::RigidBody* rb = nullptr;
    std::vector<Probe> probes = kartProbes();
    int hits = 0;
    // Shared by the drivers of a world. physicsWorldApi sets it from its argument and puts it back
    // to true at the end, because physicsWorldRays steps drivers as well.
    static inline bool rays = true;
    // Cached once and used without a null check in physicsStep(), so the object must also carry a
    // RigidBody; ApiWorld adds it just before the driver.
    void onStart() override { rb = gameObject().getComponent<bv::RigidBody>(); }
    // Repeats the drive and the rays of RawWorld::step() through the component API, so the
    // difference in time is the cost of that layer. Keep the constants 6, 0.9 and 1.2 equal in
    // both.
    void physicsStep() override {
        bv::GameObject& o = gameObject();
        bv::Vec3 fwd = o.forward();
        bv::Vec3 v = rb->velocity();
        rb->setVelocity({fwd.x * 6, v.y, fwd.z * 6});
        bv::Vec3 w = rb->angularVelocity();
        rb->setAngularVelocity({w.x * 0.9f, 1.2f, w.z * 0.9f});
        bv::RaycastHit hit;
        if (!rays) return;
        for (const Probe& p : probes)
            hits += bv::physics::raycast(o.transformPoint(p.origin), o.transformDirection(p.dir), hit, p.length);
    }
};

struct ApiWorld {
    bv::Engine engine;
    bv::Scene* scene = nullptr;
    ApiWorld() {
        bv::installPhysics(engine);
        auto s = std::make_unique<bv::Scene>(engine, "PhysicsBench");
        engine.prepareScene(*s);
        int i = 0;
        for (const StaticBox& b : arena()) {
            bv::GameObject* o = s->createObject(std::string("Static").append(std::to_string(i++)));
            o->setPosition(b.pos);
            o->setRotation(bv::Quat::euler(b.pitchDegrees, b.yawDegrees, 0));
            o->setLayer(b.layer);
            // Takes the full size where the raw world passes half of it; both describe the same
            // box.
            o->addComponent<bv::BoxCollider>()->size = b.size;
        }
        for (int k = 0; k < kKarts; ++k) {
            bv::GameObject* root = s->createObject(std::string("Kart").append(std::to_string(k)));
            root->setPosition(kartStart(k));
            root->setLayer(bv::layers::Kart);
            root->addComponent<bv::RigidBody>();
            root->addComponent<BenchDriver>();
            // The collider sits on a child while the rigid body and the driver are on the root.
            bv::GameObject* shell = s->createObject("KartCollider", root);
            shell->setLayer(bv::layers::Kart);
            shell->addComponent<bv::BoxCollider>()->size = {1, 0.6f, 1.5f};
        }
        // The pointer is saved before the move, which leaves s null. The engine then owns the
        // scene, so this is just a borrowed view.
        scene = s.get();
        engine.setScene(std::move(s));
    }
    // Calls the scene's physics step directly, so the rest of an engine frame is not measured.
    void step() { scene->physicsStep(kDt); }
};

void physicsWorldApi(benchmark::State& state) {
    BenchDriver::rays = state.range(0) != 0;
    ApiWorld w;
    for (int i = 0; i < 100; ++i) w.step();
    std::uint64_t news = bv::bench::allocationCount(), heap = bv::physics::libraryAllocations();
    std::uint64_t n = 0;
    for (auto _ : state) {
        w.step();
        ++n;
    }
    state.counters["rays_per_step"] = BenchDriver::rays ? kKarts * kRaysPerKart : 0;
    state.counters["allocs_per_step"] = double(bv::bench::allocationCount() - news) / double(n);
    state.counters["bullet_heap_per_step"] = double(bv::physics::libraryAllocations() - heap) / double(n);
    state.counters["touching_pairs"] = bv::PhysicsWorld::of(*w.scene)->stats().touchingPairs;
    BenchDriver::rays = true;
}
BENCHMARK(physicsWorldApi)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void physicsWorldRays(benchmark::State& state) {
    ApiWorld w;
    for (int i = 0; i < 20; ++i) w.step();
    // Depends on the name ApiWorld builds from "Kart" and the index. The scene is not stepped
    // during the loop, so the kart's pose stays fixed.
    bv::GameObject* kart = w.scene->findObject("Kart0");
    const std::vector<Probe> probes = kartProbes();
    std::uint64_t n = 0;
    bv::RaycastHit hit;
    for (auto _ : state) {
        for (const Probe& p : probes)
            benchmark::DoNotOptimize(bv::physics::raycast(kart->transformPoint(p.origin),
                                                          kart->transformDirection(p.dir), hit, p.length));
        n += probes.size();
    }
    state.SetItemsProcessed(std::int64_t(n));
}
BENCHMARK(physicsWorldRays)->Unit(benchmark::kMicrosecond);

}  // namespace
