// The ram weapon: knock-back, re-hit guard, hit flag, and the stat rewrite of every frame.
// The ram cases float the karts weightless above the floor, out of reach of their ground rays,
// so nothing but the rams moves them.
#include "match_test_world.h"
#include "frontend/hud_text.h"
#include "platform/core/ui.h"
#include "progression/upgrade.h"

using namespace matchtest;

namespace {

// The first step lets the set-up put the karts on their slots; placing them earlier would be
// undone by it. The player stands at (3, 5, 4) because the knock goes along the rammer's position,
// and the opponents are 20 units to either side so that no real contact interferes. The last step
// runs with the new positions before a test begins.
struct RamWorld : MatchWorld {
    explicit RamWorld(json extra = json::array()) : MatchWorld(matchObjects(true, 2, std::move(extra))) {
        bv::physics::setGravity({0, 0, 0});
        step();
        for (auto* k : scene().findComponents<ArcadeKart>()) k->canMove = false;
        place(kPlayer, {3, 5, 4});
        place("Kart1", {-20, 5, 0});
        place("Kart2", {20, 5, 0});
        step();
    }
    void place(const std::string& n, Vec3 p) {
        kart(n).gameObject().setPosition(p);
        kart(n).GroundPercent = 0;  // no stuck lift from where it stood
        body(n).setVelocity({});
    }
    // Calls the trigger callback by hand with a contact for the kart that is hit. The volumes need
    // not overlap, so a test decides the order and the moment of each ram.
    void ram(const std::string& by, const std::string& hit) { weapon(by).onTriggerEnter(contactOf(hit)); }
    void wait(float seconds) {
        // Runs whole steps until the time is reached. The slack of 0.0001 s keeps rounding errors
        // in the summed t from adding one step too many.
        for (float t = 0; t < seconds - 1e-4f; t += kDt) step();
    }
};

TEST(MatchRam, KnocksTheOtherKartAlongTheRammersPositionFromTheOrigin) {
    RamWorld w;
    w.ram(kPlayer, "Kart1");
    w.step();
    // Impulse (3, 5, 4) / |(3, 5, 4)| x 500 on a mass of 100.
    Vec3 v = w.body("Kart1").velocity();
    // 500 / 100 gives a speed of 5. The length of (3, 5, 4) is about 7.07, so the expected
    // velocity is about (2.12, 3.54, 2.83).
    Vec3 want = Vec3{3, 5, 4}.normalized() * 5.0f;
    EXPECT_LT(bv::distance(v, want), 0.05f) << v.x << " " << v.y << " " << v.z;
    EXPECT_TRUE(w.weapon("Kart1").BounceFlag);
    EXPECT_EQ(w.weapon("Kart1").hitMeKartCollisionWeapon, &w.weapon(kPlayer));
    EXPECT_FALSE(w.weapon(kPlayer).BounceFlag);
    // The rammer gets no recoil: the impulse goes to the other kart alone.
    EXPECT_LT(w.body(kPlayer).velocity().magnitude(), 1e-4f);
}

TEST(MatchRam, TheRammedKartShowsSparksWhileItsHitFlagIsSet) {
    RamWorld w;
    auto* sparks = w.object("Kart1")->find("Weapon/HitSparks")->getComponent<bv::ParticleEffect>();
    w.step();
    EXPECT_FALSE(sparks->isPlaying());
    w.ram(kPlayer, "Kart1");
    w.step();
    EXPECT_TRUE(sparks->isPlaying());
    EXPECT_FALSE(w.object(kPlayer)->find("Weapon/HitSparks")->getComponent<bv::ParticleEffect>()->isPlaying());
}

TEST(MatchRam, HeadOnInOneStepOnlyTheFirstCallbackRams) {
    RamWorld w;
    w.ram(kPlayer, "Kart1");
    w.ram("Kart1", kPlayer);  // stopped: the player's weapon has just rammed
    w.ram(kPlayer, "Kart1");  // the same kart again in the same step: one ram
    w.step();
    // A second impulse from the repeated callback would have doubled this to about 10.
    EXPECT_NEAR(w.body("Kart1").velocity().magnitude(), 5.0f, 0.05f);
    EXPECT_LT(w.body(kPlayer).velocity().magnitude(), 1e-4f);
    EXPECT_FALSE(w.weapon(kPlayer).BounceFlag);
}

TEST(MatchRam, AKartThatHasJustRammedCannotBeRammedForAFifthOfASecond) {
    RamWorld w;
    w.ram(kPlayer, "Kart1");
    // The guard lasts 0.2 s from the player's ram. The first attempt at 0.1 s falls inside it and
    // is refused; the second comes at about 0.22 s and counts, so the refused attempt does not
    // extend the guard.
    w.wait(0.1f);
    w.ram("Kart2", kPlayer);
    EXPECT_FALSE(w.weapon(kPlayer).BounceFlag);
    w.wait(0.12f);
    w.ram("Kart2", kPlayer);
    EXPECT_TRUE(w.weapon(kPlayer).BounceFlag);
}

TEST(MatchRam, TheHitFlagLastsTheCooldownAfterTheLatestRam) {
    RamWorld w;
    w.ram(kPlayer, "Kart1");
    w.wait(0.5f);
    w.ram("Kart2", "Kart1");
    w.wait(0.5f);
    EXPECT_TRUE(w.weapon("Kart1").BounceFlag);  // 1.0 s after the first ram
    // The flag was still set 0.5 s after the second ram and has to be gone at about 0.62 s. The
    // second ram therefore started the time again, instead of letting it run on from the first.
    w.wait(0.12f);
    EXPECT_FALSE(w.weapon("Kart1").BounceFlag);
}

TEST(MatchRam, ARammerAtTheOriginPushesNothingButStillFlagsAndSteals) {
    RamWorld w;
    w.startPlay();
    bv::physics::setGravity({0, 0, 0});
    // At the origin the position has no direction, so the impulse must come out as zero. A NaN
    // from normalizing the zero vector would fail the speed check below.
    w.place(kPlayer, {0, 0, 0});
    // A kinematic body is not moved by the step. Otherwise contact with the floor could shift the
    // player, and even a small offset could be normalized into a push of full strength.
    w.kart(kPlayer).Rigidbody->isKinematic = true;
    w.step();
    w.lollipop().attachTo(w.kart("Kart1"));
    w.ram(kPlayer, "Kart1");
    w.step();
    EXPECT_LT(w.body("Kart1").velocity().magnitude(), 1e-4f);
    EXPECT_TRUE(w.weapon("Kart1").BounceFlag);
    EXPECT_EQ(w.lollipop().carrier(), &w.kart(kPlayer));
}

TEST(MatchRam, RamsAreIgnoredAfterTheMatchAndAgainstOwnOrCarriedVolumes) {
    RamWorld w;
    w.ram(kPlayer, kPlayer);
    bv::Contact weaponVolume = w.contactOf("Kart1");
    // The contact now points at the weapon volume of Kart1 instead of its body. Two weapons
    // touching must not count as a ram.
    weaponVolume.object = w.weapon("Kart1").object();
    weaponVolume.collider = weaponVolume.object->getComponent<bv::Collider>();
    w.weapon(kPlayer).onTriggerEnter(weaponVolume);
    EXPECT_FALSE(w.weapon("Kart1").BounceFlag);
    w.status().Lost();
    // The same call flags Kart1 in the other tests, so the ended match is what stops it here.
    w.ram(kPlayer, "Kart1");
    EXPECT_FALSE(w.weapon("Kart1").BounceFlag);
}

TEST(MatchRam, TwoKartsDrivingIntoEachOtherRamOnce) {
    MatchWorld w(matchObjects(true, 1));
    w.step();
    w.startPlay();
    w.kart(kPlayer).gameObject().setPosition({0, 0.05f, -40});
    // The karts start 10 units apart, and the half turn makes Kart1 face the player. This time the
    // physics world delivers the contacts.
    w.kart("Kart1").gameObject().setPositionAndRotation({0, 0.05f, -30}, bv::Quat::euler(0, 180, 0));
    int flags = 0;
    for (int i = 0; i < 100; ++i) {
        w.step();
        // Adding the two flags tells the outcomes apart: 1 means one kart was rammed, 2 that both
        // were in the same step, and 0 after the loop that they never met.
        flags += w.weapon(kPlayer).BounceFlag + w.weapon("Kart1").BounceFlag;
        if (flags) break;
    }
    EXPECT_EQ(flags, 1);
}

TEST(MatchStats, EveryFrameRewritesTopSpeedAndSteerFromTheInitialValues) {
    struct Case {
        const char* kart;
        int level, speedUpgrades, weaponLevel;
        float topSpeed, steer, scale;
    };
    // Template karts wake with top speed 10 and steer 5.
    const Case cases[] = {
        {"Kart1", 3, 0, 0, 10.9f, 5.45f, 1.0f},
        {"Kart1", 9, 0, 0, 10.9f, 5.45f, 1.0f},
        {"Kart1", 1, 0, 0, 10.3f, 5.15f, 1.0f},
        {"KartClassic_Player", 3, 2, 0, 11.0f, 5.0f, 1.0f},
        {"KartClassic_Player", 0, 0, 12, 20.32f, 8.6f, 4.36f},
        {"Kart1", 0, 0, 5, 14.3f, 6.5f, 2.4f},
    };
    json shop = json::array({{{"name", "Shop"},
                              {"children",
                               {{{"name", "Speed"}, {"components", {{{"type", "GoldUpgradeSpeed"}}}}},
                                {{"name", "Steer"}, {"components", {{{"type", "GoldUpgradeSteer"}}}}}}}}});
    for (const Case& c : cases) {
        MatchWorld w(matchObjects(true, 1, shop));
        w.e.store().setInt("levelnumkey", c.level);
        w.e.store().setInt("upgradeSpeednumkey", c.speedUpgrades);
        w.step();  // the set-up puts every weapon back to level 0
        w.weapon(c.kart).resetAttribute(c.weaponLevel);
        // If each frame built on the last result, level 1 would reach about 10.93 after three
        // frames instead of staying at 10.3.
        for (int i = 0; i < 3; ++i) w.step();  // never compounds
        ArcadeKart& k = w.kart(c.kart);
        EXPECT_NEAR(k.baseStats.TopSpeed, c.topSpeed, 1e-4f) << c.kart << " level " << c.level;
        EXPECT_NEAR(k.baseStats.Steer, c.steer, 1e-4f) << c.kart << " level " << c.level;
        EXPECT_NEAR(w.weapon(c.kart).gameObject().localScale().x, c.scale, 1e-5f);
    }
}

TEST(MatchStats, LevelAddShowsTheLevelsAddedAboveTheKart) {
    MatchWorld w(matchObjects(true, 1));
    KartCollisionWeapon& wp = w.weapon("Kart1");
    bv::Scene& s = w.scene();
    bv::GameObject* pattern = s.createObject("Pattern");
    pattern->addComponent<bv::Text>();
    // The pattern is switched off and serves as the source for the text shown; the new text has to
    // appear as a child of the HUD object.
    pattern->setActive(false);
    bv::GameObject* hud = s.createObject("Hud", &wp.gameObject());
    auto* spawner = hud->addComponent<bv::HudText>();
    spawner->hudText = pattern;
    wp.hudText = spawner;
    wp.levelAdd(2);
    ASSERT_EQ(hud->children().size(), 1u);
    EXPECT_EQ(hud->children()[0]->getComponent<bv::Text>()->text, "+2");
}

TEST(MatchStats, LevelAddStopsAtTwelveWithStepsOfOne) {
    MatchWorld w(matchObjects(true, 1));
    KartCollisionWeapon& wp = w.weapon("Kart1");
    // Fifteen steps of one stop at 12. resetAttribute, in contrast, sets the level outright and
    // can also lower it.
    for (int i = 0; i < 15; ++i) wp.levelAdd(1);
    EXPECT_EQ(wp.weaponLevel, 12);
    wp.resetAttribute(3);
    EXPECT_EQ(wp.weaponLevel, 3);
}

}  // namespace
