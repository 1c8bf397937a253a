// The start-slot draw, the lollipop pickup, steal and hold.
#include <set>

#include "match/arena_triggers.h"
#include "match_test_world.h"

using namespace matchtest;

namespace {

// Plays short matches in a scene built in memory and checks the start slots and who holds the
// lollipop. The slot tests call the manager's placement directly and read the karts' positions
// back. The lollipop tests give it to a kart, through attachTo or a contact handed to a trigger,
// run frames where time matters, then read the carrier, the parent object, the tags and the hold
// time. Hold time counts only in the Play state, so a test that needs the clock calls startPlay
// first.
TEST(MatchSlots, ElevenPlacementsTakeElevenSlotsAndTheTwelfthStaysPut) {
    LogCapture log;
    MatchWorld w(matchObjects(true, 0));
    w.step();
    GameManager& m = w.manager();
    ArcadeKart& k = w.kart(kPlayer);
    m.clearStartPos();
    std::set<float> xs;
    for (int i = 0; i < 11; ++i) {
        // Turned away before each placement, so that identity afterwards shows initAi reset the
        // rotation.
        k.gameObject().setRotation(bv::Quat::euler(0, 90, 0));
        m.initAi(&k);
        xs.insert(k.gameObject().position().x);
        EXPECT_EQ(k.gameObject().rotation(), bv::Quat::identity());
    }
    // A set merges equal values, so eleven entries mean that no slot's x was drawn twice.
    EXPECT_EQ(xs.size(), 11u);
    EXPECT_EQ(log.count(">10000 break initai"), 0);
    Vec3 before = k.gameObject().position();
    // With all eleven slots taken, the next call logs once and leaves the position alone, yet it
    // still resets the rotation.
    k.gameObject().setRotation(bv::Quat::euler(0, 45, 0));
    m.initAi(&k);
    EXPECT_EQ(log.count(">10000 break initai"), 1);
    EXPECT_EQ(k.gameObject().position(), before);
    EXPECT_EQ(k.gameObject().rotation(), bv::Quat::identity());
}

TEST(MatchSlots, TheSameSeedDrawsTheSameSlots) {
    auto placement = [](std::uint64_t seed) {
        MatchWorld w(matchObjects(true, 4));
        // Reseeding comes after the world is built, so draws made while building it cannot shift
        // the ones initGame makes.
        w.e.random().reseed(seed);
        w.manager().initGame();
        std::vector<float> xs;
        for (const char* n : {"KartClassic_Player", "Kart1", "Kart2", "Kart3", "Kart4"})
            xs.push_back(w.kart(n).gameObject().position().x);
        return xs;
    };
    EXPECT_EQ(placement(3), placement(3));
    // Two seeds may draw alike by chance. These two differ, but a change in the order of draws
    // could call for another pair.
    EXPECT_NE(placement(3), placement(4));
}

// Karts parked in zero gravity: only the rules move anything.
struct Parked : MatchWorld {
    explicit Parked(int opponents) : MatchWorld(matchObjects(true, opponents)) {
        bv::physics::setGravity({0, 0, 0});
        step();
        for (auto* k : scene().findComponents<ArcadeKart>()) k->canMove = false;
    }
    GameObject* mount(const std::string& kartName) { return object(kartName)->find(KartCollisionWeapon::kFlagMountPath); }
    std::string label() { return object("NumberTextWinTime")->getComponent<bv::Text>()->text; }
    // Frames of `seconds` of game time each.
    void frames(int n, float seconds) {
        for (int i = 0; i < n; ++i) e.frame(seconds);
    }
};

TEST(MatchLollipop, AKartDrivingIntoItCarriesItOnItsFlagMount) {
    MatchWorld w(matchObjects(true, 1));
    w.step();
    ArcadeKart& k = w.kart(kPlayer);
    k.gameObject().setPosition({0, 0.05f, -6});
    w.startPlay();
    // Stops at the pickup. The limit of 150 steps turns a missed pickup into a failed assertion
    // instead of an endless loop.
    for (int i = 0; i < 150 && !lollipopOf(k); ++i) w.step();
    ASSERT_NE(bv::lollipopOf(k), nullptr);
    EXPECT_EQ(w.lollipop().gameObject().parent(), k.gameObject().find(KartCollisionWeapon::kFlagMountPath));
    EXPECT_EQ(w.lollipop().carrier(), &k);
    EXPECT_EQ(k.gameObject().tag(), "flagplayer");
    EXPECT_EQ(k.gameObject().child("KartCollider")->tag(), "flagplayer");
}

TEST(MatchLollipop, PickupNeedsABodyAKartAndAMount) {
    Parked w(1);
    LollipopTrigger& l = w.lollipop();
    // Only the object is filled in, so the trigger sees a contact without a rigid body.
    bv::Contact none;
    none.object = w.object("Floor");
    l.onTriggerEnter(none);
    EXPECT_EQ(l.carrier(), nullptr);
    GameObject* mount = w.mount("Kart1");
    // The mount is looked up by path, so renaming it hides it from the trigger. The pointer stays
    // good for naming it back.
    mount->setName("NoFlag");
    l.onTriggerEnter(w.contactOf("Kart1"));
    EXPECT_EQ(l.carrier(), nullptr);
    mount->setName("Flag");
    l.onTriggerEnter(w.contactOf("Kart1"));
    EXPECT_EQ(l.carrier(), &w.kart("Kart1"));
    // Any state: after the match has ended the new carrier simply holds it.
    w.status().Lost();
    l.onTriggerEnter(w.contactOf(kPlayer));
    EXPECT_EQ(l.carrier(), &w.kart(kPlayer));
}

TEST(MatchLollipop, AHoldOfMoreThanTwentySecondsDecidesTheMatch) {
    for (bool playerHolds : {true, false}) {
        Parked w(1);
        w.startPlay();
        const std::string holder = playerHolds ? kPlayer : "Kart1";
        w.lollipop().attachTo(w.kart(holder));
        // 0.25 s frames add up exactly: 80 frames are 20.0 s, which does not end the match.
        w.frames(1, 0.25f);
        EXPECT_EQ(w.label(), "20");
        EXPECT_EQ(w.kart(holder).gameObject().tag(), "flagplayer");
        w.frames(78, 0.25f);
        EXPECT_EQ(w.label(), "0");  // 0.5 s left: ties go to the even neighbour
        w.frames(1, 0.25f);
        EXPECT_FLOAT_EQ(w.weapon(holder).getFlagTime, 20.0f);
        EXPECT_EQ(w.status().gameState, KartGameState::Play);
        // Frame 81 takes the hold to 20.25 s, past the limit, and the result depends on whether
        // the holder is the player.
        w.frames(1, 0.25f);
        EXPECT_EQ(w.status().gameState, playerHolds ? KartGameState::Won : KartGameState::Lost);
        EXPECT_EQ(w.status().endReason, bv::MatchEndReason::Hold);
        EXPECT_EQ(w.weapon(holder).getFlagTime, 0.0f);
        w.frames(1, 0.25f);
        EXPECT_EQ(w.kart(holder).gameObject().tag(), "Player");  // every kart outside Play
    }
}

TEST(MatchLollipop, LosingItForOneFrameStartsTheHoldAgain) {
    Parked w(1);
    w.startPlay();
    w.lollipop().attachTo(w.kart(kPlayer));
    w.frames(79, 0.25f);  // 19.75 s
    w.lollipop().attachTo(w.kart("Kart1"));
    w.frames(1, 0.25f);
    EXPECT_EQ(w.weapon(kPlayer).getFlagTime, 0.0f);
    w.lollipop().attachTo(w.kart(kPlayer));
    w.frames(1, 0.25f);
    // Had the earlier time been kept, this would read 19.75 + 0.25 = 20.0.
    EXPECT_FLOAT_EQ(w.weapon(kPlayer).getFlagTime, 0.25f);
    EXPECT_EQ(w.label(), "20");
    EXPECT_TRUE(w.object("RaceCountdownCanvas")->getComponent<bv::TimelinePlayer>()->playing);
    EXPECT_EQ(w.status().gameState, KartGameState::Play);
}

TEST(MatchLollipop, NoHoldCountsBeforePlay) {
    Parked w(1);
    w.lollipop().attachTo(w.kart(kPlayer));
    // 25 s of holding, well over the limit, but startPlay was not called, so neither the time nor
    // the tag changes.
    w.frames(100, 0.25f);
    EXPECT_EQ(w.status().gameState, KartGameState::WaitPlay);
    EXPECT_EQ(w.weapon(kPlayer).getFlagTime, 0.0f);
    EXPECT_EQ(w.kart(kPlayer).gameObject().tag(), "Player");
}

TEST(MatchLollipop, ARamTakesItFromTheCarrier) {
    Parked w(1);
    w.startPlay();
    w.lollipop().attachTo(w.kart("Kart1"));
    w.step();
    w.weapon(kPlayer).onTriggerEnter(w.contactOf("Kart1"));
    EXPECT_EQ(w.lollipop().carrier(), &w.kart(kPlayer));
    // No frame runs after the ram, so the steal itself has to switch both tags.
    EXPECT_EQ(w.kart(kPlayer).gameObject().tag(), "flagplayer");
    EXPECT_EQ(w.kart("Kart1").gameObject().tag(), "Player");
}

TEST(MatchLollipop, TheSetUpPutsItBackOnItsStand) {
    Parked w(1);
    w.lollipop().attachTo(w.kart("Kart1"));
    w.manager().initGame();
    EXPECT_EQ(w.lollipop().gameObject().parent(), w.object("LollipopPosition"));
    EXPECT_LT(bv::distance(w.lollipop().gameObject().position(), w.object("LollipopPosition")->position()), 1e-5f);
    EXPECT_EQ(w.lollipop().carrier(), nullptr);
}

TEST(MatchLollipop, ADeadCarrierLeavingTheArenaLeavesTheLollipopOnItsStand) {
    Parked w(1);
    w.lollipop().attachTo(w.kart("Kart1"));
    // The handler is added and called by hand, so the test need not wait for a death clip to
    // finish.
    auto* deal = w.object("Kart1")->addComponent<bv::DieDeal>();
    deal->player = w.object("Kart1");
    deal->DieEnd();
    EXPECT_FALSE(w.object("Kart1")->activeSelf());
    EXPECT_EQ(w.lollipop().gameObject().parent(), w.object("LollipopPosition"));
    // A lollipop still hanging on the kart would be inactive along with it, which is why the whole
    // hierarchy is asked.
    EXPECT_TRUE(w.lollipop().gameObject().activeInHierarchy());
}

// Death ends a kart's part in the lollipop: it neither picks it up, steals it, nor goes on holding.
TEST(MatchLollipop, ADeadKartNeitherTakesNorKeepsIt) {
    Parked w(1);
    w.startPlay();
    w.kart("Kart1").Die();
    w.lollipop().onTriggerEnter(w.contactOf("Kart1"));
    EXPECT_EQ(w.lollipop().carrier(), nullptr);
    w.lollipop().attachTo(w.kart(kPlayer));
    w.step();
    // The contact is the living carrier's and the weapon is the dead kart's: the rammer's state
    // blocks the steal.
    w.weapon("Kart1").onTriggerEnter(w.contactOf(kPlayer));
    EXPECT_EQ(w.lollipop().carrier(), &w.kart(kPlayer));
    w.kart(kPlayer).Die();
    w.frames(1, 0.25f);
    EXPECT_EQ(w.lollipop().gameObject().parent(), w.object("LollipopPosition"));
    EXPECT_EQ(w.weapon(kPlayer).getFlagTime, 0.0f);
}

}  // namespace
