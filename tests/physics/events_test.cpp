// Trigger and collision callbacks, and the allocation-free step.
#include <algorithm>

#include "platform/core/loader.h"
#include "physics/physics_support.h"

namespace bv::physics_test {
namespace {

using nlohmann::json;

// A kart-like body: the RigidBody on the root, its collider on a child, recorders on both.
struct Kart {
    // These pointers are borrowed. The scene keeps the objects, so a Kart can go out of scope
    // while its objects live on.
    GameObject* root;
    GameObject* shell;
    RigidBody* rb;
    Recorder* rootRec;
    Recorder* shellRec;
    Kart(TestWorld& w, const std::string& name, Vec3 pos) {
        root = w.object(name, pos, nullptr, layers::Kart);
        rb = root->addComponent<RigidBody>();
        // Off by default, so karts travel in a straight line at the speed a test gives them.
        rb->useGravity = false;
        rootRec = root->addComponent<Recorder>();
        // Takes the same position as the root, as positions here are world positions even with a
        // parent. The collider has no body of its own and belongs to the root's.
        shell = w.object("KartCollider", pos, root, layers::Kart);
        w.box(shell);
        shellRec = shell->addComponent<Recorder>();
    }
};

TEST(Physics, TriggerEnterAndExitReachTheBodyAndTheColliderObjectsOnce) {
    TestWorld w;
    GameObject* zone = w.object("Zone", {0, 0, 0}, nullptr, layers::Trigger);
    BoxCollider* zoneBox = w.box(zone, {2, 2, 2}, true);
    auto* zoneRec = zone->addComponent<Recorder>();
    // A static collider overlapping the trigger sends nothing.
    w.wall("Post", {0.8f, 0.9f, 0.9f}, {0.2f, 0.2f, 0.2f});
    Kart kart(w, "Kart", {-3, 0, 0});
    w.start();
    kart.rb->setVelocity({5, 0, 0});  // inside after 0.5 s, out again after 1.5 s
    // Contact starts when the kart's centre passes -1.5, after 0.3 s, and would end at 1.5, after
    // 0.9 s. These 25 steps stop at x = -0.5, well inside, so there is one enter and no exit yet.
    for (int i = 0; i < 25; ++i) w.step();
    ASSERT_EQ(zoneRec->triggerEnters.size(), 1u);
    EXPECT_TRUE(zoneRec->triggerExits.empty());
    const Contact& z = zoneRec->triggerEnters[0];
    // The zone is told of the child that holds the collider, together with the body on the root. A
    // handler that wants the whole kart has to go through the body.
    EXPECT_EQ(z.object, kart.shell);
    EXPECT_EQ(z.rigidBody, kart.rb);
    EXPECT_EQ(z.collider, kart.shell->getComponent<BoxCollider>());
    // Both the body's object and the collider's object get the event. The zone has no body, so
    // rigidBody is null and handlers must allow for that.
    for (Recorder* r : {kart.rootRec, kart.shellRec}) {
        ASSERT_EQ(r->triggerEnters.size(), 1u);
        EXPECT_EQ(r->triggerEnters[0].collider, zoneBox);
        EXPECT_EQ(r->triggerEnters[0].object, zone);
        EXPECT_EQ(r->triggerEnters[0].rigidBody, nullptr);
        EXPECT_TRUE(r->collisions.empty());
    }
    // Passing through: the trigger does not stop the body.
    EXPECT_NEAR(kart.rb->velocity().x, 5.0f, 1e-5f);
    // Another 5 units take the kart to x = 4.5, past the zone. The enter count must stay at 1,
    // since staying inside does not repeat the event.
    w.step(50);
    EXPECT_EQ(zoneRec->triggerEnters.size(), 1u);
    EXPECT_EQ(zoneRec->triggerExits.size(), 1u);
    EXPECT_EQ(kart.rootRec->triggerExits.size(), 1u);
    EXPECT_EQ(kart.shellRec->triggerExits.size(), 1u);
    EXPECT_EQ(zoneRec->triggerExits[0].object, kart.shell);
}

// A trigger on a child moves and turns with the body above it, and unlike a static trigger it does
// report static colliders.
TEST(Physics, TriggersRidingOnABodyFollowIt) {
    TestWorld w;
    GameObject* post = w.wall("Post", {5, 0, 0}, {0.5f, 0.5f, 0.5f});
    auto* postRec = post->addComponent<Recorder>();
    GameObject* root = w.object("Kart", {0, 0, 0});
    auto* rb = root->addComponent<RigidBody>();
    rb->useGravity = false;
    w.box(root);
    GameObject* sensor = w.object("Sensor", {0, 0, 2}, root);
    w.box(sensor, {1, 1, 1}, true);
    auto* sensorRec = sensor->addComponent<Recorder>();
    w.start();
    rb->gameObject().setRotation(Quat::euler(0, 90, 0));  // the sensor now sits at +x
    rb->setVelocity({2, 0, 0});
    // The post's near face is at 4.75. The sensor's front starts at 2.5 and gets there after 1.125
    // s, the body's own front at 0.5 only after 2.125 s. 60 steps are 1.2 s, so the sensor alone
    // has arrived.
    w.step(60);  // sensor reaches the post before the body does
    ASSERT_EQ(sensorRec->triggerEnters.size(), 1u);
    EXPECT_EQ(sensorRec->triggerEnters[0].object, post);
    EXPECT_EQ(postRec->triggerEnters.size(), 1u);
    EXPECT_EQ(postRec->triggerEnters[0].rigidBody, rb);
    EXPECT_TRUE(postRec->collisions.empty());
}

// One landing gives one event on each side, described from that side's point of view.
TEST(Physics, CollisionEnterOnceBetweenTwoBoxes) {
    TestWorld w;
    GameObject* base = w.wall("Base", {0, 0, 0}, {4, 1, 4});
    auto* baseRec = base->addComponent<Recorder>();
    RigidBody* rb = w.body("Drop", {0, 3, 0});
    auto* dropRec = rb->gameObject().addComponent<Recorder>();
    w.start();
    w.step(100);  // falls about 2 units, lands, settles
    ASSERT_EQ(dropRec->collisions.size(), 1u);
    ASSERT_EQ(baseRec->collisions.size(), 1u);
    // The normal points towards the receiver and relativeVelocity is the other side's velocity
    // minus its own. For the box falling at about -6.2 that is 0 - (-6.2) = 6.2, and both signs
    // flip for the base.
    const Contact& d = dropRec->collisions[0];
    EXPECT_EQ(d.object, base);
    EXPECT_EQ(d.rigidBody, nullptr);
    EXPECT_NEAR(d.normal.y, 1.0f, 1e-3f);  // towards the dropped box
    EXPECT_NEAR(d.point.y, 0.5f, 0.05f);
    // About sqrt(2 g h) = 6.3 units/s at impact; the base rises towards the box.
    EXPECT_NEAR(d.relativeVelocity.y, 6.2f, 0.3f);
    const Contact& b = baseRec->collisions[0];
    EXPECT_EQ(b.rigidBody, rb);
    EXPECT_NEAR(b.normal.y, -1.0f, 1e-3f);
    EXPECT_NEAR(b.relativeVelocity.y, -d.relativeVelocity.y, 1e-5f);
    EXPECT_TRUE(dropRec->triggerEnters.empty());
}

TEST(Physics, BodiesCollideWithEachOtherAndReportBothBodies) {
    TestWorld w(json{{"gravity", {0, 0, 0}}});
    Kart a(w, "A", {-2, 0, 0}), b(w, "B", {2, 0, 0});
    w.start();
    a.rb->setVelocity({4, 0, 0});
    b.rb->setVelocity({-4, 0, 0});
    // The gap between the faces is 3 and closes at 8 units/s, so they meet after about 0.375 s,
    // roughly 19 of the 40 steps.
    w.step(40);
    ASSERT_EQ(a.rootRec->collisions.size(), 1u);
    ASSERT_EQ(a.shellRec->collisions.size(), 1u);
    EXPECT_EQ(a.rootRec->collisions[0].rigidBody, b.rb);
    EXPECT_EQ(a.rootRec->collisions[0].object, b.shell);
    EXPECT_NEAR(a.rootRec->collisions[0].normal.x, -1.0f, 1e-3f);
    // Other minus own along x: -4 - 4 = -8.
    EXPECT_NEAR(a.rootRec->collisions[0].relativeVelocity.x, -8.0f, 0.1f);
    ASSERT_EQ(b.rootRec->collisions.size(), 1u);
    EXPECT_EQ(b.rootRec->collisions[0].rigidBody, a.rb);
    EXPECT_LT(a.rb->velocity().x, 0.5f);  // they bounced or stopped
}

TEST(Physics, CallbacksThatSwitchObjectsOffAreSafe) {
    // Each side switches the other side off on enter: only the first delivery happens.
    TestWorld w;
    GameObject* zone = w.object("Zone", {0, 0, 0});
    w.box(zone, {2, 2, 2}, true);
    auto* zoneRec = zone->addComponent<Recorder>();
    Kart kart(w, "Kart", {-3, 0, 0});
    // The handlers work against each other: the zone switches off the kart, and either kart
    // recorder switches off the zone. Whichever runs first must stop the events still waiting in
    // the same step.
    zoneRec->onEnter = [&](const Contact&) { kart.root->setActive(false); };
    kart.shellRec->onEnter = [&](const Contact&) { zone->setActive(false); };
    kart.rootRec->onEnter = [&](const Contact&) { zone->setActive(false); };
    w.start();
    kart.rb->setVelocity({5, 0, 0});
    w.step(30);
    // The three counts are added up because the test does not depend on which side is told first.
    std::size_t total = zoneRec->triggerEnters.size() + kart.shellRec->triggerEnters.size() +
                        kart.rootRec->triggerEnters.size();
    EXPECT_EQ(total, 1u);
    // Switching an object off while it overlaps sends no exit.
    EXPECT_TRUE(zoneRec->triggerExits.empty());
    EXPECT_TRUE(kart.shellRec->triggerExits.empty());
    // Destroying during the callback waits for the end of the frame.
    kart.root->setActive(true);
    zone->setActive(true);
    // The contact's object is the child with the collider, so only the shell goes and the root
    // stays.
    zoneRec->onEnter = [&](const Contact& c) { w.scene->destroy(c.object); };
    // These handlers still switch the zone off, which would get in the way of the second part.
    kart.shellRec->onEnter = nullptr;
    kart.rootRec->onEnter = nullptr;
    kart.root->setPosition({-3, 0, 0});
    kart.rb->setVelocity({5, 0, 0});
    // The recorder keeps its entry from the first part, so the new one is counted from here.
    std::size_t before = zoneRec->triggerEnters.size();
    w.step(30);
    EXPECT_EQ(kart.root->child("KartCollider"), nullptr);
    EXPECT_EQ(zoneRec->triggerEnters.size(), before + 1);
}

// Ray probes, pushes and contacts in a component's physics step, as the karts do.
class Prober : public Component {
    BV_COMPONENT(Prober)
    static void describe(TypeBuilder<Prober>&) {}
    RigidBody* rb = nullptr;
    int hits = 0;
    void onStart() override { rb = gameObject().getComponent<RigidBody>(); }
    void physicsStep() override {
        RaycastHit hit;
        // 19 rays, 19 degrees apart, cover 0 to 342 degrees, each tilted slightly down so that
        // they can meet the floor as well as walls and karts.
        for (int i = 0; i < 19; ++i) {
            Vec3 dir = Quat::euler(0, float(i) * 19, 0) * Vec3{0, -0.3f, 1};
            if (physics::raycast(gameObject().position(), dir, hit, 3)) ++hits;
        }
        rb->addForce({0, 0, 3}, ForceMode::Acceleration);
        rb->addTorque({0, 0.1f, 0}, ForceMode::Impulse);
        rb->setCenterOfMass({0, -0.2f, 0});
        Vec3 v = rb->velocity();
        rb->setVelocity({v.x * 0.99f, v.y, v.z});
    }
};

// Runs a busy scene until its buffers have grown, then requires further steps to allocate nothing,
// neither through operator new nor inside the physics library.
TEST(Physics, SteppingAllocatesNothingAfterLoad) {
    TestWorld w;
    w.wall("Floor", {0, -0.5f, 0}, {40, 1, 40}, layers::Ground);
    for (int i = 0; i < 4; ++i) {
        float a = float(i) * 90;
        // The walls stand 12 units from the middle, one on each side, and are turned to match,
        // which closes the karts in.
        Vec3 p = Quat::euler(0, a, 0) * Vec3{0, 1, 12};
        GameObject* wall = w.wall(named("Wall", i), p, {24, 2, 1}, layers::Wall);
        wall->setRotation(Quat::euler(0, a, 0));
    }
    GameObject* zone = w.object("Zone", {0, 0.5f, 0}, nullptr, layers::Trigger);
    w.box(zone, {3, 1, 3}, true);
    // Recorders append to vectors. Room for 1000 entries is set aside here and below so that
    // recording an event does not itself allocate during the count.
    zone->addComponent<Recorder>()->triggerEnters.reserve(1000);
    for (int i = 0; i < 8; ++i) {
        Kart k(w, named("Kart", i), {float(i) * 2.5f - 9, 0.6f, float(i % 3) * 3 - 3});
        // Turned back on so that the karts rest on the floor and keep contacts in the solver.
        k.rb->useGravity = true;
        k.root->addComponent<Prober>();
        for (Recorder* r : {k.rootRec, k.shellRec}) {
            r->collisions.reserve(1000);
            r->triggerEnters.reserve(1000);
            r->triggerExits.reserve(1000);
        }
        zone->getComponent<Recorder>()->triggerExits.reserve(1000);
    }
    w.start();
    w.step(100);  // warm-up: contact caches and solver pools reach their size
    // The library's allocations are counted apart from operator new. The total keeps growing, so
    // only its change over the counted steps matters.
    std::uint64_t bulletBefore = physics::libraryAllocations();
    long news = 0;
    {
        // The inner scope ends the count before the checks below, which may allocate themselves.
        // The scene is stepped directly, so only the physics step is measured.
        AllocationCounter count;
        for (int i = 0; i < 200; ++i) w.scene->physicsStep(Time::kFixedDeltaTime);
        news = count.count();
    }
    EXPECT_EQ(news, 0);
    EXPECT_EQ(physics::libraryAllocations() - bulletBefore, 0u);
    // Without contacts, zero allocations would prove little, so the scene must still be busy at
    // the end.
    EXPECT_GT(w.world().stats().touchingPairs, 0);
}

}  // namespace
}  // namespace bv::physics_test

namespace bv::physics_test {
namespace {

// Riding triggers are tested against other shapes by the world itself, not by Bullet: boxes
// and spheres at angles where their bounding boxes overlap but the shapes do not, and where
// they just meet. The rider sits 3 ahead of a still kinematic body, the other shape beside it.
TEST(Physics, ARidingTriggerMeetsExactlyTheShapesItOverlaps) {
    struct Case {
        const char* what;
        bool riderSphere, otherSphere;
        Vec3 riderTurn, otherTurn;  // Euler degrees
        Vec3 offset;  // of the other shape from the rider
        bool meets;
    };
    const Case cases[] = {
        {"turned boxes, boxes overlap, shapes apart", false, false, {0, 45, 0}, {0, 45, 0}, {1.2f, 0, 0.5f}, false},
        {"turned boxes, overlapping", false, false, {0, 45, 0}, {0, 45, 0}, {0.9f, 0, 0.1f}, true},
        {"a turned box's corner short of a face", false, false, {0, 45, 0}, {}, {1.25f, 0, 0}, false},
        {"a turned box's corner into a face", false, false, {0, 45, 0}, {}, {1.15f, 0, 0}, true},
        // Crossed edges, the pair tilted 30 degrees about x so that their bounding boxes
        // overlap: only the axis across both edges separates them (0.05 apart or into).
        {"crossed edges apart", false, false, {30, 0, 45}, {75, 0, 0}, {0, 1.2679f, 0.732f}, false},
        {"crossed edges meeting", false, false, {30, 0, 45}, {75, 0, 0}, {0, 1.1813f, 0.682f}, true},
        {"sphere beside a turned box's face, boxes overlap", true, false, {}, {0, 45, 0}, {0.75f, 0, 0.75f}, false},
        {"sphere into a turned box's face", true, false, {}, {0, 45, 0}, {0.6f, 0, 0.6f}, true},
        {"box beside a sphere, corner short", false, true, {}, {}, {0.95f, 0, 0.95f}, false},
        {"spheres apart", true, true, {}, {}, {1.05f, 0, 0}, false},
        {"spheres overlapping", true, true, {}, {}, {0.95f, 0, 0}, true},
    };
    for (const Case& c : cases) {
        TestWorld w;
        GameObject* root = w.object("Body", {0, 0, 0});
        auto* rb = root->addComponent<RigidBody>();
        rb->isKinematic = true;
        w.box(root);
        // A unit box or a sphere of radius 0.5, a trigger, turned by Euler degrees.
        auto shape = [&](GameObject* o, bool sphere, Vec3 turn) {
            o->setRotation(Quat::euler(turn));
            if (!sphere) return (void)w.box(o, {1, 1, 1}, true);
            auto* s = o->addComponent<SphereCollider>();
            s->radius = 0.5f;
            s->isTrigger = true;
        };
        GameObject* rider = w.object("Rider", {0, 0, 3}, root, layers::Trigger);
        shape(rider, c.riderSphere, c.riderTurn);
        auto* riderRec = rider->addComponent<Recorder>();
        GameObject* other = w.object("Other", Vec3{0, 0, 3} + c.offset);
        shape(other, c.otherSphere, c.otherTurn);
        auto* otherRec = other->addComponent<Recorder>();
        w.start();
        w.step(3);
        EXPECT_EQ(riderRec->triggerEnters.size(), c.meets ? 1u : 0u) << c.what;
        ASSERT_EQ(otherRec->triggerEnters.size(), c.meets ? 1u : 0u) << c.what;
        if (c.meets) {
            EXPECT_EQ(otherRec->triggerEnters[0].rigidBody, rb) << c.what;
        }
    }
}

// Two bodies' riders meet each other and the other body's solid part, never their own body;
// leaving raises the exits; a ray that hits triggers sees a rider, one that does not passes.
TEST(Physics, RidingTriggersMeetOtherBodiesAndRidersButNotTheirOwnBody) {
    TestWorld w;
    Kart a(w, "A", {0, 0, 0}), b(w, "B", {4, 0, 0});
    GameObject* ramA = w.object("RamA", {0, 0, 0.7f}, a.root, layers::Trigger);
    w.box(ramA, {1, 0.5f, 0.5f}, true);  // overlaps A's own shell: nothing
    auto* ramARec = ramA->addComponent<Recorder>();
    GameObject* ramB = w.object("RamB", {3.2f, 0, 0}, b.root, layers::Trigger);
    w.box(ramB, {0.5f, 0.5f, 1}, true);  // overlaps B's own shell
    auto* ramBRec = ramB->addComponent<Recorder>();
    w.start();
    w.step(2);
    EXPECT_TRUE(ramARec->triggerEnters.empty());
    EXPECT_TRUE(ramBRec->triggerEnters.empty());
    RaycastHit hit;
    ASSERT_TRUE(physics::raycast({0, 0, 3}, {0, 0, -1}, hit, 5, -1, true));
    EXPECT_EQ(hit.object, ramA);
    EXPECT_NEAR(hit.distance, 3 - 0.95f, 1e-3f);
    ASSERT_TRUE(physics::raycast({0, 0, 3}, {0, 0, -1}, hit, 5, -1, false));
    EXPECT_EQ(hit.object, a.shell);
    // B slides over to A: its ram meets A's ram and A's shell.
    b.rb->setVelocity({-4, 0, 0});
    w.step(40);
    auto met = [](const Recorder* r, const GameObject* o) {
        return std::count_if(r->triggerEnters.begin(), r->triggerEnters.end(),
                             [o](const Contact& c) { return c.object == o; });
    };
    EXPECT_EQ(met(ramBRec, ramA), 1);
    EXPECT_EQ(met(ramBRec, a.shell), 1);
    EXPECT_EQ(met(ramBRec, b.shell), 0);
    EXPECT_EQ(met(ramARec, ramB), 1);
    EXPECT_EQ(met(ramARec, a.shell), 0);
    for (const Contact& c : ramBRec->triggerEnters) EXPECT_EQ(c.rigidBody, a.rb);
    // And back away.
    b.rb->setVelocity({4, 0, 0});
    w.step(40);
    EXPECT_EQ(ramBRec->triggerExits.size(), ramBRec->triggerEnters.size());
    EXPECT_EQ(ramARec->triggerExits.size(), ramARec->triggerEnters.size());
}

// A riding trigger follows its object's scale and place on the body (a ram volume that grows
// with the weapon level): rays and other bodies meet the new size, and the body keeps going.
TEST(Physics, ARidingTriggerThatGrowsOrMovesOnItsBodyIsMetAtItsNewSize) {
    TestWorld w;
    Kart a(w, "A", {0, 0, 0});
    GameObject* ram = w.object("Ram", {0, 0, 0.7f}, a.root, layers::Trigger);
    w.box(ram, {1, 0.5f, 0.5f}, true);
    w.start();
    a.rb->setVelocity({0, 0, 1});
    w.step(2);
    RaycastHit hit;
    const float z = a.root->position().z;
    ASSERT_TRUE(physics::raycast({0, 0, z + 4}, {0, 0, -1}, hit, 5, -1, true));
    EXPECT_EQ(hit.object, ram);
    EXPECT_NEAR(z + 4 - hit.distance, z + 0.95f, 2e-3f);
    ram->setLocalScale({2, 2, 2});
    w.step(1);
    float z1 = a.root->position().z;
    ASSERT_TRUE(physics::raycast({0, 0, z1 + 4}, {0, 0, -1}, hit, 5, -1, true));
    EXPECT_EQ(hit.object, ram);
    EXPECT_NEAR(z1 + 4 - hit.distance, z1 + 0.7f + 0.5f, 2e-3f) << "the doubled box reaches 0.5 past its centre";
    ram->setLocalPosition({0, 0, 1.7f});
    w.step(1);
    float z2 = a.root->position().z;
    ASSERT_TRUE(physics::raycast({0, 0, z2 + 4}, {0, 0, -1}, hit, 5, -1, true));
    EXPECT_NEAR(z2 + 4 - hit.distance, z2 + 1.7f + 0.5f, 2e-3f);
    EXPECT_GT(a.rb->velocity().z, 0.9f) << "re-making the rider leaves the body's motion alone";
}

}  // namespace
}  // namespace bv::physics_test
