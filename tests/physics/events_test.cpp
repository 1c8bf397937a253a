// Trigger and collision callbacks, and the allocation-free step.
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
