// Death, tags, stuck and upended recovery, and the floor and height limits.
#include <cmath>

#include "kart_test_world.h"
#include "platform/render/effects.h"

using namespace karttest;
using bv::kart::ArcadeKart;

namespace {

// A floating kart: no world gravity, no added gravity, so it stays where it is put.
json floatingKart(Vec3 pos, json extra = json::object()) {
    // AddedGravity is the kart's own pull on top of the world's, so both must be off. With either
    // left on, the height and recovery tests would measure a fall as well.
    json fields = {{"RigidBody", {{"useGravity", false}}}, {"ArcadeKart", {{"baseStats", {{"AddedGravity", 0}}}}}};
    // Merged per component and one level deep: a key in `extra` replaces the whole value under it.
    // An extra "baseStats" for ArcadeKart therefore drops the AddedGravity of 0 unless it repeats
    // it.
    for (auto& [k, v] : extra.items()) fields[k].update(v);
    return kartAt(pos, 0, "Kart", json::array({rootOverride(fields)}));
}

// Nothing else pulls a floating kart down, so the first negative vertical speed marks the push.
TEST(KartLife, HeightLimitPushesDownOnceOverFiveSecondsAndEveryStepAfter) {
    World w(json::array({floatingKart({0, 4.5f, 0})}));
    ArcadeKart& k = w.kart();
    const float mass = w.body().mass;
    int firstPush = -1;
    float timerAtPush = 0;
    // Five seconds are 250 steps of 0.02 s, so 300 steps leave one second of slack. firstPush
    // stays -1 if no push comes, and the ASSERT below then stops the test before timerAtPush is
    // used.
    for (int i = 0; i < 300 && firstPush < 0; ++i) {
        w.step();
        if (w.body().velocity().y < 0) {
            firstPush = i;
            timerAtPush = k.aboveY10;
        } else {
            EXPECT_LE(k.aboveY10, 5.0f) << "no push yet at step " << i;
        }
    }
    ASSERT_GE(firstPush, 0);
    EXPECT_GT(timerAtPush, 5.0f);
    // The push belongs to the very step that carries the timer past 5, so the timer can overshoot
    // by one step at most.
    EXPECT_LE(timerAtPush, 5.0f + kDt);
    // The push is an impulse of 70: it changes the speed by 70 / mass whatever the step length.
    // The second one adds up with the first to 140 / mass.
    EXPECT_NEAR(w.body().velocity().y, -70.0f / mass, 1e-4f);
    // Still above 4: pushed again, the timer keeps running.
    w.step();
    EXPECT_GT(w.object("Kart")->position().y, 4.0f);
    EXPECT_NEAR(w.body().velocity().y, -140.0f / mass, 1e-4f);
    EXPECT_NEAR(k.aboveY10, timerAtPush + kDt, 1e-5f);
}

// The limit is y = 4 whatever the names say, and it is strict: exactly 4.0 counts as below it.
TEST(KartLife, HeightTimerRunsOnlyAboveFour) {
    struct Case {
        float y;
        float timerAfter;
    };
    for (Case c : {Case{4.0f, 0.0f}, Case{3.0f, 0.0f}, Case{4.01f, 3.0f + kDt}}) {
        SCOPED_TRACE(c.y);
        World w(json::array({floatingKart({0, c.y, 0})}));
        ArcadeKart& k = w.kart();
        // Starting from 3 tells a reset from a pause: at or below the limit the timer drops to 0,
        // while at 4.01 one call takes it to 3.02.
        k.aboveY10 = 3;
        k.JudgeIfAbove10Die();
        EXPECT_NEAR(k.aboveY10, c.timerAfter, 1e-6f);
    }
}

// Dead karts are covered too: the floor limit must work in both states, or a dead kart would fall
// without end.
TEST(KartLife, BelowTheFloorLimitTheKartGoesToTheRespawnPointKeepingItsVelocity) {
    for (bool dead : {false, true}) {
        SCOPED_TRACE(dead ? "dead" : "alive");
        World w(json::array({kartAt({5, -30.5f, -3})}));
        if (dead) bv::callOp(w.kart(), "Die");
        const Vec3 v0{0, -20, 3};  // along the heading: grip leaves it alone
        w.body().setVelocity(v0);
        w.step();  // put at (0, 1, 0), then one world step of its own velocity
        Vec3 p = w.object("Kart")->position();
        Vec3 v = w.body().velocity();
        EXPECT_NEAR(v.x, v0.x, 1e-3f);
        EXPECT_NEAR(v.z, v0.z, 1e-3f);
        EXPECT_LT(v.y, v0.y);
        EXPECT_NEAR(p.x, v.x * kDt, 1e-3f);
        // The world step moves the body by its speed after gravity, so the expected place uses the
        // new v.y. At about -20 the kart ends near 1 - 0.4 = 0.6.
        EXPECT_NEAR(p.y, 1 + v.y * kDt, 1e-3f);
        EXPECT_NEAR(p.z, v.z * kDt, 1e-3f);
    }
}

// The layers decide whether the floor is remembered as lastGroundCollided, and so whether there is
// a place to move the kart to.
struct StuckCase {
    const char* name;
    json groundLayers;  // the kart's GroundLayers
    bool movedOntoFloor;
};

TEST(KartLife, StuckKartIsLaunchedAndMovedOntoTheLastGroundItTouched) {
    const StuckCase cases[] = {
        {"floor counts as ground", json::array({"Ground"}), true},
        {"floor not on a ground layer: only launched", json::array({"Wall"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The floor's top is at y = 0, its centre at x = 3, z = 7; the kart rests off centre.
        json fields = {{"ArcadeKart", {{"GroundLayers", c.groundLayers}, {"canMove", false}}}};
        // The floor spans x from -7 to 13 and z from -3 to 17, so the kart at (6, 11) stands well
        // inside it, and a move to the centre at (3, 7) shows clearly in both axes.
        World w(json::array({floorBox(20, {3, 0, 7}), kartAt({6, 0, 11}, 0, "Kart", json::array({rootOverride(fields)}))}));
        ArcadeKart& k = w.kart();
        w.step();  // first step: not yet grounded, so not stuck; the floor is touched
        EXPECT_EQ(k.lastGroundCollided, c.movedOntoFloor ? w.object("Floor") : nullptr);
        // Holds in both cases: being stuck depends on the grounded wheels, not on GroundLayers.
        // The next step acts on this state, so without it the checks below would mean nothing.
        ASSERT_TRUE(k.IsStuck());
        w.step();
        Vec3 p = w.object("Kart")->position();
        Vec3 v = w.body().velocity();
        // 800 units/s² for one 0.02 s step, less gravity.
        EXPECT_NEAR(v.y, 800 * kDt + bv::physics::gravity().y * kDt, 0.05f);
        if (c.movedOntoFloor) {
            EXPECT_NEAR(p.x, 3, 1e-4f);
            EXPECT_NEAR(p.z, 7, 1e-4f);
        } else {
            EXPECT_NEAR(p.x, 6, 1e-4f);
            EXPECT_NEAR(p.z, 11, 1e-4f);
        }
        // The launch starts from the floor's height: roughly 16 units/s for 0.02 s gives about
        // 0.32.
        EXPECT_NEAR(p.y, v.y * kDt, 1e-2f);
    }
}

TEST(KartLife, KartSwitchedBackOnIsNotTakenForStuckOnItsFirstStep) {
    json fields = {{"ArcadeKart", {{"GroundLayers", json::array({"Ground"})}, {"canMove", false}}}};
    World w(json::array({floorBox(20, {3, 0, 7}), kartAt({6, 0, 11}, 0, "Kart", json::array({rootOverride(fields)}))}));
    ArcadeKart& k = w.kart();
    w.step();
    w.step();  // grounded and at rest: stuck, moved onto the floor's centre
    ASSERT_EQ(k.lastGroundCollided, w.object("Floor"));
    // Switched off (a dead opponent), put on a start slot, switched on for the next match.
    w.object("Kart")->setActive(false);
    w.object("Kart")->setPosition({-4, 0.3f, 2});
    w.object("Kart")->setActive(true);
    // Asked before any step has run, so switching the kart on must itself clear the old grounded
    // state. If that state survived, the next step would carry the kart from its slot at (-4, 2)
    // to the floor's centre at (3, 7).
    EXPECT_FALSE(k.IsStuck());
    w.step();
    EXPECT_NEAR(w.object("Kart")->position().x, -4, 1e-3f);
    EXPECT_NEAR(w.object("Kart")->position().z, 2, 1e-3f);
}

struct IsStuckCase {
    const char* name;
    float speed;
    float groundPercent;
    bool dead;
    bool stuck;
};

// All three conditions are needed at once, and the speed limit of 0.03 is exclusive. A quarter of
// the wheels on the ground is enough.
TEST(KartLife, StuckMeansSlowGroundedAndAlive) {
    const IsStuckCase cases[] = {
        {"still on one wheel", 0, 0.25f, false, true},
        {"just under the threshold", 0.0299f, 1, false, true},
        {"at the threshold", 0.03f, 1, false, false},
        {"still, no wheel grounded", 0, 0, false, false},
        {"still but dead", 0, 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w(json::array({kartAt({0, 3, 0})}));
        ArcadeKart& k = w.kart();
        // The state is written by hand and no step follows, because a step would ray-test the
        // wheels again and overwrite GroundPercent with the value for a kart in mid-air.
        w.body().setVelocity({0, 0, c.speed});
        k.GroundPercent = c.groundPercent;
        k.isDeath = c.dead;
        EXPECT_EQ(k.IsStuck(), c.stuck);
    }
}

TEST(KartLife, AKartLeftOnItsRoofOrSideIsPutBackOnItsWheelsAfterTwoSeconds) {
    struct Case {
        const char* name;
        Vec3 rotation;
        bool dead;
        bool righted;
    };
    const Case cases[] = {
        {"on its roof", {0, 30, 180}, false, true},
        {"on its side", {0, 0, 90}, false, true},
        {"upright in the air", {0, 30, 0}, false, false},
        {"on its roof, dead", {0, 30, 180}, true, false},
    };
    // Rounded rather than cut off, so that a quotient just under 100 cannot lose a step.
    const int twoSeconds = int(std::lround(2.0f / kDt));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json k = floatingKart({2, 3, -1});
        // kartAt takes a yaw only, so the full rotation is put in its place here.
        k["rotation"] = {c.rotation.x, c.rotation.y, c.rotation.z};
        World w(json::array({k}));
        ArcadeKart& kart = w.kart();
        kart.isDeath = c.dead;
        w.step(twoSeconds - 1);
        EXPECT_NEAR(w.object("Kart")->position().y, 3, 1e-3f) << "not before two seconds";
        // Makes 101 steps in all, one more than two seconds, so rounding in the summed timer
        // cannot hide the recovery.
        w.step(2);
        bv::GameObject& o = *w.object("Kart");
        if (c.righted) {
            EXPECT_GT(o.up().y, 0.999f);
            EXPECT_NEAR(o.forward().y, 0, 1e-4f);
            // Righting lifts the kart by 1, from 3 to 4, and leaves x and z alone. The kart
            // floats, so the lift is still there to be measured.
            EXPECT_NEAR(o.position().y, 4, 1e-2f);
        } else {
            EXPECT_NEAR(o.position().y, 3, 1e-3f);
        }
        EXPECT_NEAR(o.position().x, 2, 1e-3f);
        EXPECT_NEAR(o.position().z, -1, 1e-3f);
    }
}

// The kart rests with all wheels grounded, which would count as stuck if it were alive. Being dead
// is what spares it the launch of about 16 units/s.
TEST(KartLife, DeadKartIsNeitherDrivenNorLifted) {
    World w(json::array({floorBox(), kartAt({0, 0, 0})}));
    ArcadeKart& k = w.kart();
    bv::callOp(k, "Die");
    EXPECT_TRUE(k.isDeath);
    EXPECT_FALSE(k.canMove);
    w.step(50);
    EXPECT_LT(w.body().velocity().magnitude(), 0.03f);
    EXPECT_NEAR(w.object("Kart")->position().y, 0, 1e-2f);
    EXPECT_NEAR(w.object("Kart")->position().z, 0, 1e-3f);
    EXPECT_EQ(k.GroundPercent, 1.0f);  // still ray-tested
}

TEST(KartLife, SetTagTagsTheKartAndItsColliderChildOnly) {
    World w(json::array({kartAt({0, 3, 0})}));
    bv::GameObject* kart = w.object("Kart");
    // Kept as a copy taken before the first SetTag. This deeper object shares the name "Kart" with
    // the root, so it is reached by its path.
    const std::string deeperBefore = kart->find("KartSuspension/Kart")->tag();
    for (const char* tag : {"flagplayer", "Player"}) {
        SCOPED_TRACE(tag);
        bv::callOp(w.kart(), "SetTag", std::string(tag));
        EXPECT_EQ(kart->tag(), tag);
        EXPECT_EQ(kart->child("KartCollider")->tag(), tag);
        EXPECT_EQ(kart->find("KartSuspension/Kart")->tag(), deeperBefore);
    }
}

TEST(KartLife, SetTagWithoutColliderChildTagsOnlyTheKart) {
    // Built without the template, so there is no KartCollider child: SetTag has to cope with its
    // absence and still tag the root.
    World w(json::array({{{"name", "Bare"}, {"components", json::array({{{"type", "RigidBody"}}, {{"type", "ArcadeKart"}}})}}}));
    bv::callOp(*w.object("Bare")->getComponent<ArcadeKart>(), "SetTag", std::string("flagplayer"));
    EXPECT_EQ(w.object("Bare")->tag(), "flagplayer");
}

}  // namespace

// A dead opponent leaves the arena when its death's time is over, in the same frame whether its
// driver's animation runs or not: play never waits on a presentation component.
TEST(KartLife, DeadOpponentLeavesAfterItsDeathTimeWithOrWithoutTheDriversAnimation) {
    // Index 1 is the run with the animation, index 0 the run without; -1 means the kart did not
    // leave within 100 frames.
    int leftAt[2] = {-1, -1};
    for (int animated = 0; animated < 2; ++animated) {
        World w(json::array({floorBox(), kartAt({0, 0, 0}, 0, "Kart1")}));
        w.step(5);
        if (!animated)
            for (bv::Animator* a : w.scene().findComponents<bv::Animator>()) a->setEnabled(false);
        bv::callOp(w.kart("Kart1"), "Die");
        // Leaving means being switched off, not destroyed, so this pointer can be polled through
        // the whole loop.
        bv::GameObject* kart = w.object("Kart1");
        for (int f = 1; f <= 100 && leftAt[animated] < 0; ++f) {
            w.step();
            if (!kart->activeSelf()) leftAt[animated] = f;
        }
    }
    // 1.2 s of 0.02 s frames; the death is seen by the frame after the one it happened in.
    EXPECT_GE(leftAt[1], 60);
    EXPECT_LE(leftAt[1], 62);
    // Two runs that both stayed at -1 would also be equal; the lower bound above rules that out.
    EXPECT_EQ(leftAt[0], leftAt[1]);
}
