// Ray queries, bounding boxes, layers, activation and scene files.
#include <cmath>

#include "platform/core/loader.h"
#include "physics/physics_support.h"

namespace bv::physics_test {
namespace {

using nlohmann::json;

// A floor at y 0 on the ground layer; above it along x: a box on the ignore-rays layer, a wall,
// a trigger and a dynamic body, each at its own x.
struct RayScene {
    // Must stay the first member: members are initialised in declaration order, and the
    // initialisers below call helpers on w. Zero gravity keeps the crate at its place.
    TestWorld w{json{{"gravity", {0, 0, 0}}}};
    GameObject* floor = w.wall("Floor", {0, -0.5f, 0}, {40, 1, 40}, layers::Ground);
    GameObject* hidden = w.wall("Hidden", {0, 2, 0}, {1, 1, 1}, layers::IgnoreRaycast);
    GameObject* wall = w.wall("Wall", {3, 2, 0}, {1, 1, 1}, layers::Wall);
    GameObject* trigger = w.object("Zone", {6, 2, 0}, nullptr, layers::Trigger);
    RigidBody* body = w.body("Crate", {9, 2, 0}, {1, 1, 1}, 1, layers::Kart);
    RayScene() {
        // The zone's collider is added here because object() makes none; start() follows once the
        // scene is complete.
        w.box(trigger, {1, 1, 1}, true);
        w.start();
    }
};

TEST(Physics, RaysHonourLayerMasksAndTriggers) {
    RayScene r;
    // The default mask with only the wall's bit cleared, so a ray at x 3 passes the wall and
    // reaches the floor.
    const int noWall = physics::kDefaultRaycastLayers & ~(1 << layers::Wall);
    struct Case {
        float x;
        int mask;
        bool triggers;
        const char* expect;  // object name hit
        // Rays start at y 10. The floor's top is at 0, giving 10; the other shapes are centred at
        // y 2 with half height 0.5, so their tops are at 2.5 and give 7.5.
        float distance;
    } cases[] = {
        {0, physics::kDefaultRaycastLayers, false, "Floor", 10},  // layer 2 is left out by default
        {0, physics::kAllLayers, false, "Hidden", 7.5f},
        {3, physics::kDefaultRaycastLayers, false, "Wall", 7.5f},
        {3, noWall, false, "Floor", 10},
        {6, physics::kDefaultRaycastLayers, false, "Floor", 10},  // triggers are skipped
        {6, physics::kDefaultRaycastLayers, true, "Zone", 7.5f},
        {9, physics::kDefaultRaycastLayers, false, "Crate", 7.5f},
        {9, 1 << layers::Ground, false, "Floor", 10},
        {9, 0, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " mask " + std::to_string(c.mask));
        RaycastHit hit;
        bool got = physics::raycast({c.x, 10, 0}, Vec3::down(), hit, 50, c.mask, c.triggers);
        // A null name means that nothing may be hit. The remaining checks read the hit, so they
        // are skipped.
        if (!c.expect) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        ASSERT_NE(hit.object, nullptr);
        EXPECT_EQ(hit.object->name(), c.expect);
        EXPECT_NEAR(hit.distance, c.distance, 1e-3f);
        EXPECT_NEAR(hit.point.y, 10 - c.distance, 1e-3f);
        EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);
        EXPECT_EQ(hit.collider->object(), hit.object);
        // Only the crate has a body; hits on the floor, the wall, the hidden box and the zone must
        // report null.
        EXPECT_EQ(hit.rigidBody, std::string(c.expect) == "Crate" ? r.body : nullptr);
    }
}

TEST(Physics, RaysStopAtMaxDistanceAndIgnoreShapesTheyStartIn) {
    RayScene r;
    RaycastHit hit;
    // The wall's top is 7.5 below the start, so 7.4 falls just short of it and 7.6 just reaches
    // it.
    EXPECT_FALSE(physics::raycast({3, 10, 0}, Vec3::down(), hit, 7.4f));
    EXPECT_TRUE(physics::raycast({3, 10, 0}, Vec3::down(), hit, 7.6f));
    // From inside the wall: the wall is not hit, the floor below is.
    ASSERT_TRUE(physics::raycast({3, 2, 0}, Vec3::down(), hit, 10));
    EXPECT_EQ(hit.object, r.floor);
    EXPECT_NEAR(hit.distance, 2.0f, 1e-3f);
    // Sideways: the direction need not be unit length.
    ASSERT_TRUE(physics::raycast({-5, 2, 0}, {30, 0, 0}, hit, 100, physics::kAllLayers));
    EXPECT_EQ(hit.object, r.hidden);
    // The hidden box's near face is at x -0.5, which is 4.5 from x -5. The distance is in world
    // units although the direction has length 30; as a fraction of the direction it would be 0.15.
    EXPECT_NEAR(hit.distance, 4.5f, 1e-3f);
    EXPECT_NEAR(hit.normal.x, -1.0f, 1e-4f);
    // A zero direction points nowhere and counts as a miss.
    EXPECT_FALSE(physics::raycast({-5, 2, 0}, {0, 0, 0}, hit, 100));
}

// How far a world point is from the surface of a collider (units; scale 1 along the shape's
// round axes).
float surfaceError(const Collider& c, Vec3 p) {
    const GameObject& o = c.gameObject();
    // Works in the object's own frame with the shape's center at the origin, so rotation and
    // offset drop out of the formulas below.
    Vec3 local = o.inverseTransformPoint(p) - c.center;
    if (auto* b = dynamic_cast<const BoxCollider*>(&c)) {
        Vec3 h = b->size * 0.5f;
        // The largest ratio of coordinate to half size is 1 on the surface, less inside and more
        // outside. Scaling by the smallest half size gives an estimate that is zero on the
        // surface, not an exact distance: for size (1, 2, 1) the point (0, 1.1, 0) gives 0.1 * 0.5
        // = 0.05, though it is 0.1 away.
        float m = std::max({std::fabs(local.x) / h.x, std::fabs(local.y) / h.y, std::fabs(local.z) / h.z});
        return std::fabs(m - 1) * std::min({h.x, h.y, h.z});
    }
    if (auto* s = dynamic_cast<const SphereCollider*>(&c)) return std::fabs(local.magnitude() - s->radius);
    if (auto* k = dynamic_cast<const CapsuleCollider*>(&c)) {
        // Height includes both round caps, so this is half of the straight part: height 1.5 and
        // radius 0.3 give 0.45. It must not be negative, since std::clamp needs its lower bound
        // not to exceed the upper.
        float half = k->height * 0.5f - k->radius;
        Vec3 seg;
        // The nearest point on the capsule's inner segment; the surface lies one radius from it.
        seg[k->direction] = std::clamp(local[k->direction], -half, half);
        return std::fabs(distance(local, seg) - k->radius);
    }
    // Other shapes are not measured and count as on the surface.
    return 0;
}

TEST(Physics, DirectRayTestsAreExactAndAgreeWithBulletsGeneralOne) {
    TestWorld w(json{{"gravity", {0, 0, 0}}});
    w.wall("Floor", {0, -0.5f, 0}, {30, 1, 30});
    for (int i = 0; i < 6; ++i) {
        // Three rows of six shapes along x from -7 to 8: boxes at z 2, balls at z -2 and pills at
        // z -6. Size and tilt change with i, so the rays meet uneven scales, offsets and
        // rotations.
        GameObject* o = w.object(named("Box", i), {float(i) * 3 - 7, 1.5f, 2});
        o->setRotation(Quat::euler(float(i) * 25, float(i) * 40, float(i) * 10));
        o->setLocalScale({1 + 0.3f * float(i), 1, 0.7f});
        w.box(o, {1, 2, 1})->center = {0.2f, 0, 0};
        GameObject* b = w.object(named("Ball", i), {float(i) * 3 - 7, 1.5f, -2});
        b->addComponent<SphereCollider>()->radius = 0.4f + 0.1f * float(i);
        GameObject* c = w.object(named("Pill", i), {float(i) * 3 - 7, 1.5f, -6});
        c->setRotation(Quat::euler(float(i) * 30, 0, float(i) * 20));
        auto* cap = c->addComponent<CapsuleCollider>();
        // Cycles the capsule's long axis through x, y and z.
        cap->direction = i % 3;
        cap->height = 1.5f + 0.2f * float(i);
        cap->radius = 0.3f;
    }
    GameObject* kart = w.object("Kart", {0, 1, 6});
    kart->setRotation(Quat::euler(0, 30, 0));
    auto* rb = kart->addComponent<RigidBody>();
    w.box(kart, {1, 0.5f, 2});
    // The roof has no body of its own and belongs to the kart's, so that body carries two shapes,
    // one of them offset.
    GameObject* roof = w.object("Roof", {0, 1.6f, 6}, kart);
    roof->addComponent<SphereCollider>()->radius = 0.5f;
    w.start();
    // Bullet places a body at its centre of mass. Moving that away from the object's origin checks
    // that hits are still reported where the object's shapes really are.
    rb->setCenterOfMass({0, -0.2f, 0.3f});

    std::uint32_t seed = 12345;
    auto rnd = [&seed] {
        // A fixed seed and wrapping unsigned arithmetic give the same rays on every run. The upper
        // 24 bits divided by 2^24 fit a float exactly and lie in [0, 1).
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    int hits = 0, sameCollider = 0, sameNormal = 0;
    for (int n = 0; n < 4000; ++n) {
        // Braces evaluate their elements from left to right, so each coordinate takes the same
        // random number with every compiler.
        Vec3 from{rnd() * 24 - 12, rnd() * 5, rnd() * 20 - 10};
        Vec3 to{rnd() * 24 - 12, rnd() * 3, rnd() * 20 - 10};
        RaycastHit a, b;
        bool ha = w.world().raycast(from, to - from, a, 30);
        bool hb = w.world().raycastGeneric(from, to - from, b, 30);
        if (!ha) {
            // When the direct test misses, the general one may still report a hit only near the
            // end of the range or at a point that is off the collider's surface. `hb` comes first
            // because b is filled only by a hit.
            EXPECT_FALSE(hb && b.distance < 29.9f && surfaceError(*b.collider, b.point) < 1e-3f) << n;
            continue;
        }
        ++hits;
        SCOPED_TRACE(n);
        EXPECT_LT(surfaceError(*a.collider, a.point), 2e-4f) << a.object->name();
        EXPECT_NEAR(distance(from, a.point), a.distance, 1e-4f);
        if (hb && a.collider == b.collider) {
            // Bullet's general cast works to a tolerance of a few centimetres, and its normals
            // near edges blend the faces.
            ++sameCollider;
            EXPECT_NEAR(a.distance, b.distance, 0.05f);
            // A dot product of 0.98 allows about 11 degrees between the normals. Differences are
            // counted rather than failed, and judged as a share at the end.
            if (dot(a.normal, b.normal) > 0.98f) ++sameNormal;
            EXPECT_EQ(a.rigidBody, b.rigidBody);
        }
    }
    // More than half of the 4000 rays must hit, so that the shares below rest on enough samples.
    EXPECT_GT(hits, 2000);
    EXPECT_GT(sameCollider, hits * 99 / 100);
    EXPECT_GT(sameNormal, sameCollider * 95 / 100);
}

TEST(Physics, ChildColliderLayersCountForRays) {
    TestWorld w(json{{"gravity", {0, 0, 0}}});
    GameObject* kart = w.object("Kart", {0, 0, 0}, nullptr, layers::Kart);
    kart->addComponent<RigidBody>();
    GameObject* shell = w.object("KartCollider", {0, 0, 0}, kart, layers::IgnoreRaycast);
    w.box(shell);
    GameObject* roof = w.object("Roof", {0, 2, 0}, kart, layers::Kart);
    w.box(roof);
    w.start();
    RaycastHit hit;
    // The roof spans y 1.5 to 2.5 and is met first. The hit names the child that owns the
    // collider, while the body is the parent's.
    ASSERT_TRUE(physics::raycast({0, 10, 0}, Vec3::down(), hit, 20));
    EXPECT_EQ(hit.object, roof);
    EXPECT_EQ(hit.rigidBody, kart->getComponent<RigidBody>());
    // Starting at y 1.2, below the roof, leaves only the shell, whose top is at 0.5. With all
    // layers it is hit; with the default mask it is not, although its body's object is on the kart
    // layer. The collider's own object decides.
    ASSERT_TRUE(physics::raycast({0, 1.2f, 0}, Vec3::down(), hit, 20, physics::kAllLayers));
    EXPECT_EQ(hit.object, shell);
    EXPECT_FALSE(physics::raycast({0, 1.2f, 0}, Vec3::down(), hit, 20));
}

TEST(Physics, BoundsOfRotatedScaledAndOffsetShapes) {
    const float s = std::sqrt(0.5f);
    struct Case {
        Quat rotation;
        Vec3 scale, center;
        // Every box has half size (1, 0.5, 0.5). Turned 45 degrees about z, its x extent is 1 * s
        // + 0.5 * s = 1.5 s, about 1.06. Scale also moves the center: (1, 0, 0) scaled by 2 lands
        // at x 2. A quarter turn about y carries +x to -z, hence the center (0, 0, -1).
        Vec3 wantCenter, wantExtents;
    } cases[] = {
        {Quat::identity(), {1, 1, 1}, {}, {0, 0, 0}, {1, 0.5f, 0.5f}},
        {Quat::euler(0, 90, 0), {1, 1, 1}, {}, {0, 0, 0}, {0.5f, 0.5f, 1}},
        {Quat::euler(0, 0, 45), {1, 1, 1}, {}, {0, 0, 0}, {1.5f * s, 1.5f * s, 0.5f}},
        {Quat::identity(), {2, 3, 1}, {1, 0, 0}, {2, 0, 0}, {2, 1.5f, 0.5f}},
        {Quat::euler(0, 90, 0), {1, 1, 1}, {1, 0, 0}, {0, 0, -1}, {0.5f, 0.5f, 1}},
    };
    TestWorld w;
    std::vector<BoxCollider*> boxes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        GameObject* o = w.object(named("B", i), {0, 0, 0});
        o->setRotation(cases[i].rotation);
        o->setLocalScale(cases[i].scale);
        BoxCollider* b = w.box(o, {2, 1, 1});
        b->center = cases[i].center;
        boxes.push_back(b);
    }
    GameObject* ball = w.object("Ball", {1, 2, 3});
    ball->setLocalScale({1, 4, 2});
    auto* sphere = ball->addComponent<SphereCollider>();
    GameObject* pill = w.object("Pill", {0, 0, 0});
    pill->setRotation(Quat::euler(0, 0, 90));  // y axis laid along -x
    auto* capsule = pill->addComponent<CapsuleCollider>();
    w.start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Read straight after start() with no step in between, so gravity and the overlap at the
        // origin play no part.
        Bounds b = boxes[i]->bounds();
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(b.center[k], cases[i].wantCenter[k], 1e-5f);
            EXPECT_NEAR(b.extents[k], cases[i].wantExtents[k], 1e-5f);
        }
    }
    Bounds sb = sphere->bounds();
    EXPECT_NEAR(sb.extents.x, 2.0f, 1e-5f);  // radius 0.5 times the largest scale
    EXPECT_EQ(sb.center, Vec3(1, 2, 3));
    Bounds cb = capsule->bounds();
    // The capsule's defaults amount to a half height of 1 and a radius of 0.5; lying on its side
    // it reaches 1 along x and 0.5 along y.
    EXPECT_NEAR(cb.extents.x, 1.0f, 1e-5f);
    EXPECT_NEAR(cb.extents.y, 0.5f, 1e-5f);
    EXPECT_NEAR(cb.max().x, 1.0f, 1e-5f);
    EXPECT_TRUE(cb.contains({0.9f, 0, 0}));
    EXPECT_FALSE(cb.contains({0, 0.6f, 0}));
}

TEST(Physics, SwitchedOffObjectsLeaveTheWorldAndComeBack) {
    TestWorld w;
    GameObject* floor = w.wall("Floor", {0, -0.5f, 0}, {20, 1, 20});
    GameObject* parent = w.object("Parent", {0, 0, 0});
    GameObject* block = w.wall("Block", {0, 2, 0}, {1, 1, 1});
    block->setParent(parent);
    RigidBody* rb = w.body("Crate", {5, 3, 0});
    w.start();
    RaycastHit hit;
    ASSERT_TRUE(physics::raycast({0, 10, 0}, Vec3::down(), hit, 20));
    EXPECT_EQ(hit.object, block);
    // Switching off the parent must take the child's collider out as well, and at once: no step
    // runs before the next ray.
    parent->setActive(false);
    ASSERT_TRUE(physics::raycast({0, 10, 0}, Vec3::down(), hit, 20));
    EXPECT_EQ(hit.object, floor);
    parent->setActive(true);
    ASSERT_TRUE(physics::raycast({0, 10, 0}, Vec3::down(), hit, 20));
    EXPECT_EQ(hit.object, block);
    // A disabled collider leaves too.
    block->getComponent<BoxCollider>()->setEnabled(false);
    ASSERT_TRUE(physics::raycast({0, 10, 0}, Vec3::down(), hit, 20));
    EXPECT_EQ(hit.object, floor);
    block->getComponent<BoxCollider>()->setEnabled(true);

    // A body switched off stops falling and comes back at rest where its object is.
    w.step(10);
    float y = rb->position().y;
    EXPECT_LT(rb->velocity().y, -1.0f);
    rb->gameObject().setActive(false);
    EXPECT_FALSE(rb->inWorld());
    // The crate is the only body; the floor and the block are static and are not counted.
    EXPECT_EQ(w.world().stats().bodies, 0);
    w.step(10);
    // Exact equality is intended, as nothing may move the body while it is out of the world.
    EXPECT_EQ(rb->position().y, y);
    rb->gameObject().setActive(true);
    w.step();
    EXPECT_TRUE(rb->inWorld());
    // One step from rest gains exactly gravity times the step. A velocity kept from the earlier
    // fall would add to this and fail.
    EXPECT_NEAR(rb->velocity().y, -9.81f * Time::kFixedDeltaTime, 1e-4f);

    // Destroyed objects are removed.
    w.scene->destroy(block);
    // A frame runs between destroy() and the ray, so this checks removal by the end of that frame,
    // not at the call.
    w.step();
    ASSERT_TRUE(physics::raycast({0, 10, 0}, Vec3::down(), hit, 20));
    EXPECT_EQ(hit.object, floor);
}

TEST(Physics, StaticCollidersFollowTheirObject) {
    TestWorld w;
    GameObject* pad = w.wall("Pad", {0, 0, 0}, {1, 1, 1});
    w.start();
    pad->setPosition({4, 0, 0});
    // The move is followed by a step before the ray, so the test promises the new place only from
    // the next frame on.
    w.step();
    RaycastHit hit;
    ASSERT_TRUE(physics::raycast({4, 10, 0}, Vec3::down(), hit, 20));
    EXPECT_EQ(hit.object, pad);
    pad->setLocalScale({1, 4, 1});
    w.step();
    ASSERT_TRUE(physics::raycast({4, 10, 0}, Vec3::down(), hit, 20));
    // Scaled by 4 in y, the pad reaches up to y 2, which is 10 - 2 = 8 from the start.
    EXPECT_NEAR(hit.distance, 8.0f, 1e-3f);
}

TEST(Physics, IgnoredLayerPairsDoNotCollide) {
    struct Case {
        const char* name;
        bool viaSettings, viaCall;
        bool fallsThrough;
    } cases[] = {{"Collides", false, false, false}, {"Settings", true, false, true}, {"Call", false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json settings = json::object();
        // The settings name the pair as kart then ground, the call below as ground then kart, and
        // the query asks for kart then ground: the order within a pair must not matter.
        if (c.viaSettings) settings["ignoreLayerCollisions"] = json::array({json::array({layers::Kart, layers::Ground})});
        TestWorld w(settings);
        w.wall("Floor", {0, -0.5f, 0}, {20, 1, 20}, layers::Ground);
        RigidBody* rb = w.body("Kart", {0, 0.5f, 0}, {1, 1, 1}, 1, layers::Kart);
        auto* rec = rb->gameObject().addComponent<Recorder>();
        w.start();
        // Made after start() but before the first step, so no contact exists yet. The body begins
        // with its underside exactly on the floor's top at y 0.
        if (c.viaCall) physics::ignoreLayerCollision(layers::Ground, layers::Kart);
        EXPECT_EQ(w.world().getIgnoreLayerCollision(layers::Kart, layers::Ground), c.fallsThrough);
        w.step(50);
        if (c.fallsThrough) {
            EXPECT_LT(rb->position().y, -2.0f);
            EXPECT_TRUE(rec->collisions.empty());
        } else {
            EXPECT_NEAR(rb->position().y, 0.5f, 0.02f);
            // Resting on the floor for 50 steps is one contact, so its beginning is reported once.
            EXPECT_EQ(rec->collisions.size(), 1u);
        }
        // Rays still see the floor.
        RaycastHit hit;
        // Aimed at (5, 5), clear of the box. Ignoring a layer pair affects contacts between the
        // two layers, not what a ray can hit.
        EXPECT_TRUE(physics::raycast({5, 10, 5}, Vec3::down(), hit, 20));
    }
}

TEST(Physics, SceneFilesDeclareBodiesCollidersAndSettings) {
    Engine e;
    installPhysics(e);
    json j = json::parse(R"({
      "settings": {"gravity": [0, -5, 0], "solverIterations": 12, "ignoreLayerCollisions": [[10, 10]]},
      "objects": [
        {"name": "Floor", "layer": "Ground", "components": [{"type": "BoxCollider", "size": [10, 1, 10]}]},
        {"name": "Ball", "position": [0, 3, 0], "components": [
          {"type": "RigidBody", "mass": 2, "drag": 0.5, "maxAngularVelocity": 30, "useGravity": true},
          {"type": "SphereCollider", "radius": 0.25, "bounciness": 0.5, "center": [0, 0.1, 0]}]},
        {"name": "Zone", "position": [3, 0, 0], "components": [{"type": "BoxCollider", "isTrigger": true}]}
      ]})");
    auto s = loadSceneJson(e, "FromFile", j, "inline");
    e.setScene(std::move(s));
    PhysicsWorld* w = PhysicsWorld::of(*e.scene());
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->gravity().y, -5.0f);
    EXPECT_EQ(w->solverIterations(), 12);
    // A layer may be paired with itself, which keeps its own objects from colliding with each
    // other.
    EXPECT_TRUE(w->getIgnoreLayerCollision(10, 10));
    auto* rb = e.scene()->findObject("Ball")->getComponent<RigidBody>();
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(rb->mass, 2.0f);
    EXPECT_EQ(rb->drag, 0.5f);
    auto* sc = e.scene()->findObject("Ball")->getComponent<SphereCollider>();
    EXPECT_EQ(sc->radius, 0.25f);
    EXPECT_EQ(sc->center, Vec3(0, 0.1f, 0));
    EXPECT_TRUE(e.scene()->findObject("Zone")->getComponent<BoxCollider>()->isTrigger);
    // Drag acts on the velocity a step starts with, before gravity adds to it.
    const float dv = -5.0f * Time::kFixedDeltaTime;
    e.frame(Time::kFixedDeltaTime);
    // The first step starts at rest, so drag has nothing to act on and gravity alone sets the
    // velocity. The mass of 2 does not enter.
    EXPECT_NEAR(rb->velocity().y, dv, 1e-6f);
    e.frame(Time::kFixedDeltaTime);
    // The second step first divides the old velocity by 1 + drag * step, then adds gravity's share
    // undamped.
    EXPECT_NEAR(rb->velocity().y, dv / (1 + 0.5f * Time::kFixedDeltaTime) + dv, 1e-5f);

    json bad = json::parse(R"({"settings": {"gravity": [0, "down", 0]}, "objects": []})");
    EXPECT_THROW(loadSceneJson(e, "Bad", bad, "bad.json"), SceneError);
}

// Settings numbers are not cut to fit: 4294967296 read as an int was layer 0, and
// 18446744073709551615 read as a signed number was -1.
TEST(Physics, SettingsNumbersPastTheirRangeAreRefused) {
    // Kept as JSON text so that the parser sees the full numbers. 4294967297 is 2^32 + 1: cut to
    // 32 bits it would become 1 and pass as a valid count.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"ignoreLayerCollisions": [[4294967296, 1]]})", "layers are 0-31, got [4294967296,1]"},
        {R"({"ignoreLayerCollisions": [[1, 18446744073709551615]]})", "layers are 0-31"},
        {R"({"solverIterations": 4294967297})", "solverIterations: expected a whole number from 1 to 1000"},
        {R"({"solverIterations": 0})", "solverIterations: expected a whole number from 1 to 1000"},
    };
    for (const auto& [settings, expected] : cases) {
        Engine e;
        installPhysics(e);
        json j = {{"settings", json::parse(settings)}, {"objects", json::array()}};
        try {
            loadSceneJson(e, "Bad", j, "bad.json");
            // Reached only if loading did not throw. An exception of another type is not caught
            // here and fails the test too.
            ADD_FAILURE() << settings << " was accepted";
        } catch (const SceneError& err) {
            // Searches for a part of the message, so the text around it may change; the second
            // case checks only the beginning of the complaint.
            EXPECT_NE(std::string(err.what()).find(expected), std::string::npos) << err.what();
        }
    }
}

TEST(Physics, MeshCollidersAreStaticTriangleSoups) {
    TestWorld w;
    GameObject* ramp = w.object("Ramp", {0, 0, 0});
    auto* mesh = ramp->addComponent<MeshCollider>();
    mesh->vertices = {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}};
    // Two triangles share the edge from corner 0 to corner 2. Both are wound so that (second -
    // first) x (third - first) points up.
    mesh->triangles = {0, 2, 1, 0, 3, 2};
    RigidBody* rb = w.body("Box", {0, 2, 0});
    w.start();
    RaycastHit hit;
    // The point (1, 1) lies on that shared edge, so a gap between the triangles would show up as a
    // miss.
    ASSERT_TRUE(physics::raycast({1, 5, 1}, Vec3::down(), hit, 10));
    EXPECT_EQ(hit.collider, mesh);
    EXPECT_NEAR(hit.distance, 5.0f, 1e-3f);
    EXPECT_EQ(mesh->attachedRigidbody(), nullptr);
    w.step(100);
    // The box falls from y 2 and must come to rest on the sheet, half its height above y 0.
    EXPECT_NEAR(rb->position().y, 0.5f, 0.05f);
    Bounds b = mesh->bounds();
    EXPECT_NEAR(b.extents.x, 5.0f, 1e-5f);
    // A flat mesh has bounds of zero thickness; no margin is added.
    EXPECT_NEAR(b.extents.y, 0.0f, 1e-5f);
}

}  // namespace
}  // namespace bv::physics_test
