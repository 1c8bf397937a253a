// The driving model on a real physics world: thrust ramp, speed cap, steering, grip, air
// gravity, ground rays and lift, and the stats record with its timed boosts.
#include <cfloat>

#include "kart_test_world.h"

using namespace karttest;
using bv::kart::ArcadeKart;
using bv::kart::Stats;
using bv::kart::StatPowerup;

namespace {

// The order decides which entry of a `wheels` array below moves which marker: index 3, for
// instance, is the rear right one.
const char* kWheels[] = {"Wheel_FrontLeft", "Wheel_FrontRight", "Wheel_RearLeft", "Wheel_RearRight"};

// The template's markers sit 0.1 above the kart's base. At 0.45, still inside the body, their
// 0.3 rays no longer reach the ground.
constexpr float kGrounded = 0.1f;
constexpr float kOffGround = 0.45f;

// A flat triangle floor with its top at y = 0: ground rays onto it are exact to the float.
json meshFloor(float half = 50) {
    // Both triangles are wound so that (b - a) × (c - a) points up: for 0, 2, 1 it is (0, 4 ×
    // half², 0). Swapping two indices would turn that face downwards, away from the kart and its
    // rays.
    return {{"name", "Floor"},
            {"layer", "Ground"},
            {"components", json::array({{{"type", "MeshCollider"},
                                         {"vertices", {{-half, 0, -half}, {half, 0, -half}, {half, 0, half}, {-half, 0, half}}},
                                         {"triangles", {0, 2, 1, 0, 3, 2}}}})}};
}

// Moves the four markers, direct children of the kart, to the given local heights and leaves x and
// z alone. The ground rays start at the markers, so this decides which wheels count as grounded.
// Taking a reference to an array of four makes passing an array of another length a compile error.
void setWheelHeights(World& w, const float (&heights)[4]) {
    for (int i = 0; i < 4; ++i) {
        bv::GameObject* m = w.object("Kart")->child(kWheels[i]);
        Vec3 p = m->localPosition();
        m->setLocalPosition({p.x, heights[i], p.z});
    }
}

// `rootFields` maps a component type to the fields it overrides, for example ArcadeKart to its
// baseStats. No input source is added, so from the first step on the kart runs on its default
// input, full throttle straight ahead.
World kartOnFloor(json rootFields = json::object()) {
    return World(json::array({floorBox(), kartAt({0, 0, 0}, 0, "Kart", json::array({rootOverride(rootFields)}))}));
}

struct ThrustCase {
    const char* name;
    float speed;         // units/s forward before the step
    float wheels[4];     // marker heights
    float speedAfter;    // units/s forward after one 0.02 s step
};

TEST(KartDrive, ThrustFollowsTheRampTheLimitAndTheGroundedShare) {
    const float g = kGrounded;
    // Below the limit the expected speed is the starting speed plus 5 × ramp × grounded share ×
    // 0.02. At 9.99 the ramp is Lerp(20, 1, 0.999²), about 1.04, which would add 0.104 and end
    // near 10.09, so the result is cut to 10. At 12 the kart is already over the limit: it gets no
    // thrust but is not slowed either. Three wheels down give 100 × 0.75 × 0.02 = 1.5.
    const ThrustCase cases[] = {
        // 5 × (5 × 4) = 100 units/s² at standstill.
        {"standstill", 0, {g, g, g, g}, 2.0f},
        // Ramp Lerp(20, 1, 0.25) = 15.25: 76.25 units/s².
        {"half speed", 5, {g, g, g, g}, 6.525f},
        {"just below the limit: capped", 9.99f, {g, g, g, g}, 10.0f},
        {"above the limit: kept", 12, {g, g, g, g}, 12.0f},
        {"three wheels down: 75 %", 0, {g, g, g, kOffGround}, 1.5f},
        {"two wheels down: 50 %", 0, {g, kOffGround, g, kOffGround}, 1.0f},
        {"airborne wheels: no thrust", 0, {kOffGround, kOffGround, kOffGround, kOffGround}, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world per case, because velocity and ground share would otherwise carry over from
        // the case before. Markers and velocity have to be set before the step, which casts the
        // rays and applies the thrust.
        World w = kartOnFloor();
        setWheelHeights(w, c.wheels);
        w.body().setVelocity({0, 0, c.speed});
        w.step();
        Vec3 v = w.body().velocity();
        EXPECT_NEAR(v.z, c.speedAfter, 1e-3f);
        EXPECT_NEAR(v.x, 0, 1e-4f);
    }
}

TEST(KartDrive, KartWithNoInputSourceLevelsOffAtItsTopSpeed) {
    World w = kartOnFloor();
    float fastest = 0;
    for (int i = 0; i < 150; ++i) {
        w.step();
        // The peak is kept over all 150 steps (3 s), because a kart that overshot 10 and settled
        // back would still pass the check on its final speed.
        fastest = std::max(fastest, w.body().velocity().magnitude());
    }
    Vec3 v = w.body().velocity();
    EXPECT_NEAR(v.magnitude(), 10.0f, 0.02f);
    EXPECT_LE(fastest, 10.0f + 1e-3f);
    EXPECT_NEAR(headingDegrees(v), 0.0f, 0.01f);
    EXPECT_NEAR(w.object("Kart")->position().x, 0.0f, 1e-3f);
}

TEST(KartDrive, FullRightSteerTurnsTheVelocity125DegreesPerSecond) {
    // Without grip the velocity turns only by the steering rotation; at the limit there is no thrust.
    json add = json::array({{{"type", "ScriptedInput"}, {"value", {1, 1}}}});
    json fields = {{"ArcadeKart", {{"baseStats", {{"Grip", 0}}}}}};
    World w(json::array({floorBox(), kartAt({0, 0, 0}, 0, "Kart", json::array({rootOverride(fields, add)}))}));
    w.body().setVelocity({0, 0, 10});
    w.step();
    // The yaw rate moves towards Steer × 0.4 = 2 rad/s by at most 20 rad/s² × 0.02 s.
    EXPECT_NEAR(w.body().angularVelocity().y, 0.4f, 2e-3f);
    // With the step above this makes 50 steps, or 1 s. Each turns the velocity by 5 × 25 × 0.02 =
    // 2.5 degrees, and 50 × 2.5 = 125. The body's yaw rate is a separate quantity: growing by 0.4
    // rad/s per step, it reaches 2 rad/s after five steps and then holds.
    w.step(49);
    Vec3 v = w.body().velocity();
    EXPECT_NEAR(headingDegrees(v), 125.0f, 0.1f);
    EXPECT_NEAR(v.magnitude(), 10.0f, 1e-2f);
    EXPECT_NEAR(w.body().angularVelocity().y, 2.0f, 1e-2f);
}

TEST(KartDrive, GripTurnsSidewaysVelocityIntoTheHeadingOnTheGroundAndInTheAir) {
    for (bool airborne : {false, true}) {
        SCOPED_TRACE(airborne ? "airborne" : "on the ground");
        World w(airborne ? json::array({kartAt({0, 20, 0})}) : json::array({floorBox(), kartAt({0, 0, 0})}));
        // The kart faces +z, so the 4 along x is the sideways part that grip removes and the 8 is
        // forward motion. Together they are about 8.9 units/s, which starts the kart under its top
        // speed.
        w.body().setVelocity({4, 0, 8});
        w.step();
        // The sideways part loses Grip × 30 × 0.02 = 57 % per step.
        EXPECT_NEAR(w.body().velocity().x, 4.0f * (1 - 0.95f * 30 * kDt), 1e-3f);
        // The first step leaves 4 × 0.43 = 1.72. The same factor over 21 steps in all leaves less
        // than 1e-6, far inside the tolerance.
        w.step(20);
        EXPECT_NEAR(w.body().velocity().x, 0.0f, 1e-3f);
    }
}

TEST(KartDrive, AirborneKartFallsWithAddedGravityAndStillSteers) {
    // Added gravity counts in multiples of world gravity on top of the normal pull: 0 is a plain
    // fall, and 2.5 makes the kart gain 3.5 × g × 0.02 downwards in one step.
    for (float added : {0.0f, 1.0f, 2.5f}) {
        SCOPED_TRACE(added);
        json add = json::array({{{"type", "ScriptedInput"}, {"value", {1, 1}}}});
        // No grip, so the heading shows the steering rotation alone.
        json fields = {{"ArcadeKart", {{"baseStats", {{"AddedGravity", added}, {"Grip", 0}}}}}};
        // This world has no floor, so no ray can hit and the ground and air shares are exactly 0
        // and 1.
        World w(json::array({kartAt({0, 20, 0}, 0, "Kart", json::array({rootOverride(fields, add)}))}));
        w.body().setVelocity({0, 0, 6});
        w.step();
        const ArcadeKart& k = w.kart();
        EXPECT_EQ(k.GroundPercent, 0.0f);
        EXPECT_EQ(k.AirPercent, 1.0f);
        Vec3 v = w.body().velocity();
        EXPECT_NEAR(v.y, bv::physics::gravity().y * kDt * (1 + added), 1e-4f);
        // No thrust; the velocity still turns by 5 × 25 × 0.02 degrees.
        EXPECT_NEAR(Vec3(v.x, 0, v.z).magnitude(), 6.0f, 1e-3f);
        EXPECT_NEAR(headingDegrees(v), 2.5f, 0.01f);
    }
}

struct WheelCase {
    const char* name;
    float wheels[4];
    int grounded;
    float minHeight;
    float lift;  // units the kart rises
};

TEST(KartDrive, GroundRaysCountWheelsAndKeepTheLeastClearance) {
    // The least height is reported, not the mean: 0.01, 0.01, 0.015 and 0.01 give 0.01, and the
    // kart rises by 0.01. The lift needs all four wheels on the ground: the third case sits just
    // as low, but one ray misses, the share is 0.75 and the kart stays put. With no hit at all the
    // height is FLT_MAX.
    const WheelCase cases[] = {
        {"resting", {kGrounded, kGrounded, kGrounded, kGrounded}, 4, kGrounded, 0},
        {"sunk below the clearance", {0.01f, 0.01f, 0.015f, 0.01f}, 4, 0.01f, 0.01f},
        {"sunk but one wheel off", {0.01f, 0.01f, 0.01f, kOffGround}, 3, 0.01f, 0},
        {"all off", {kOffGround, kOffGround, kOffGround, kOffGround}, 0, FLT_MAX, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w(json::array({meshFloor(), kartAt({0, 0, 0})}));
        setWheelHeights(w, c.wheels);
        ArcadeKart& k = w.kart();
        // Neither starting value is an expected result in the table, so a case passes only if
        // CountGroundedWheels writes both outputs.
        int n = -1;
        float h = 0;
        k.CountGroundedWheels(n, h);
        EXPECT_EQ(n, c.grounded);
        if (c.minHeight == FLT_MAX)
            EXPECT_EQ(h, FLT_MAX);
        else
            EXPECT_NEAR(h, c.minHeight, 1e-4f);
        // No physics step runs here, so the share has to be filled in by hand before
        // GroundVehicle, whose lift depends on it.
        k.GroundPercent = float(n) / 4.0f;
        k.GroundVehicle(h);
        EXPECT_NEAR(w.object("Kart")->position().y, c.lift, 1e-4f);
    }
}

struct LocalSpeedCase {
    const char* name;
    bool canMove;
    Vec3 velocity;
    Vec2 source;  // (0, 0): no active source
    float expected;
};

TEST(KartDrive, LocalSpeedIsASignedShareOfTheLimitOrTheThrottleWhenHeld) {
    // Forward speed is divided by the top speed of 10 and backward speed by the reverse speed of
    // 5, so 20 / 10 = 2 is not clamped and -2.5 / 5 = -0.5. In the slide case 0.005 / 10 = 0.0005
    // would miss the 1e-5 tolerance, so a tiny forward part has to read as zero. In the held cases
    // the velocity would give 0.5; the expected 1 and -0.5 can only come from the throttle.
    const LocalSpeedCase cases[] = {
        {"half top speed", true, {0, 0, 5}, {0, 0}, 0.5f},
        {"pushed past the limit", true, {0, 0, 20}, {0, 0}, 2.0f},
        {"backwards: share of reverse speed", true, {0, 0, -2.5f}, {0, 0}, -0.5f},
        {"sideways slide", true, {3, 0, 0.005f}, {0, 0}, 0.0f},
        {"held, no source: throttle 1", false, {0, 0, 5}, {0, 0}, 1.0f},
        {"held, source throttle -0.5", false, {0, 0, 5}, {0.3f, -0.5f}, -0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json add = json::array({{{"type", "ScriptedInput"}, {"value", {c.source.x, c.source.y}}}});
        World w(json::array({floorBox(), kartAt({0, 0, 0}, 0, "Kart", json::array({rootOverride({}, add)}))}));
        ArcadeKart& k = w.kart();
        // Fills Input from the source without a physics step, so the velocity set below reaches
        // LocalSpeed unchanged. The held cases need this, since they answer with the throttle.
        k.GatherInputs();
        k.canMove = c.canMove;
        w.body().setVelocity(c.velocity);
        EXPECT_NEAR(k.LocalSpeed(), c.expected, 1e-5f);
    }
}

TEST(KartDrive, ResetLevelsTheKartKeepingItsHeading) {
    World w(json::array({kartAt({0, 2, 0})}));
    bv::GameObject* kartObj = w.object("Kart");
    kartObj->setRotation(bv::Quat::euler(20, 70, -15));
    // No step runs afterwards, so the angles checked are the ones Reset itself leaves: (20, 70,
    // -15) becomes (0, 70, 0).
    bv::callOp(w.kart(), "Reset");
    Vec3 e = kartObj->eulerAngles();
    EXPECT_NEAR(e.x, 0, 1e-3f);
    EXPECT_NEAR(e.z, 0, 1e-3f);
    EXPECT_NEAR(e.y, 70, 1e-3f);
}

// Boosts ---------------------------------------------------------------------------------

TEST(KartBoost, BoostCountsUpToTheStepInWhichItRunsOutAndShowsTheRainbowMeanwhile) {
    json add = json::array({{{"type", "RainbowCounter"}}});
    World w(json::array({floorBox(), kartAt({0, 0, 0}, 0, "Kart", json::array({rootOverride({}, add)}))}));
    ArcadeKart& k = w.kart();
    auto* rainbow = w.object("Kart")->getComponent<RainbowCounter>();
    // The kart is handed this object's address, and the checks below read ElapsedTime from the
    // same object, so it has to stay alive while the boost runs.
    StatPowerup boost;
    boost.modifiers.TopSpeed = 5;
    boost.MaxTime = 5;
    k.AddPowerup(&boost);

    int boosted = 0;
    // 400 steps are 8 s, so the loop also covers about 3 s after the boost has ended.
    for (int i = 0; i < 400; ++i) {
        const float elapsedBefore = boost.ElapsedTime;
        const int shownBefore = rainbow->shown, hiddenBefore = rainbow->hidden;
        w.step();
        // The kart tests the elapsed time before adding the step to it, so the value from before
        // the step decides what finalStats shows after it. A boost standing at 4.99 s still
        // counts, moves on to 5.01 s and drops out one step later.
        const bool counts = elapsedBefore <= boost.MaxTime;
        EXPECT_EQ(k.finalStats.TopSpeed, counts ? 15.0f : 10.0f) << "step " << i;
        EXPECT_EQ(rainbow->showing, counts);
        // One call per step, either way.
        EXPECT_EQ(rainbow->shown + rainbow->hidden, shownBefore + hiddenBefore + 1);
        if (counts) {
            ++boosted;
            EXPECT_EQ(boost.ElapsedTime, elapsedBefore + kDt);
        } else {
            EXPECT_EQ(boost.ElapsedTime, elapsedBefore);  // no longer advanced
            EXPECT_TRUE(k.activePowerupList.empty());
        }
    }
    // 5 s of 0.02 s steps, and the step that passes 5 s.
    EXPECT_GE(boosted, 250);
    // Starting times of 0, 0.02 and so on up to 5.00 make 251 steps, but only if the summed float
    // for 5.00 does not exceed MaxTime. If rounding carries it above, the count is 250.
    EXPECT_LE(boosted, 251);
    // The boost shows in finalStats alone. Written into the base values, it would outlast its time
    // and pile up with the next one.
    EXPECT_EQ(k.baseStats.TopSpeed, 10.0f);
}

TEST(KartBoost, SecondBoostWhileOneRunsIsDropped) {
    World w = kartOnFloor();
    ArcadeKart& k = w.kart();
    StatPowerup first, second;
    first.modifiers.Steer = 1;
    first.MaxTime = 0.1f;
    second.modifiers.Steer = 3;
    second.MaxTime = 10;
    k.AddPowerup(&first);
    k.AddPowerup(&second);
    w.step();
    EXPECT_EQ(k.activePowerupList.size(), 1u);
    // Steer is 5 + 1, not 5 + 1 + 3, so the second boost adds nothing even in the step right after
    // both were offered.
    EXPECT_EQ(k.finalStats.Steer, 6.0f);
    w.step(10);
    EXPECT_EQ(k.finalStats.Steer, 5.0f);  // the first ran out; the second was never taken
    EXPECT_EQ(second.ElapsedTime, 0.0f);
    // The list is empty again, so the very object that was dropped before is now accepted, and
    // Steer becomes 5 + 3 = 8.
    k.AddPowerup(&second);
    w.step();
    EXPECT_EQ(k.finalStats.Steer, 8.0f);
}

// Builds a Stats from pairs of member pointer and value. Fields that are not listed keep what a
// default Stats gives them, so a table entry names only what it changes.
Stats statsWith(std::initializer_list<std::pair<float Stats::*, float>> fields) {
    Stats s;
    for (auto& [m, v] : fields) s.*m = v;
    return s;
}

// The delta is taken from the kart's defaults, not from `base`. With TopSpeed set to 30 and a
// boost of 5 the result is 35, which is 25 above the default 10.
struct ClampCase {
    const char* name;
    json base;             // baseStats fields set in the scene
    Stats modifiers;
    Stats expectedDelta;   // expected finalStats minus the defaults
};

TEST(KartBoost, AddsFieldByFieldAndClampsOnlyGripAndSuspension) {
    // Grip is limited to 1: 0.95 + 1 ends at 1, a delta of 0.05. Suspension is floored at 0: 0.2 -
    // 1 ends at 0, a delta of -0.2, while raising it to 0.7 passes untouched. In the last case
    // Grip only differs through the scene value, 0.5 - 0.95 = -0.45.
    const ClampCase cases[] = {
        {"grip boost saturates at 1", json::object(), statsWith({{&Stats::Grip, 1}}), statsWith({{&Stats::Grip, 0.05f}})},
        {"grip cut", json::object(), statsWith({{&Stats::Grip, -0.5f}}), statsWith({{&Stats::Grip, -0.5f}})},
        {"suspension floored at 0", json::object(), statsWith({{&Stats::Suspension, -1}}),
         statsWith({{&Stats::Suspension, -0.2f}})},
        {"suspension raised", json::object(), statsWith({{&Stats::Suspension, 0.5f}}),
         statsWith({{&Stats::Suspension, 0.5f}})},
        {"speed, gravity and braking unclamped", {{"TopSpeed", 30}, {"Grip", 0.5f}},
         statsWith({{&Stats::TopSpeed, 5}, {&Stats::AddedGravity, -3}, {&Stats::Braking, 2}}),
         statsWith({{&Stats::TopSpeed, 25}, {&Stats::AddedGravity, -3}, {&Stats::Braking, 2}, {&Stats::Grip, -0.45f}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w = kartOnFloor({{"ArcadeKart", {{"baseStats", c.base}}}});
        ArcadeKart& k = w.kart();
        StatPowerup boost;
        boost.modifiers = c.modifiers;
        boost.MaxTime = 1;
        k.AddPowerup(&boost);
        // Called directly instead of stepping the world, so only the stats are worked out and no
        // driving happens.
        k.TickPowerups();
        const Stats d = Stats::kartDefaults() + c.expectedDelta;
        // Fields that a case does not name are compared as well, so a modifier that ended up in
        // the wrong field would show.
        EXPECT_FLOAT_EQ(k.finalStats.TopSpeed, d.TopSpeed);
        EXPECT_FLOAT_EQ(k.finalStats.Acceleration, d.Acceleration);
        EXPECT_FLOAT_EQ(k.finalStats.ReverseSpeed, d.ReverseSpeed);
        EXPECT_FLOAT_EQ(k.finalStats.ReverseAcceleration, d.ReverseAcceleration);
        EXPECT_FLOAT_EQ(k.finalStats.AccelerationCurve, d.AccelerationCurve);
        EXPECT_FLOAT_EQ(k.finalStats.Braking, d.Braking);
        EXPECT_FLOAT_EQ(k.finalStats.CoastingDrag, d.CoastingDrag);
        EXPECT_FLOAT_EQ(k.finalStats.Grip, d.Grip);
        EXPECT_FLOAT_EQ(k.finalStats.Steer, d.Steer);
        EXPECT_FLOAT_EQ(k.finalStats.AddedGravity, d.AddedGravity);
        EXPECT_FLOAT_EQ(k.finalStats.Suspension, d.Suspension);
    }
}

}  // namespace
