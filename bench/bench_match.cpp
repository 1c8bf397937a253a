// The first level scene (DadeVevuvLevel1) in play with eight karts (the player and seven
// computer karts, as from level 3 of the player's progress on):
// - levelStep: engine frames of one physics step each (every component's physicsStep and frame
//   update, the world step and its events), with heap allocations per step.
//   levelFrame60: frames of 1/60 s as the headless runner plays them, allocations per frame.
// - levelVsRawBullet: the same stretch of play, then bare Bullet stepping the same bodies
//   (built from the scene's colliders), set to the velocities the game gave them and casting
//   the rays the game cast, with no game code at all; overhead_ratio = game / bare.
// - levelMatches: whole matches as `brunvale --headless --player bot --matches 3 --seconds 300
//   --pref levelnumkey=3` plays them, simulated seconds per wall second.
// - levelRender/N: frames of level N on the renderer at 1280x720 (offscreen unless
//   SDL_VIDEODRIVER says otherwise), beside levelRenderClearOnly.
// Run under valgrind --tool=callgrind --collect-atstart=no, levelAllocations collects only
// around its frames, so operator new's callers there are what allocates per frame.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>
#include <sched.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alloc_counter.h"
#include "bench_stage.h"
#include "app/app.h"
#include "app/player_bot.h"
#include "match/game_status_manager.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/physics/physics.h"
#include "platform/render/render_system.h"
#include "platform/render/renderer.h"
#include "platform/render/visual.h"

namespace {

using namespace bv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLevel = "DadeVevuvLevel1";
// From level 3 of the player's progress on, the level scenes put all seven opponents in play;
// a fresh store (level 0) has one.
constexpr const char* kEightKarts = "levelnumkey=3";

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A level scene on a throw-away store, with the headless runner's bot on the player's kart.
struct Level {
    fs::path data;
    std::unique_ptr<Engine> engine;

    explicit Level(const std::string& scene = kLevel, std::uint64_t seed = 1, bool window = false) {
        static int n = 0;
        data = fs::temp_directory_path() / ("bv_bench_level_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        engine = std::make_unique<Engine>();
        app::Options o;
        o.mode = window ? app::Options::Mode::Screenshot : app::Options::Mode::Headless;
        o.scene = scene;
        o.seed = seed;
        o.dataDir = data.string();
        o.prefs.push_back({"levelnumkey", "3"});
        app::configureEngine(*engine, o);
        registerTypes<app::PlayerBot>();
        engine->onSceneStarted([](Scene&) { app::PlayerBot::attachToPlayer(); });
        if (!window) engine->loadScene(scene);
    }
    ~Level() {
        engine.reset();
        std::error_code ec;
        fs::remove_all(data, ec);
    }
    Engine& e() { return *engine; }
    static KartGameState state() {
        return bv::engine().scene() ? matchStateOf(bv::engine().scene()->findComponent<GameStatusManager>())
                                    : KartGameState::WaitPlay;
    }
    // A finger goes down mid-screen and drags right until the match starts, then lifts.
    bool startPlay(float dt) {
        Input& in = e().input();
        Vec2 p{0.5f * float(e().device().screenWidth), 0.5f * float(e().device().screenHeight)};
        in.touchEvent(0, TouchPhase::Began, p);
        for (int i = 0; i < 120 && state() != KartGameState::Play; ++i) {
            e().frame(dt);
            p.x += 6;
            in.touchEvent(0, TouchPhase::Moved, p);
        }
        in.touchEvent(0, TouchPhase::Ended, p);
        e().frame(dt);
        return state() == KartGameState::Play;
    }
};

int bodiesInWorld(Engine& e) {
    Scene* s = e.scene();
    PhysicsWorld* w = s ? PhysicsWorld::of(*s) : nullptr;
    return w ? w->stats().bodies : 0;
}

// Keeps a level in play with all eight karts: a fresh one (outside the timing) whenever the
// match has ended or a kart has died and left the world.
struct PlayingLevel {
    static constexpr int kKarts = 8;
    std::unique_ptr<Level> level;
    float dt;
    explicit PlayingLevel(float frameTime) : dt(frameTime) { restart(); }
    bool full() { return Level::state() == KartGameState::Play && bodiesInWorld(level->e()) == kKarts; }
    void restart() {
        for (int tries = 0; tries < 20; ++tries) {
            level.reset();
            level = std::make_unique<Level>("DadeVevuvLevel1", std::uint64_t(1 + tries));
            level->startPlay(dt);
            for (int i = 0; i < 30; ++i) level->e().frame(dt);  // contacts, first bounces, pools
            if (full()) return;
        }
    }
};

int rayCount = 0;
void countRay(void*, Vec3, Vec3, float, int, bool) { ++rayCount; }

// Frames of `dt` in play; reports steps per second, rays and heap allocations per frame.
void runPlay(benchmark::State& state, float dt) {
    PlayingLevel play(dt);
    std::uint64_t allocs = 0, frames = 0, steps = 0, restarts = 0;
    rayCount = 0;
    physics::setRayObserver(countRay, nullptr);
    for (auto _ : state) {
        if (!play.full()) {
            state.PauseTiming();
            physics::setRayObserver(nullptr, nullptr);
            play.restart();
            ++restarts;
            physics::setRayObserver(countRay, nullptr);
            state.ResumeTiming();
        }
        Engine& e = play.level->e();
        std::uint64_t a = bench::allocationCount(), s = e.time().physicsSteps;
        e.frame(dt);
        allocs += bench::allocationCount() - a;
        steps += e.time().physicsSteps - s;
        ++frames;
    }
    physics::setRayObserver(nullptr, nullptr);
    state.counters["steps_per_s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
    state.counters["allocs_per_frame"] = double(allocs) / double(std::max<std::uint64_t>(frames, 1));
    state.counters["rays_per_frame"] = double(rayCount) / double(std::max<std::uint64_t>(frames, 1));
    state.counters["restarts"] = double(restarts);
    if (Scene* s = play.level->e().scene()) {
        PhysicsStats st = PhysicsWorld::of(*s)->stats();
        state.counters["bodies"] = st.bodies;
        state.counters["static_colliders"] = st.staticColliders;
        state.counters["touching_pairs"] = st.touchingPairs;
    }
}

void levelStep(benchmark::State& state) { runPlay(state, Time::kFixedDeltaTime); }
BENCHMARK(levelStep)->Unit(benchmark::kMicrosecond);

void levelFrame60(benchmark::State& state) { runPlay(state, 1.0f / 60.0f); }
BENCHMARK(levelFrame60)->Unit(benchmark::kMicrosecond);

}  // namespace

// True while levelAllocations runs its counted frames: a debugger breakpoint on operator new
// with this as its condition lists what allocates there (see docs/performance.md).
extern "C" {
volatile bool bvAllocWindow = false;
}

namespace {

// Heap allocations per physics step and per 1/60 s frame over a stretch of play; under
// callgrind (--collect-atstart=no) only these frames are collected.
void levelAllocations(benchmark::State& state) {
    for (auto _ : state) {
        double perStep = 0, perFrame = 0;
        for (float dt : {Time::kFixedDeltaTime, 1.0f / 60.0f}) {
            PlayingLevel play(dt);
            Engine& e = play.level->e();
            std::uint64_t frames = 0, steps0 = e.time().physicsSteps, a = bench::allocationCount();
            CALLGRIND_TOGGLE_COLLECT;
            bvAllocWindow = true;
            for (; frames < 600 && play.full(); ++frames) e.frame(dt);
            bvAllocWindow = false;
            CALLGRIND_TOGGLE_COLLECT;
            double n = double(bench::allocationCount() - a);
            if (dt == Time::kFixedDeltaTime)
                perStep = n / double(std::max<std::uint64_t>(e.time().physicsSteps - steps0, 1));
            else
                perFrame = n / double(std::max<std::uint64_t>(frames, 1));
        }
        state.counters["allocs_per_step"] = perStep;
        state.counters["allocs_per_frame60"] = perFrame;
    }
}
BENCHMARK(levelAllocations)->Iterations(1)->Unit(benchmark::kMillisecond);

// -------------------------------------------------------------------------------------------
// The same bodies in bare Bullet

btVector3 bt(Vec3 v) { return {v.x, v.y, v.z}; }
btQuaternion bt(Quat q) { return {q.x, q.y, q.z, q.w}; }

struct RayRec {
    Vec3 origin, dir;
    float dist;
    int mask;
    bool triggers;
};

struct Recording {
    std::vector<RayRec> rays;
    std::vector<std::size_t> frameEnd;  // rays[frameEnd[i-1], frameEnd[i]) were cast in frame i
    std::vector<Vec3> lin, ang;         // per frame, per body: velocities after the frame
    std::vector<btTransform> pose;      // per frame, per body: the pose after it (empty: not kept)
};

void recordRay(void* user, Vec3 o, Vec3 d, float dist, int mask, bool triggers) {
    static_cast<Recording*>(user)->rays.push_back({o, d, dist, mask, triggers});
}

// What the bare world knows of a collision object (user index 2 holds these bits).
enum ObjFlags { kDynamic = 1, kTrigger = 2 };

// The pairs the game's world asks Bullet for: layer matrix, a dynamic side (or a trigger
// riding on a body), never a body with its own parts.
struct RawFilter : btOverlapFilterCallback {
    std::uint32_t matrix[32];
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
        auto* a = static_cast<const btCollisionObject*>(p0->m_clientObject);
        auto* b = static_cast<const btCollisionObject*>(p1->m_clientObject);
        if (a->getUserPointer() && a->getUserPointer() == b->getUserPointer()) return false;
        int fa = a->getUserIndex2(), fb = b->getUserIndex2();
        bool bodyA = a->getUserPointer() != nullptr, bodyB = b->getUserPointer() != nullptr;
        if ((fa | fb) & kTrigger) {
            if (!bodyA && !bodyB) return false;
        } else if (!((fa | fb) & kDynamic)) {
            return false;
        }
        return (matrix[a->getUserIndex() & 31] >> (b->getUserIndex() & 31)) & 1u;
    }
};

struct RawRay : btCollisionWorld::ClosestRayResultCallback {
    RawRay(const btVector3& f, const btVector3& t, int m, bool trig)
        : ClosestRayResultCallback(f, t), mask(std::uint32_t(m)), triggers(trig) {}
    std::uint32_t mask;
    bool triggers;
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if ((o->getUserIndex2() & kTrigger) && !triggers) return false;
        return (mask >> (o->getUserIndex() & 31)) & 1u;
    }
};

// The game's material rule for the floor: a pair's friction and bounciness are the averages
// of its two objects'.
bool averageMaterials(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                      const btCollisionObjectWrapper* w1, int, int) {
    const btCollisionObject* a = w0->getCollisionObject();
    const btCollisionObject* b = w1->getCollisionObject();
    cp.m_combinedFriction = 0.5f * (a->getFriction() + b->getFriction());
    cp.m_combinedRestitution = 0.5f * (a->getRestitution() + b->getRestitution());
    return true;
}

struct RawLevel {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    RawFilter filter;
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btCollisionObject>> objects;
    std::vector<btRigidBody*> bodies;  // in the order of the scene's RigidBody components
    struct Rider {
        btCollisionObject* object;
        btRigidBody* body;
        btTransform local;
    };
    std::vector<Rider> riders;  // triggers riding on a body follow it every step
    int hits = 0;

    static btCollisionShape* convex(const Collider& c, std::vector<std::unique_ptr<btCollisionShape>>& keep) {
        Vec3 s = c.gameObject().lossyScale();
        s = {std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)};
        std::unique_ptr<btCollisionShape> shape;
        switch (c.shape()) {
        case Collider::Shape::Box: {
            Vec3 h = scale(static_cast<const BoxCollider&>(c).size, s) * 0.5f;
            h = {std::max(std::fabs(h.x), 1e-4f), std::max(std::fabs(h.y), 1e-4f), std::max(std::fabs(h.z), 1e-4f)};
            shape = std::make_unique<btBoxShape>(bt(h));
            shape->setMargin(std::min(0.04f, 0.2f * std::min({h.x, h.y, h.z})));
            break;
        }
        case Collider::Shape::Sphere:
            shape = std::make_unique<btSphereShape>(static_cast<const SphereCollider&>(c).radius *
                                                    std::max({s.x, s.y, s.z}));
            break;
        case Collider::Shape::Capsule: {
            auto& cc = static_cast<const CapsuleCollider&>(c);
            int axis = std::clamp(cc.direction, 0, 2);
            float r = std::max(1e-4f, cc.radius * std::max(s[(axis + 1) % 3], s[(axis + 2) % 3]));
            float cyl = std::max(0.0f, cc.height * s[axis] - 2 * r);
            if (axis == 0) shape = std::make_unique<btCapsuleShapeX>(r, cyl);
            else if (axis == 2) shape = std::make_unique<btCapsuleShapeZ>(r, cyl);
            else shape = std::make_unique<btCapsuleShape>(r, cyl);
            break;
        }
        case Collider::Shape::Mesh: return nullptr;
        }
        keep.push_back(std::move(shape));
        return keep.back().get();
    }
    static btTransform poseOf(const Collider& c) {
        const GameObject& o = c.gameObject();
        return btTransform(bt(o.rotation()), bt(o.transformPoint(c.center)));
    }

    void add(btCollisionObject* o, int layer, int flags, btRigidBody* owner) {
        o->setUserIndex(layer & 31);
        o->setUserIndex2(flags);
        o->setUserPointer(owner);
        if (auto* b = btRigidBody::upcast(o); b && (flags & kDynamic))
            world.addRigidBody(b, 1 << (layer & 31), -1);
        else
            world.addCollisionObject(o, 1 << (layer & 31), -1);
    }

    // The scene as it stands: every switched-on collider and body, with their velocities;
    // without `triggers`, no trigger at all: neither those that ride on bodies nor the arena's
    // (pickups, pads, hazard volumes, the lollipop's stand).
    explicit RawLevel(Scene& scene, bool triggers = true) {
        PhysicsWorld& pw = *PhysicsWorld::of(scene);
        for (int a = 0; a < 32; ++a) {
            filter.matrix[a] = 0;
            for (int b = 0; b < 32; ++b)
                if (!pw.getIgnoreLayerCollision(a, b)) filter.matrix[a] |= 1u << b;
        }
        world.getPairCache()->setOverlapFilterCallback(&filter);
        world.setGravity(bt(pw.gravity()));
        world.getSolverInfo().m_numIterations = pw.solverIterations();
        world.setForceUpdateAllAabbs(false);

        std::vector<RigidBody*> rbs = scene.findComponents<RigidBody>();
        std::vector<Collider*> cols = scene.findComponents<Collider>();
        for (RigidBody* rb : rbs) {
            if (!rb->inWorld()) {
                bodies.push_back(nullptr);
                continue;
            }
            GameObject& o = rb->gameObject();
            btTransform pose(bt(o.rotation()), bt(rb->worldCenterOfMass()));
            auto compound = std::make_unique<btCompoundShape>(false);
            std::vector<Collider*> riding;
            const Collider* material = nullptr;  // the first solid part's friction and bounciness
            for (Collider* c : cols) {
                if (!c->inWorld() || c->attachedRigidbody() != rb) continue;
                if (c->isTrigger) {
                    riding.push_back(c);
                    continue;
                }
                if (btCollisionShape* s = convex(*c, shapes)) {
                    compound->addChildShape(pose.inverse() * poseOf(*c), s);
                    if (!material) material = c;
                }
            }
            float mass = rb->isKinematic ? 0.0f : std::max(rb->mass, 1e-6f);
            btRigidBody::btRigidBodyConstructionInfo ci(mass, nullptr, compound.get(), bt(rb->inertiaTensor()));
            ci.m_startWorldTransform = pose;
            auto body = std::make_unique<btRigidBody>(ci);
            body->setActivationState(DISABLE_DEACTIVATION);
            if (rb->isKinematic) body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
            // The game's pairs average their parts' friction and bounciness (a contact callback).
            body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
            if (material) {
                body->setFriction(material->friction);
                body->setRestitution(material->bounciness);
            }
            auto damp = [](float drag) {
                float dt = Time::kFixedDeltaTime;
                return drag <= 0 ? 0.0f : float(1.0 - std::pow(1.0 + double(drag) * dt, -1.0 / dt));
            };
            body->setDamping(damp(rb->drag), damp(rb->angularDrag));
            if (!rb->useGravity) body->setFlags(body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
            btRigidBody* raw = body.get();
            shapes.push_back(std::move(compound));
            add(raw, o.layer(), rb->isKinematic ? 0 : kDynamic, raw);
            if (!rb->useGravity) raw->setGravity(btVector3(0, 0, 0));
            raw->setLinearVelocity(bt(rb->velocity()));
            raw->setAngularVelocity(bt(rb->angularVelocity()));
            bodies.push_back(raw);
            objects.push_back(std::move(body));
            for (Collider* c : riding) {
                if (!triggers) break;
                btCollisionShape* s = convex(*c, shapes);
                if (!s) continue;
                auto t = std::make_unique<btCollisionObject>();
                t->setCollisionShape(s);
                t->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_NO_CONTACT_RESPONSE);
                t->setActivationState(DISABLE_DEACTIVATION);
                btTransform local = pose.inverse() * poseOf(*c);
                t->setWorldTransform(pose * local);
                add(t.get(), c->gameObject().layer(), kTrigger, raw);
                riders.push_back({t.get(), raw, local});
                objects.push_back(std::move(t));
            }
        }
        for (Collider* c : cols) {
            if (!c->inWorld() || c->attachedRigidbody()) continue;
            btCollisionShape* s = nullptr;
            std::unique_ptr<btTriangleIndexVertexArray> mesh;
            if (c->shape() == Collider::Shape::Mesh) continue;  // the level scenes have none
            if (c->isTrigger && !triggers) continue;
            s = convex(*c, shapes);
            if (!s) continue;
            auto o = std::make_unique<btCollisionObject>();
            o->setCollisionShape(s);
            o->setWorldTransform(poseOf(*c));
            o->setFriction(c->friction);
            o->setRestitution(c->bounciness);
            o->setCollisionFlags(o->getCollisionFlags() |
                                 (c->isTrigger ? btCollisionObject::CF_NO_CONTACT_RESPONSE
                                               : btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK));
            o->setCollisionFlags(o->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT);
            // As in the game's world: the static arena sleeps, so Bullet does not recompute its
            // boxes every step.
            o->setActivationState(ISLAND_SLEEPING);
            add(o.get(), c->gameObject().layer(), c->isTrigger ? kTrigger : 0, nullptr);
            objects.push_back(std::move(o));
        }
    }
    ~RawLevel() {
        for (auto& o : objects) world.removeCollisionObject(o.get());
    }

    // Frame `f` of a recording: the poses (when kept) and velocities the frame started with, its
    // rays, one step.
    void step(const Recording& r, std::size_t f, std::size_t nBodies, bool rays = true) {
        if (f > 0) {
            for (std::size_t b = 0; b < nBodies; ++b)
                if (btRigidBody* body = bodies[b]) {
                    if (!r.pose.empty()) {
                        const btTransform& t = r.pose[(f - 1) * nBodies + b];
                        body->setWorldTransform(t);
                        body->setInterpolationWorldTransform(t);
                    }
                    body->setLinearVelocity(bt(r.lin[(f - 1) * nBodies + b]));
                    body->setAngularVelocity(bt(r.ang[(f - 1) * nBodies + b]));
                }
            if (!r.pose.empty())
                for (Rider& rd : riders) rd.object->setWorldTransform(rd.body->getWorldTransform() * rd.local);
        }
        for (std::size_t i = f ? r.frameEnd[f - 1] : 0; rays && i < r.frameEnd[f]; ++i) {
            const RayRec& q = r.rays[i];
            btVector3 from = bt(q.origin), to = bt(q.origin + q.dir.normalized() * q.dist);
            RawRay cb(from, to, q.mask, q.triggers);
            world.rayTest(from, to, cb);
            hits += cb.hasHit();
        }
        // Bullet's contact callback is one for the process; the game's own reads its worlds'
        // objects, so the floor's is set around the floor's step.
        ContactAddedCallback game = gContactAddedCallback;
        gContactAddedCallback = averageMaterials;
        world.stepSimulation(Time::kFixedDeltaTime, 0);
        gContactAddedCallback = game;
        for (Rider& rd : riders) rd.object->setWorldTransform(rd.body->getWorldTransform() * rd.local);
    }
};

// Best of three rounds: a stretch of play timed frame by frame (one physics step each), then
// bare Bullet replaying it.
void levelVsRawBullet(benchmark::State& state) {
    constexpr int kFrames = 400;
    for (auto _ : state) {
        double bestGame = 1e9, bestRaw = 1e9, bestGameSteps = 1e9;
        std::size_t frames = 0, rays = 0, bodies = 0;
        int rawHits = 0;
        for (int round = 0; round < 3; ++round) {
            PlayingLevel play(Time::kFixedDeltaTime);
            Engine& e = play.level->e();
            Scene& scene = *e.scene();
            RawLevel raw(scene);
            std::vector<RigidBody*> rbs = scene.findComponents<RigidBody>();
            Recording rec;
            rec.rays.reserve(kFrames * 400);
            rec.lin.reserve(kFrames * rbs.size());
            rec.ang.reserve(kFrames * rbs.size());
            physics::setRayObserver(recordRay, &rec);
            double game = 0, gameSteps = 0;
            std::size_t n = 0;
            for (; n < kFrames && play.full(); ++n) {
                auto t0 = Clock::now();
                e.frame(Time::kFixedDeltaTime);
                game += seconds(t0, Clock::now());
                rec.frameEnd.push_back(rec.rays.size());
                for (RigidBody* rb : rbs) {
                    rec.lin.push_back(rb->velocity());
                    rec.ang.push_back(rb->angularVelocity());
                }
            }
            physics::setRayObserver(nullptr, nullptr);
            // The physics step alone (components' physicsStep hooks and the world), for the table.
            for (int i = 0; i < 50; ++i) {
                auto t0 = Clock::now();
                scene.physicsStep(Time::kFixedDeltaTime);
                gameSteps += seconds(t0, Clock::now());
            }
            auto t0 = Clock::now();
            for (std::size_t f = 0; f < n; ++f) raw.step(rec, f, rbs.size());
            double bare = seconds(t0, Clock::now());
            if (n == 0) continue;
            bestGame = std::min(bestGame, game / double(n));
            bestGameSteps = std::min(bestGameSteps, gameSteps / 50);
            bestRaw = std::min(bestRaw, bare / double(n));
            frames = n;
            rays = rec.rays.size();
            bodies = rbs.size();
            rawHits = raw.hits;
        }
        state.SetIterationTime(bestGame);
        state.counters["game_step_us"] = bestGame * 1e6;
        state.counters["game_physics_only_us"] = bestGameSteps * 1e6;
        state.counters["bare_step_us"] = bestRaw * 1e6;
        state.counters["overhead_ratio"] = bestGame / bestRaw;
        state.counters["rays_per_step"] = double(rays) / double(std::max<std::size_t>(frames, 1));
        state.counters["bodies"] = double(bodies);
        state.counters["frames"] = double(frames);
        benchmark::DoNotOptimize(rawHits);
    }
}
BENCHMARK(levelVsRawBullet)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Eight live karts played on and on, one physics step per frame (a fresh level, outside the
// timing, whenever a kart has left the world or the match has ended, as in levelStep), and in
// the same run, stretch by stretch, the floor: Bullet's own world stepping the same bodies and
// the static arena (asleep, and with the game's material rule, as in the game's world), each
// step from the poses and velocities the game's bodies had after that frame, so that Bullet
// meets the contacts the game met; once with every trigger (the arena's and those that ride
// on the karts), once with none. No rays and no game code on the floor. Run it on one pinned
// core:
//   taskset -c 3 build/release/brunvale_bench --benchmark_filter=levelVsFloor
// real_time_factor: simulated seconds per wall second of the game; game_over_floor: the game's
// step over the floor's with the triggers; game_over_bare_floor: over the one without.
void levelVsFloor(benchmark::State& state) {
    constexpr int kStretch = 250;             // frames played, then replayed on both floors
    const int kTotal = int(state.range(0));   // frames of the game in all
    for (auto _ : state) {
        double game = 0, floorRiders = 0, floorBare = 0;
        std::size_t frames = 0, restarts = 0, stretches = 0;
        int bodies = 0, riders = 0;
        PlayingLevel play(Time::kFixedDeltaTime);
        Recording rec;
        rec.lin.reserve(kStretch * 16);
        rec.pose.reserve(kStretch * 16);
        rec.ang.reserve(kStretch * 16);
        while (frames < std::size_t(kTotal)) {
            if (!play.full()) {
                play.restart();
                ++restarts;
            }
            Engine& e = play.level->e();
            Scene& scene = *e.scene();
            RawLevel withRiders(scene, true), bare(scene, false);
            std::vector<RigidBody*> rbs = scene.findComponents<RigidBody>();
            rec.lin.clear();
            rec.pose.clear();
            rec.ang.clear();
            rec.frameEnd.clear();
            std::size_t n = 0;
            for (; n < kStretch && play.full(); ++n) {
                // Each frame timed on its own, so that what the floor keeps of it is not.
                auto t0 = Clock::now();
                e.frame(Time::kFixedDeltaTime);
                game += seconds(t0, Clock::now());
                rec.frameEnd.push_back(0);
                for (RigidBody* rb : rbs) {
                    rec.lin.push_back(rb->velocity());
                    rec.pose.push_back(btTransform(bt(rb->gameObject().rotation()), bt(rb->worldCenterOfMass())));
                    rec.ang.push_back(rb->angularVelocity());
                }
            }
            if (n == 0) continue;
            auto t0 = Clock::now();
            for (std::size_t f = 0; f < n; ++f) withRiders.step(rec, f, rbs.size(), false);
            floorRiders += seconds(t0, Clock::now());
            t0 = Clock::now();
            for (std::size_t f = 0; f < n; ++f) bare.step(rec, f, rbs.size(), false);
            floorBare += seconds(t0, Clock::now());
            frames += n;
            ++stretches;
            bodies = int(std::count_if(withRiders.bodies.begin(), withRiders.bodies.end(),
                                       [](btRigidBody* b) { return b != nullptr; }));
            riders = int(withRiders.riders.size());
        }
        double step = game / double(frames);
        state.SetIterationTime(step);
        cpu_set_t set;
        CPU_ZERO(&set);
        int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
        state.counters["cores"] = cores;
        state.counters["game_step_us"] = step * 1e6;
        state.counters["real_time_factor"] = Time::kFixedDeltaTime / step;
        state.counters["floor_us"] = floorRiders / double(frames) * 1e6;
        state.counters["bare_floor_us"] = floorBare / double(frames) * 1e6;
        state.counters["game_over_floor"] = game / floorRiders;
        state.counters["game_over_bare_floor"] = game / floorBare;
        state.counters["frames"] = double(frames);
        state.counters["stretches"] = double(stretches);
        state.counters["restarts"] = double(restarts);
        state.counters["bodies"] = bodies;
        state.counters["riding_triggers"] = riders;
    }
}
BENCHMARK(levelVsFloor)->Arg(6000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// -------------------------------------------------------------------------------------------
// Whole matches, as the headless runner plays them

// Runs the program's entry point with stdout sent to a file; returns what it printed.
std::string runCaptured(std::vector<std::string> args) {
    args.insert(args.begin(), "brunvale");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    app::Options o = app::parseOptions(int(argv.size()), argv.data());
    fs::path out = fs::temp_directory_path() / ("bv_bench_out_" + std::to_string(::getpid()));
    std::fflush(stdout);
    int saved = ::dup(1);
    FILE* f = std::fopen(out.c_str(), "w");
    ::dup2(::fileno(f), 1);
    app::run(o);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::fclose(f);
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    fs::remove(out);
    return ss.str();
}

void levelMatches(benchmark::State& state) {
    double sim = 0, wall = 0;
    int matches = 0;
    fs::path data = fs::temp_directory_path() / ("bv_bench_matches_" + std::to_string(::getpid()));
    for (auto _ : state) {
        fs::remove_all(data);
        // Matches of eight karts can stall (the lollipop gone with a dead carrier), so the run
        // stops after 300 s of game time.
        std::string text =
            runCaptured({"--headless", "--scene", kLevel, "--player", "bot", "--matches", "3", "--seconds", "300",
                         "--seed", "1", "--pref", kEightKarts, "--json", "--data-dir", data.string()});
        auto j = nlohmann::json::parse(text.substr(text.find('{')));
        sim += j.value("sim_seconds", 0.0);
        wall += j.value("wall_seconds", 0.0);
        matches += int(j["matches"].size());
    }
    fs::remove_all(data);
    state.counters["sim_per_wall"] = sim / std::max(wall, 1e-9);
    state.counters["matches_ended"] = matches;
}
BENCHMARK(levelMatches)->Iterations(3)->Unit(benchmark::kMillisecond);

// -------------------------------------------------------------------------------------------
// Rendering a level

// Processors this process may run on (taskset), and the rasteriser threads Mesa's llvmpipe
// starts (LP_NUM_THREADS; unset, one per processor).
int coresAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Arguments: level number (0 is a scene holding only a camera), and smoothing on (1) or off (0).
void renderLevel(benchmark::State& state) {
    bench::Stage& st = bench::stage();
    if (!st.renderer) {
        state.SkipWithError(("no GL context: " + st.error).c_str());
        return;
    }
    bench::Stage::Use use(st);
    int n = int(state.range(0));
    st.renderer->setSmoothing(state.range(1) != 0);
    Level level(n ? "DadeVevuvLevel" + std::to_string(n) : kLevel, 1, true);
    Engine& e = level.e();
    installRenderer(e, *st.window, *st.renderer);
    if (n) {
        e.loadScene("DadeVevuvLevel" + std::to_string(n));
        level.startPlay(1.0f / 60);
    } else {
        auto s = std::make_unique<Scene>(e, "BenchEmpty");
        e.prepareScene(*s);
        s->createObject("Camera")->addComponent<Camera>();
        e.setScene(std::move(s));
    }
    for (int i = 0; i < 120; ++i) {  // warm-up: buffers, glyphs, the driver's shader variants
        e.frame(1.0f / 60);
        st.present();
    }
    std::uint64_t allocs = 0, frames = 0;
    double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        if (n && Level::state() != KartGameState::Play) {
            state.PauseTiming();
            e.loadScene("DadeVevuvLevel" + std::to_string(n));
            level.startPlay(1.0f / 60);
            state.ResumeTiming();
        }
        std::uint64_t before = bench::allocationCount();
        e.frame(1.0f / 60);
        st.present();
        allocs += bench::allocationCount() - before;
        ++frames;
    }
    double cpu = processCpuSeconds() - cpuStart;
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    // All threads' processor time, the rasteriser's included: what a frame costs however
    // loaded the machine is.
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / double(std::max<std::uint64_t>(frames, 1));
    state.counters["cores"] = coresAllowed();
    const char* lp = std::getenv("LP_NUM_THREADS");
    state.counters["lp_threads"] = lp ? std::atoi(lp) : coresAllowed();
    state.counters["msaa"] = st.renderer->msaaSamples();
    state.counters["edge_filter"] = st.renderer->antiAliasing() == gfx::AntiAliasing::EdgeFilter;
    state.counters["allocs_per_frame"] = double(allocs) / double(std::max<std::uint64_t>(frames, 1));
    state.counters["meshes"] = st.renderer->stats().meshes;
    state.counters["draw_calls"] = st.renderer->stats().drawCalls;
    uninstallRenderer(e);
    e.setScene(nullptr);
    st.renderer->setSmoothing(true);
}
BENCHMARK(renderLevel)
    ->Name("levelRender")
    ->ArgsProduct({{1, 2, 3, 4, 5}, {1, 0}})
    ->ArgNames({"level", "smoothing"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void levelRenderClearOnly(benchmark::State& state) {
    state.SetLabel("camera only");
    renderLevel(state);
}
BENCHMARK(levelRenderClearOnly)->Args({0, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
