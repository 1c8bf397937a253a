// Bodies: gravity, forces, drag, teleports, centre of mass, determinism.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/core/log.h"

#include "physics/physics_support.h"

namespace bv::physics_test {
namespace {

using nlohmann::json;
// 0.02 s, so 50 steps make one second.
constexpr float kDt = Time::kFixedDeltaTime;

struct FallCase {
    const char* name;
    float gravityY;
    bool useGravity;
    int steps;
};

class GravityFall : public ::testing::TestWithParam<FallCase> {};

// Drops a ball for a number of steps and checks the fall against both the step-by-step sum and the
// textbook formula.
TEST_P(GravityFall, DropsHalfGTSquared) {
    const FallCase& c = GetParam();
    TestWorld w(json{{"gravity", {0, c.gravityY, 0}}});
    RigidBody* rb = w.body("Ball", {0, 100, 0});
    rb->useGravity = c.useGravity;
    w.start();
    w.step(c.steps);
    // Turned positive for a downward pull. With useGravity off it is 0, so the ball is expected to
    // stay at 100.
    float g = c.useGravity ? -c.gravityY : 0.0f;
    float t = c.steps * kDt;
    float drop = 100 - rb->position().y;
    // The integrator updates velocity before position: n(n+1)/2 g dt^2, within 2% of g t^2 / 2 here.
    EXPECT_NEAR(drop, g * kDt * kDt * c.steps * (c.steps + 1) / 2, 1e-3f);
    // The step sum is (n + 1) / n times the exact fall, so 50 steps overshoot by just 2%: 5.003
    // against 4.905 for the first case. A case with fewer steps would need a wider bound. The 1e-6
    // keeps the tolerance above zero when g is 0.
    EXPECT_NEAR(drop, 0.5f * g * t * t, 0.02f * 0.5f * g * t * t + 1e-6f);
    EXPECT_NEAR(rb->velocity().y, -g * t, 1e-3f);
    // The world's own setting is unchanged, even when the ball ignores it.
    EXPECT_FLOAT_EQ(w.world().gravity().y, c.gravityY);
}

// The last argument turns the case name into the test's name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Physics, GravityFall,
                         ::testing::Values(FallCase{"Earth1s", -9.81f, true, 50}, FallCase{"Strong2s", -20, true, 100},
                                           FallCase{"NoGravityFlag", -9.81f, false, 50}),
                         [](const auto& i) { return std::string(i.param.name); });

struct ForceCase {
    ForceMode mode;
    float mass;
    float expectedDv;  // for a push of 2 along x
};

// Force is scaled by dt / mass, Acceleration by dt, Impulse by 1 / mass and VelocityChange by
// nothing. A Force of 2 on mass 4, for example, adds 2 * 0.02 / 4 = 0.01.
TEST(Physics, ForceModesChangeVelocityByTheirRule) {
    const ForceCase cases[] = {
        {ForceMode::Force, 1, 2 * kDt},        {ForceMode::Force, 4, 2 * kDt / 4},
        {ForceMode::Acceleration, 1, 2 * kDt}, {ForceMode::Acceleration, 4, 2 * kDt},
        {ForceMode::Impulse, 1, 2},            {ForceMode::Impulse, 4, 0.5f},
        {ForceMode::VelocityChange, 1, 2},     {ForceMode::VelocityChange, 4, 2},
    };
    TestWorld w(json{{"gravity", {0, 0, 0}}});
    std::vector<RigidBody*> bodies;
    // Set 3 apart, so the unit boxes do not touch and each changes speed through its own push
    // alone.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        bodies.push_back(w.body(named("B", i), {float(i) * 3, 0, 0}, {1, 1, 1}, cases[i].mass));
    w.start();
    w.step();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        bodies[i]->addForce({2, 0, 0}, cases[i].mode);
        // Pushes take effect when the world steps.
        EXPECT_EQ(bodies[i]->velocity().x, 0.0f);
    }
    w.step();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(bodies[i]->velocity().x, cases[i].expectedDv, 1e-6f);
        EXPECT_EQ(bodies[i]->velocity().y, 0.0f);
    }
    // Gone after one step.
    w.step();
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_NEAR(bodies[i]->velocity().x, cases[i].expectedDv, 1e-6f);
}

// Checks the turning impulse against inertia, then that the cap limits the speed during a step and
// not when it is set.
TEST(Physics, TorqueUsesInertiaAndAngularSpeedIsCapped) {
    TestWorld w(json{{"gravity", {0, 0, 0}}});
    RigidBody* cube = w.body("Cube", {0, 0, 0}, {1, 1, 1}, 6);  // inertia m (1 + 1) / 12 = 1
    RigidBody* plank = w.body("Plank", {5, 0, 0}, {2, 1, 1}, 3);  // about y: 3 (4 + 1) / 12 = 1.25
    RigidBody* fast = w.body("Fast", {10, 0, 0});
    fast->maxAngularVelocity = 7;
    // Without this, drag would scale the speeds down a little in each step and the exact values
    // below would not hold.
    for (RigidBody* rb : {cube, plank, fast}) rb->angularDrag = 0;
    w.start();
    EXPECT_NEAR(cube->inertiaTensor().y, 1.0f, 1e-5f);
    EXPECT_NEAR(plank->inertiaTensor().y, 1.25f, 1e-5f);
    // The same impulse of 2 gives 2 / 1 = 2 on the cube and 2 / 1.25 = 1.6 on the plank.
    // VelocityChange leaves inertia out, so the third body would reach 20 without its cap of 7.
    cube->addTorque({0, 2, 0}, ForceMode::Impulse);
    plank->addTorque({0, 2, 0}, ForceMode::Impulse);
    fast->addTorque({0, 20, 0}, ForceMode::VelocityChange);
    w.step();
    EXPECT_NEAR(cube->angularVelocity().y, 2.0f, 1e-5f);
    EXPECT_NEAR(plank->angularVelocity().y, 1.6f, 1e-5f);
    EXPECT_NEAR(fast->angularVelocity().magnitude(), 7.0f, 1e-4f);
    // The cap applies when the world steps, with the value the field has then.
    fast->setAngularVelocity({0, 40, 0});
    EXPECT_EQ(fast->angularVelocity().y, 40.0f);
    // Raised after the speed was set but before the step, so 40 is cut to 30 and not to 7. The 25
    // set later is under the cap and stays.
    fast->maxAngularVelocity = 30;
    w.step();
    EXPECT_NEAR(fast->angularVelocity().y, 30.0f, 1e-3f);
    fast->setAngularVelocity({0, 25, 0});
    w.step();
    EXPECT_NEAR(fast->angularVelocity().y, 25.0f, 1e-3f);
}

TEST(Physics, ForceAtPositionPushesAndTurns) {
    TestWorld w(json{{"gravity", {0, 0, 0}}});
    RigidBody* cube = w.body("Cube", {0, 0, 0}, {1, 1, 1}, 6);
    cube->angularDrag = 0;
    w.start();
    // An impulse of 6 along z at 0.5 to the right: dv = 1 along z, dw = (r x J) / I = -3 about y.
    cube->addForceAtPosition({0, 0, 6}, {0.5f, 0, 0}, ForceMode::Impulse);
    w.step();
    EXPECT_NEAR(cube->velocity().z, 1.0f, 1e-5f);
    EXPECT_NEAR(cube->angularVelocity().y, -3.0f, 1e-4f);
    // A point on the body moves at v + w x r. With w = -3 about y, the part along z is 1 + 3 *
    // 0.5. The step has also moved the cube 0.02 along z, but that changes only the x part.
    EXPECT_NEAR(cube->pointVelocity({0.5f, 0, 0}).z, 1.0f + 1.5f, 1e-4f);
}

// Each step divides the speed by 1 + drag * dt. At drag 5 that is 1.1, so after ten steps 10 has
// dropped to 10 / 1.1^10, about 3.86; at drag 0 it stays 10.
TEST(Physics, DragSlowsByOneOverOnePlusDragDt) {
    struct Case {
        float drag, angularDrag;
    } cases[] = {{0, 0}, {1, 0.05f}, {5, 2}};
    TestWorld w(json{{"gravity", {0, 0, 0}}});
    std::vector<RigidBody*> bodies;
    for (auto& c : cases) {
        // The vector's size before the push serves as the index, giving each body its own name and
        // place. The spacing of 3 keeps the boxes apart while they slide at most 2 units along x.
        RigidBody* rb = w.body(named("B", bodies.size()), {float(bodies.size()) * 3, 0, 0});
        rb->drag = c.drag;
        rb->angularDrag = c.angularDrag;
        bodies.push_back(rb);
    }
    w.start();
    for (auto* rb : bodies) {
        rb->setVelocity({10, 0, 0});
        rb->setAngularVelocity({0, 5, 0});
    }
    const int n = 10;
    w.step(n);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(bodies[i]->velocity().x, 10 * std::pow(1 / (1 + cases[i].drag * kDt), n), 1e-3f);
        EXPECT_NEAR(bodies[i]->angularVelocity().y, 5 * std::pow(1 / (1 + cases[i].angularDrag * kDt), n), 1e-3f);
    }
}

TEST(Physics, MovingTheObjectByCodeTeleportsTheBodyKeepingVelocity) {
    TestWorld w(json{{"gravity", {0, 0, 0}}});
    RigidBody* rb = w.body("Kart", {0, 0, 0});
    w.start();
    rb->setVelocity({1, 0, 0});
    w.step();
    EXPECT_NEAR(rb->position().x, 0.02f, 1e-6f);
    // Written to the object, not the body. The next step has to notice the change and move the
    // body there before it integrates, which gives 10 + 1 * 0.02 with the old velocity.
    rb->gameObject().setPosition({10, 5, 0});
    rb->gameObject().setRotation(Quat::euler(0, 90, 0));
    w.step();
    EXPECT_NEAR(rb->position().x, 10.02f, 1e-5f);
    EXPECT_NEAR(rb->position().y, 5.0f, 1e-6f);
    EXPECT_NEAR(angleBetween(rb->rotation(), Quat::euler(0, 90, 0)), 0.0f, 1e-2f);
    EXPECT_NEAR(rb->velocity().x, 1.0f, 1e-6f);
    // A ray finds it at the new place.
    RaycastHit hit;
    // The ray starts at y = 10 and reaches down 20, far enough to meet the box at its new height
    // of 5.
    EXPECT_TRUE(w.world().raycast({10.02f, 10, 0}, Vec3::down(), hit, 20));
    EXPECT_EQ(hit.rigidBody, rb);
    // movePosition takes effect at once.
    rb->movePosition({-4, 0, 0});
    EXPECT_EQ(rb->position().x, -4.0f);
    // No step has run since the move, so the ray shows that queries see the new place as well.
    EXPECT_TRUE(w.world().raycast({-4, 10, 0}, Vec3::down(), hit, 20));
    EXPECT_EQ(hit.rigidBody, rb);
}

// After a step the body's pose goes into its object, where moves by code are also picked up. If
// the two were confused, the body would be teleported to its own pose again and again instead of
// falling and coming to rest normally.
TEST(Physics, BodyPoseWrittenBackIsNotTakenForAMove) {
    TestWorld w;
    w.wall("Floor", {0, -0.5f, 0}, {20, 1, 20});
    RigidBody* rb = w.body("Box", {0, 3, 0});
    w.start();
    w.step(100);  // falls and settles
    // The floor's top is at y = 0, so a unit box rests with its centre at 0.5.
    EXPECT_NEAR(rb->position().y, 0.5f, 0.02f);
    EXPECT_NEAR(rb->velocity().magnitude(), 0.0f, 0.05f);
}

// Moving the centre of mass must change neither where the object is nor how it is turned, even
// when it is done before each step.
TEST(Physics, CentreOfMassOffsetKeepsTheObjectPoseExact) {
    TestWorld w(json{{"gravity", {0, 0, 0}}});
    RigidBody* still = w.body("Still", {1.25f, 0.75f, -3.5f});
    still->gameObject().setRotation(Quat::euler(10, 20, 30));
    RigidBody* spin = w.body("Spin", {10, 0, 0});
    w.start();
    Vec3 p0 = still->position();
    Quat q0 = still->rotation();
    still->setCenterOfMass({0, -0.4f, 0.2f});
    spin->setCenterOfMass({0.5f, 0, 0});
    // Setting a centre by hand switches off the one worked out from the colliders.
    EXPECT_FALSE(still->automaticCenterOfMass);
    spin->setAngularVelocity({0, 2, 0});
    Vec3 spinCom = spin->worldCenterOfMass();
    EXPECT_NEAR(spinCom.x, 10.5f, 1e-6f);
    for (int i = 0; i < 100; ++i) {
        still->setCenterOfMass({0, -0.4f, 0.2f});  // set every step, as a kart does
        w.step();
    }
    // Compared without tolerance: a rounding error in converting between origin and centre of mass
    // would add up over the 100 calls and show here.
    EXPECT_EQ(still->position(), p0);
    EXPECT_EQ(still->rotation(), q0);
    // The spinning body turns about its centre of mass, not its origin.
    Vec3 c = spin->worldCenterOfMass();
    EXPECT_NEAR(distance(c, spinCom), 0.0f, 1e-4f);
    // The origin stays on a circle of radius 0.5 round the centre of mass. Without drag it would
    // turn 2 * 2 s = 4 rad, ending 2 * 0.5 * sin(2) = 0.91 from its start, so the check below has
    // room for some drag.
    EXPECT_NEAR(distance(spin->position(), spinCom), 0.5f, 1e-4f);
    EXPECT_GT(distance(spin->position(), {10, 0, 0}), 0.5f);
}

// Colliders on child objects count towards the root's body, weighted by volume: x = (2 * 0 + 1 *
// 3) / 3 = 1 and y = (2 * 1 + 1 * 0) / 3 = 2/3.
TEST(Physics, AutomaticCentreOfMassIsTheCentroidOfTheColliders) {
    TestWorld w(json{{"gravity", {0, 0, 0}}});
    GameObject* o = w.object("Kart", {0, 0, 0});
    auto* rb = o->addComponent<RigidBody>();
    w.box(o, {2, 1, 1})->center = {0, 1, 0};  // volume 2
    GameObject* child = w.object("Nose", {0, 0, 0}, o);
    child->setLocalPosition({3, 0, 0});
    w.box(child, {1, 1, 1});  // volume 1
    w.start();
    w.step();
    EXPECT_NEAR(rb->centerOfMass.x, 1.0f, 1e-5f);
    EXPECT_NEAR(rb->centerOfMass.y, 2.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(rb->worldCenterOfMass().x, 1.0f, 1e-5f);
}

TEST(Physics, KinematicBodyFollowsItsObjectAndPushesBoxes) {
    TestWorld w(json{{"gravity", {0, 0, 0}}});
    RigidBody* pusher = w.body("Pusher", {0, 0, 0});
    pusher->isKinematic = true;
    RigidBody* box = w.body("Box", {1.5f, 0, 0});
    w.start();
    for (int i = 0; i < 25; ++i) {
        // The faces meet when the pusher reaches 0.5. From there it drives the box ahead to about
        // x = 2, and the box must take up speed from these moves.
        pusher->movePosition(pusher->position() + Vec3{0.04f, 0, 0});  // 2 units/s
        w.step();
    }
    EXPECT_NEAR(pusher->position().x, 1.0f, 1e-4f);
    EXPECT_GT(box->position().x, 1.9f);
    EXPECT_GT(box->velocity().x, 1.0f);
}

// Drops six tilted, offset boxes onto a floor and returns their poses and the scene hash as
// floats. The many contacts make the result sensitive to any difference in solving order.
std::vector<float> runStack() {
    TestWorld w;
    w.wall("Floor", {0, -0.5f, 0}, {20, 1, 20});
    std::vector<RigidBody*> bodies;
    for (int i = 0; i < 6; ++i) {
        RigidBody* rb = w.body(named("B", i), {0.3f * float(i % 2), 0.6f + 1.1f * float(i), 0.1f * float(i)});
        rb->gameObject().setRotation(Quat::euler(5.0f * float(i), 17.0f * float(i), 3));
        bodies.push_back(rb);
    }
    w.start();
    bodies[0]->setAngularVelocity({1, 2, 3});
    w.step(150);
    std::vector<float> out;
    for (auto* rb : bodies) {
        Vec3 p = rb->position();
        Quat q = rb->rotation();
        out.insert(out.end(), {p.x, p.y, p.z, q.x, q.y, q.z, q.w});
    }
    std::uint64_t h = w.engine.scene()->stateHash();
    // A float holds integers exactly only up to 24 bits, so the hash is stored in pieces of that
    // size.
    out.push_back(float(h & 0xffffff));
    out.push_back(float((h >> 24) & 0xffffff));
    return out;
}

TEST(Physics, IdenticalRunsGiveIdenticalPoses) {
    std::vector<float> a = runStack(), b = runStack();
    ASSERT_EQ(a.size(), b.size());
    // Exact equality on purpose: a tolerance would hide small differences that grow over a longer
    // run.
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;
}

TEST(Physics, StateHashCoversBodyVelocities) {
    // No step runs after the velocity is set, so the poses are identical and only the velocity can
    // tell the hashes apart.
    auto hashWith = [](Vec3 v) {
        TestWorld w(json{{"gravity", {0, 0, 0}}});
        RigidBody* rb = w.body("B", {0, 0, 0});
        w.start();
        rb->setVelocity(v);
        return w.engine.scene()->stateHash();
    };
    EXPECT_EQ(hashWith({1, 0, 0}), hashWith({1, 0, 0}));
    EXPECT_NE(hashWith({1, 0, 0}), hashWith({2, 0, 0}));
}

TEST(Physics, ABodyGoneNonFiniteIsReportedOnceNamingItsObject) {
    struct Capture {
        std::vector<std::string> lines;
        // Keeps warnings only, so other log lines do not upset the counts below.
        static void sink(bool warning, std::string_view l, void* u) {
            if (warning) static_cast<Capture*>(u)->lines.emplace_back(l);
        }
    } cap;
    log::setSink(&Capture::sink, &cap);
    TestWorld w(json{{"gravity", {0, 0, 0}}});
    GameObject* arena = w.object("Arena", {0, 0, 0});
    RigidBody* a = w.body("Fine", {0, 0, 0});
    // Placed under a parent, so its path has more than one part and the check below covers the
    // full path rather than the bare name.
    GameObject* bad = w.object("Bad", {5, 0, 0}, arena);
    w.box(bad);
    RigidBody* b = bad->addComponent<RigidBody>();
    RigidBody* c = w.body("Later", {-5, 0, 0});
    w.start();
    w.step(3);
    EXPECT_TRUE(cap.lines.empty());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    b->setVelocity({nan, 0, 0});
    // The body stays broken through all ten steps, yet only one warning may come of it.
    w.step(10);
    EXPECT_EQ(w.world().stats().nonFiniteBodies, 1);
    ASSERT_EQ(cap.lines.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests that the line begins with
    // the path.
    EXPECT_EQ(cap.lines[0].rfind(b->gameObject().path() + ":", 0), 0u) << cap.lines[0];
    EXPECT_NE(cap.lines[0].find("no longer finite"), std::string::npos) << cap.lines[0];
    // A second body, broken by infinity instead of NaN, must get its own warning: the once-only
    // rule holds per body, not for the whole world.
    c->setVelocity({0, std::numeric_limits<float>::infinity(), 0});
    w.step(10);
    ASSERT_EQ(cap.lines.size(), 2u);
    EXPECT_EQ(cap.lines[1].rfind(c->gameObject().path() + ":", 0), 0u) << cap.lines[1];
    EXPECT_TRUE(std::isfinite(a->position().x));
    // The sink points at the local cap, so it has to be removed before the function ends.
    log::setSink(nullptr, nullptr);
}

}  // namespace
}  // namespace bv::physics_test
