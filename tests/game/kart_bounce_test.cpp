// Wall bounces: the probe fan, the mirrored push, the pause and turn, and the reset after a
// chain of quick bounces.
#include <string>
#include <vector>

#include "kart_test_world.h"
#include "platform/core/log.h"

using namespace karttest;
using bv::kart::ArcadeKart;
using bv::kart::KartBounce;

namespace {

// Its BeforeUpdate calls whatever function a test puts in fn, once per frame. That gives a test a
// place between the physics step and the kart's own update, to read or set values the bounce code
// is about to use.
json recorder() { return {{"name", "Recorder"}, {"components", json::array({{{"type", "BeforeUpdate"}}})}}; }

// A kart that stays where it is put: no gravity of either kind, no ground.
json floatingKart(const std::string& name, Vec3 pos, json bounceFields = json::object(), float yaw = 0) {
    json fields = {{"RigidBody", {{"useGravity", false}}},
                   {"ArcadeKart", {{"baseStats", {{"AddedGravity", 0}}}}},
                   {"KartBounce", bounceFields}};
    return kartAt(pos, yaw, name, json::array({rootOverride(fields)}));
}

// Collects log lines while it lives. The log keeps a pointer to this object, so it must stay where
// it was made, and the destructor takes the sink away before the lines are freed.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        bv::log::setEnabled(true);
        bv::log::setSink([](bool, std::string_view line, void* self) {
            static_cast<LogCapture*>(self)->lines.emplace_back(line);
        }, this);
    }
    ~LogCapture() { bv::log::setSink(nullptr, nullptr); }
    int count(const std::string& line) const { return int(std::count(lines.begin(), lines.end(), line)); }
};

TEST(KartBounce, HeadOnWallBouncesTheKartBackAtHalfSpeedAndPausesIt) {
    // The wall's near face is at z = 10.
    World w(json::array({recorder(), floorBox(), box("Wall", {0, 1, 10.5f}, {30, 2, 1}, "Wall"), kartAt({0, 0, 0})}));
    Vec3 before;
    // Overwritten in each frame, so when the loop below stops it holds the velocity the kart had
    // just before the bounce changed it.
    w.object("Recorder")->getComponent<BeforeUpdate>()->fn = [&] { before = w.body().velocity(); };
    KartBounce& b = w.bounce();
    ArcadeKart& k = w.kart();
    w.body().setVelocity({0, 0, 10});

    int frames = 0;
    // The limit turns a bounce that never comes into a failed check and not an endless loop.
    while (!b.BounceFlag && frames < 200) {
        w.step();
        ++frames;
    }
    ASSERT_TRUE(b.BounceFlag);
    const double bounceTime = w.e.time().time;
    const Vec3 atBounce = before;  // after this frame's physics step
    EXPECT_GT(atBounce.z, 9.0f);
    // Exactly half, with no sign yet of the push, which only acts in the next physics step. An
    // approach at 10 would read 5 here.
    EXPECT_EQ(w.body().velocity(), atBounce * 0.5f);
    EXPECT_EQ(b.reflectionVector.y, 0.0f);
    EXPECT_NEAR(b.reflectionVector.normalized().z, -1.0f, 1e-4f);
    EXPECT_FALSE(k.canMove);
    EXPECT_TRUE(b.hasCollided);
    EXPECT_FLOAT_EQ(b.resumeTime, float(bounceTime + 0.5));

    // The push (BounceFactor along the mirrored approach) lands in the next world step.
    w.step();
    EXPECT_FALSE(b.BounceFlag);
    // An impulse changes velocity by itself over the mass, so the push takes BounceFactor / mass
    // off the halved speed. It has to outweigh that half to send the kart backwards.
    EXPECT_NEAR(w.body().velocity().z, atBounce.z * 0.5f - b.BounceFactor / w.body().mass, 0.05f);
    EXPECT_LT(w.body().velocity().z, 0.0f);

    // Not driven until game time passes the end of the pause; turning away from the wall meanwhile.
    while (!k.canMove && w.e.time().time < bounceTime + 2) w.step();
    const double pause = w.e.time().time - bounceTime;
    EXPECT_GT(pause, 0.5);
    // The end of the pause is looked at once per frame, so it can run over by up to one step; the
    // last term allows for rounding.
    EXPECT_LE(pause, 0.5 + kDt + 1e-6);
    EXPECT_FALSE(b.hasCollided);
    // The kart set out at heading 0, facing the wall, so more than 90 degrees to either side means
    // it now faces away.
    EXPECT_GT(std::fabs(headingDegrees(w.object("Kart")->forward())), 90.0f);

    // Drives off away from the wall.
    w.step(50);
    EXPECT_LT(w.body().velocity().z, 0.0f);
    EXPECT_LT(w.object("Kart")->position().z, 9.0f);
}

struct ReflectionCase {
    const char* name;
    Vec3 wallRotation;  // Euler degrees
    Vec3 reflection;    // expected direction
};

TEST(KartBounce, ReflectionMirrorsTheApproachInTheHorizontalPlane) {
    const float r = 0.70710678f;
    // Turning the wall by an angle turns the reflection by twice that: 22.5 degrees gives 45 from
    // straight back, hence equal x and z parts of -0.707. Off the wall leaning 30 degrees the
    // approach mirrors to z = -0.5 plus a vertical part; with that dropped, the normalized
    // direction is straight back.
    const ReflectionCase cases[] = {
        {"head on", {0, 0, 0}, {0, 0, -1}},
        {"wall turned 45 degrees one way", {0, 45, 0}, {-1, 0, 0}},
        {"wall turned 45 degrees the other way", {0, -45, 0}, {1, 0, 0}},
        {"wall turned 22.5 degrees", {0, 22.5f, 0}, {-r, 0, -r}},
        {"leaning wall: the vertical part is dropped", {-30, 0, 0}, {0, 0, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One ray straight ahead, long enough to reach the turned walls' faces.
        World w(json::array({box("Wall", {0, 0.25f, 2.5f}, {30, 3, 1}, "Wall", c.wallRotation),
                             floatingKart("Kart", {0, 0, 0}, {{"Angles", {0}}, {"RayDistance", 3}})}));
        w.body().setVelocity({0, 0, 1});
        w.step();
        KartBounce& b = w.bounce();
        ASSERT_TRUE(b.BounceFlag);
        EXPECT_EQ(b.reflectionVector.y, 0.0f);
        // Only the direction is compared, so the length of the reflection is left open.
        Vec3 d = b.reflectionVector.normalized();
        EXPECT_NEAR(d.x, c.reflection.x, 1e-4f);
        EXPECT_NEAR(d.z, c.reflection.z, 1e-4f);
    }
}

struct ProbeCase {
    const char* name;
    Vec3 velocity;
    bool canMove;
    bool bounces;
};

TEST(KartBounce, OnlyAKartGoingForwardOrHeldStillBounces) {
    const ProbeCase cases[] = {
        {"standing still", {0, 0, 0}, true, false},
        {"reversing", {0, 0, -3}, true, false},
        {"creeping forward", {0, 0, 0.5f}, true, true},
        {"held still: its throttle counts", {0, 0, 0}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The wall is 1 thick and centred at z = 1.7, so its near face is at 1.2, within reach of
        // the probe from the first step. What differs between the cases is only the kart's motion
        // and whether it may move.
        World w(json::array({box("Wall", {0, 1, 1.7f}, {30, 2, 1}, "Wall"), floatingKart("Kart", {0, 0, 0})}));
        w.kart().canMove = c.canMove;
        w.body().setVelocity(c.velocity);
        w.step();
        EXPECT_EQ(w.bounce().BounceFlag, c.bounces);
        EXPECT_EQ(w.bounce().hasCollided, c.bounces);
    }
}

// Dead, a kart only brakes to a stop: its throttle and a wall ahead start no bounce.
TEST(KartBounce, ADeadKartDoesNotBounce) {
    // Covers both things that let a live kart bounce: throttle while standing still, and forward
    // speed.
    for (Vec3 v : {Vec3{0, 0, 0}, Vec3{0, 0, 3}}) {
        World w(json::array({box("Wall", {0, 1, 1.7f}, {30, 2, 1}, "Wall"), floatingKart("Kart", {0, 0, 0})}));
        w.kart().Die();
        w.body().setVelocity(v);
        w.step();
        EXPECT_FALSE(w.bounce().BounceFlag) << v.z;
        EXPECT_FALSE(w.bounce().hasCollided) << v.z;
    }
}

TEST(KartBounce, ProbeIgnoresLayersOutsideItsMask) {
    // The same wall at the same distance as in the cases above, where a slow kart bounces in the
    // first step. Only the layer differs here, so the mask alone must be what stops it.
    World w(json::array({box("Wall", {0, 1, 1.7f}, {30, 2, 1}, "Ground"), floatingKart("Kart", {0, 0, 0})}));
    w.body().setVelocity({0, 0, 1});
    w.step(5);
    EXPECT_FALSE(w.bounce().hasCollided);
}

TEST(KartBounce, AKartWithThisKartsNameAheadIsNotABounce) {
    for (bool sameName : {true, false}) {
        SCOPED_TRACE(sameName ? "same name" : "other name");
        // Karts are added to the probe's mask, so the kart ahead can be hit at all and only its
        // name decides.
        json fields = {{"CollisionLayer", {"Wall", "Kart"}}};
        World w(json::array({floatingKart("Twin", {0, 0, 0}, fields),
                             floatingKart(sameName ? "Twin" : "Other", {0, 0, 2.2f}, fields)}));
        // Taken by position in the scene list, since both karts can have the same name and a
        // lookup by name could not tell them apart. The rear kart has to stay first in the list.
        bv::GameObject* back = w.scene().roots()[0];
        auto* bounce = back->getComponent<KartBounce>();
        back->getComponent<ArcadeKart>()->Rigidbody->setVelocity({0, 0, 1});
        w.step();
        EXPECT_EQ(bounce->BounceFlag, !sameName);
    }
}

TEST(KartBounce, SixQuickBouncesPutTheKartAtTheRespawnPoint) {
    LogCapture log;
    // Held still facing a wall, with no push and no turn: it bounces again as soon as each pause ends.
    World w(json::array({recorder(), box("Wall", {0, 1, 1.7f}, {30, 4, 1}, "Wall"),
                         floatingKart("Kart", {0, 0, 0}, {{"BounceFactor", 0}, {"RotationSpeed", 0}})}));
    bool hold = true;
    w.object("Recorder")->getComponent<BeforeUpdate>()->fn = [&] {
        // Repeated every frame, because the end of a pause sets canMove again. A held kart counts
        // its throttle as going forward, so it bounces anew without moving.
        if (hold) w.kart().canMove = false;
    };
    KartBounce& b = w.bounce();
    std::vector<double> bounceTimes;
    std::vector<int> chain;
    auto run = [&](double seconds) {
        const double end = w.e.time().time + seconds;
        while (w.e.time().time < end) {
            w.step();
            // The flag lasts one frame, so each bounce is recorded once, along with its number in
            // the chain at that moment.
            if (b.BounceFlag) {
                bounceTimes.push_back(w.e.time().time);
                chain.push_back(b.collideToShotNum);
            }
        }
    };
    // Each bounce follows the last by the 0.5 s pause and up to a frame or so: six fit into 2.9 s,
    // while a seventh would need more than 3 s.
    run(2.9);
    ASSERT_EQ(bounceTimes.size(), 6u);
    for (std::size_t i = 1; i < bounceTimes.size(); ++i) EXPECT_LE(bounceTimes[i] - bounceTimes[i - 1], 0.7);
    // The number starts at 0 and rises with each quick bounce. The sixth would make it 5; the kart
    // is put back at the respawn point instead and the number returns to 0.
    EXPECT_EQ(chain, (std::vector<int>{0, 1, 2, 3, 4, 0}));
    EXPECT_EQ(w.object("Kart")->position(), ArcadeKart::kRespawnPoint);
    EXPECT_EQ(log.count("collidetoshot reset position"), 1);

    // A gap longer than PauseTime + 0.2 s starts a new chain.
    hold = false;
    run(1.0);
    hold = true;
    // Taken after the free second, so index n is the first bounce once the kart is held again and
    // n - 1 the last one before it.
    std::size_t n = bounceTimes.size();
    run(0.6);
    ASSERT_GT(bounceTimes.size(), n);
    EXPECT_GT(bounceTimes[n] - bounceTimes[n - 1], 0.7);
    EXPECT_EQ(chain[n], 0);
}

TEST(KartBounce, DirectionFromAngleTurnsTowardsTheRight) {
    // Forward turned by 90 degrees about up ends at +x, so positive angles go to the right.
    Vec3 d = KartBounce::GetDirectionFromAngle(90, Vec3::up(), Vec3::forward());
    EXPECT_NEAR(d.x, 1, 1e-6f);
    EXPECT_NEAR(d.z, 0, 1e-6f);
}

}  // namespace
