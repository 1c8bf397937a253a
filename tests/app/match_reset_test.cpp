// Karts being put in place in the shipped level scenes: a match set-up stands the world still
// from the moment it places the karts, each at rest on its slot; a kart put back during a match
// goes to a start slot, never onto the lollipop's stand; a dead kart brakes to a stop.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/level_match.h"
#include "kart/arcade_kart.h"
#include "kart/kart_bounce.h"
#include "match/game_manager.h"
#include "match/lollipop_trigger.h"

using namespace bv;
using bvtest::Match;

namespace {

// Distance from `p` to the nearest start slot of the scene.
float slotDistance(Match& m, Vec3 p) {
    float best = FLT_MAX;
    for (KartStartPos* s : m.e.scene()->findComponents<KartStartPos>()) best = std::min(best, distance(p, s->gameObject().position()));
    return best;
}

std::vector<kart::ArcadeKart*> inPlay(Match& m) {
    std::vector<kart::ArcadeKart*> out;
    for (kart::ArcadeKart* k : m.e.scene()->findComponents<kart::ArcadeKart>())
        if (k->gameObject().activeInHierarchy()) out.push_back(k);
    return out;
}

void expectAllOnSlotsAtRest(Match& m) {
    for (kart::ArcadeKart* k : inPlay(m)) {
        SCOPED_TRACE(k->gameObject().name());
        EXPECT_LT(slotDistance(m, k->gameObject().position()), 1e-4f);
        EXPECT_EQ(k->Rigidbody->velocity(), Vec3::zero());
        EXPECT_FALSE(k->isDeath);
    }
}

TEST(MatchReset, ALoadedMatchWaitsWithTimeHeldFromItsSetUp) {
    // Level 3: eight opponents, and a floor that kills all of them once the match runs.
    Match m("ScreenTestWin", "en", {"--pref", "levelnumkey=3"});
    m.frames(120);
    EXPECT_EQ(m.state(), KartGameState::WaitPlay);
    EXPECT_EQ(m.e.time().physicsSteps, 0u);
    EXPECT_EQ(m.e.time().time, 0.0) << "game time ran before the first input";
    EXPECT_GE(inPlay(m).size(), 8u);
    expectAllOnSlotsAtRest(m);
}

TEST(MatchReset, ARestartStepsNothingBeforeTheFirstInputAndPutsEveryKartAtRestOnASlot) {
    Match m("ScreenTestLose", "en", {"--pref", "levelnumkey=3"});
    m.drag();
    m.frames(120);
    ASSERT_EQ(m.state(), KartGameState::Lost);
    const std::uint64_t steps = m.e.time().physicsSteps;
    m.press("/Canvas/Restart");
    EXPECT_EQ(m.state(), KartGameState::WaitPlay);
    EXPECT_EQ(m.e.time().physicsSteps, steps) << "a physics step ran in the frame of the restart";
    m.frames(60);
    EXPECT_EQ(m.e.time().physicsSteps, steps);
    expectAllOnSlotsAtRest(m);
    EXPECT_TRUE(m.shown("/Canvas/SettingsButton")) << "the waiting match has no settings button";
    // The next match starts from rest on the slots too.
    m.drag();
    EXPECT_EQ(m.state(), KartGameState::Play);
}

// Every way a kart is put back during a match, each tried where the old respawn point would
// have handed it the lollipop: just beside the stand.
TEST(MatchReset, AKartPutBackGoesToAStartSlotAtRestFacingTheStandWithoutTheLollipop) {
    struct Way {
        const char* what;
        std::function<void(Match&, kart::ArcadeKart&)> put;
    } ways[] = {
        {"fell below the arena",
         [](Match& m, kart::ArcadeKart& k) {
             k.gameObject().setPosition({0.3f, -31, 0.2f});
             k.Rigidbody->setVelocity({0, -25, 0});
             m.frames(2);
         }},
        {"a chain of quick bounces",
         [](Match& m, kart::ArcadeKart& k) {
             auto* b = k.gameObject().getComponent<kart::KartBounce>();
             ASSERT_NE(b, nullptr);
             for (int i = 0; i < 6; ++i) b->DealIfFrequently();  // the first starts the chain
             m.frames(1);
         }},
        {"stuck on the arena floor",
         [](Match& m, kart::ArcadeKart& k) {
             // Grounded at rest just off the stand, with the floor the last ground it touched.
             k.PlaceAt({2.5f, 0.05f, 0}, Quat::identity());
             k.GroundPercent = 1;
             k.lastGroundCollided = m.at("/Arena/Floor");
             m.frames(1);
         }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        Match m("DadeVevuvLevel1");
        m.drag();
        m.frames(5);
        ASSERT_EQ(m.state(), KartGameState::Play);
        kart::ArcadeKart& k = *m.player()->getComponent<kart::ArcadeKart>();
        ASSERT_EQ(lollipopOf(k), nullptr);
        k.SetCanMove(false);  // it does not drive off before it is looked at
        const Vec3 before = k.gameObject().position();
        const std::uint64_t steps = m.e.time().physicsSteps;
        w.put(m, k);
        ASSERT_GT(m.e.time().physicsSteps, steps);
        Vec3 p = k.gameObject().position();
        EXPECT_GT(distance(p, before), 1.0f) << "not put back at all";
        EXPECT_LT(slotDistance(m, p), 0.05f) << "at " << p.x << ", " << p.y << ", " << p.z;
        EXPECT_GT(std::hypot(p.x, p.z), 10.0f) << "put back near the stand";
        Vec3 toStand = Vec3{-p.x, 0, -p.z}.normalized();
        EXPECT_GT(dot(k.gameObject().forward(), toStand), 0.95f) << "not facing the stand";
        EXPECT_LT(k.Rigidbody->velocity().magnitude(), 0.5f) << "kept its speed from before";
        m.frames(10);
        EXPECT_EQ(lollipopOf(k), nullptr) << "the put-back kart was handed the lollipop";
    }
}

// The player's kart drives onto the floor that kills it: it brakes to a stop and stays there,
// without sliding or bouncing off walls behind the result panel.
TEST(MatchReset, ADeadKartBrakesToAStopAndStaysThere) {
    Match m("ScreenTestLose");
    m.drag();
    kart::ArcadeKart& k = *m.player()->getComponent<kart::ArcadeKart>();
    int frames = 0;
    while (!k.isDeath && frames++ < 300) m.frames(1);
    ASSERT_TRUE(k.isDeath);
    m.frames(150);  // 2.5 s
    Vec3 v = k.Rigidbody->velocity();
    EXPECT_LT(std::hypot(v.x, v.z), 0.05f);
    EXPECT_LT(k.Rigidbody->angularVelocity().magnitude(), 0.05f);
    Vec3 p = k.gameObject().position();
    m.frames(120);
    EXPECT_LT(distance(k.gameObject().position(), p), 0.01f) << "the dead kart still moves";
}

}  // namespace
