// Health and weapon growth in the shipped level scenes: hazards and rams take health, an empty
// bar kills, the Health upgrade enlarges the player's bar, a weapon pickup raises its taker's
// weapon with a "+1" over the kart and comes back, and a match set-up restores all of it.
#include "match_test_world.h"

#include "match/arena_triggers.h"
#include "match/health_father.h"
#include "platform/core/ui.h"

using namespace matchtest;
using bv::HealthFather;
using bv::WeaponPickup;

namespace {

struct Level : World {
    explicit Level(int upgradeHealth = 0) : World(std::string("DadeVevuvLevel1")) {
        e.store().setInt("upgradeHealthnumkey", upgradeHealth);
        step();
    }
    GameStatusManager& status() { return *scene().findComponent<GameStatusManager>(); }
    HealthFather& health(const std::string& kartName) { return *object(kartName)->getComponent<HealthFather>(); }
    KartCollisionWeapon& weapon(const std::string& kartName) {
        return *object(kartName)->getComponentInChildren<KartCollisionWeapon>(true);
    }
    WeaponPickup& pickup(const std::string& name) { return *object(name)->getComponent<WeaponPickup>(); }
    bv::Contact contactOf(const std::string& kartName) {
        GameObject* col = object(kartName)->child("KartCollider");
        bv::Contact c;
        c.object = col;
        c.collider = col->getComponent<bv::Collider>();
        c.rigidBody = kart(kartName).Rigidbody;
        return c;
    }
    // A kart drives into a hazard: every trigger of the hazard sees it, as the world reports it.
    void intoHazard(const std::string& kartName, const std::string& hazard = "Hazard1") {
        bv::Contact c = contactOf(kartName);
        for (auto& comp : object(hazard)->components())
            if (auto* t = dynamic_cast<bv::SimpleTrigger*>(comp.get())) t->onTriggerEnter(c);
    }
    // Play starts with the player's first steering; the karts are then held where they are, so
    // nothing but the test touches them.
    void startPlay() {
        e.input().keyEvent(bv::Key::Right, true);
        for (int i = 0; i < 30 && status().gameState == KartGameState::WaitPlay; ++i) step();
        e.input().keyEvent(bv::Key::Right, false);
        ASSERT_EQ(status().gameState, KartGameState::Play);
        hold();
    }
    void hold() {
        for (ArcadeKart* k : scene().findComponents<ArcadeKart>()) k->SetCanMove(false);
    }
    void seconds(float s) {
        for (int i = 0; i < int(s / kDt + 0.5f); ++i) step();
    }
    // Every label of the kart's "+n" that is showing.
    std::vector<bv::Text*> plusLabels(const std::string& kartName) {
        std::vector<bv::Text*> out;
        GameObject* hud = object(kartName)->find("Weapon/LevelUpText");
        EXPECT_NE(hud, nullptr);
        if (!hud) return out;
        for (GameObject* l : hud->children())
            if (l->activeSelf())
                if (auto* t = l->getComponent<bv::Text>()) out.push_back(t);
        return out;
    }
};

TEST(ArenaHealth, AHazardTakesFortyPointsAndTheThirdHitKillsAndLosesTheMatch) {
    Level w;
    w.startPlay();
    HealthFather& h = w.health(kPlayer);
    ASSERT_NE(h.hp, nullptr);
    EXPECT_FLOAT_EQ(h.fill(), 1.0f);
    struct Hit {
        float waitBefore;  // seconds
        float fill;
        bool dead;
    };
    // The second entry comes with the first (another collider of the same kart): one hit.
    const Hit hits[] = {{0, 0.6f, false}, {0, 0.6f, false}, {1.1f, 0.2f, false}, {1.1f, 0.0f, true}};
    for (const Hit& x : hits) {
        w.seconds(x.waitBefore);
        w.hold();
        w.intoHazard(kPlayer);
        EXPECT_NEAR(h.fill(), x.fill, 1e-4f);
        EXPECT_EQ(w.kart(kPlayer).isDeath, x.dead);
    }
    // An opponent's bar is its own.
    EXPECT_FLOAT_EQ(w.health("Kart1").fill(), 1.0f);
    w.step();
    EXPECT_EQ(w.status().gameState, KartGameState::Lost);
    EXPECT_EQ(w.status().endReason, bv::MatchEndReason::Death);
}

TEST(ArenaHealth, HazardsOnlyHurtTheKartThatEnters) {
    Level w;
    w.startPlay();
    w.intoHazard("Kart1", "Hazard2");
    EXPECT_NEAR(w.health("Kart1").fill(), 0.6f, 1e-4f);
    EXPECT_FLOAT_EQ(w.health(kPlayer).fill(), 1.0f);
    EXPECT_FALSE(w.kart("Kart1").isDeath);
}

TEST(ArenaHealth, ARamTakesTwelvePointsLessWithArmour) {
    struct Case {
        const char* rammer;
        const char* rammed;
        int armor;
        float fill;
    };
    const Case cases[] = {{"Kart1", kPlayer.c_str(), 0, 0.88f},
                          {kPlayer.c_str(), "Kart1", 0, 0.88f},
                          {kPlayer.c_str(), "Kart1", 100, 0.94f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rammer) + " rams " + c.rammed);
        Level w;
        w.startPlay();
        w.health(c.rammed).armor = c.armor;
        w.weapon(c.rammer).onTriggerEnter(w.contactOf(c.rammed));
        EXPECT_NEAR(w.health(c.rammed).fill(), c.fill, 1e-4f);
        EXPECT_FLOAT_EQ(w.health(c.rammer).fill(), 1.0f);
    }
}

TEST(ArenaHealth, TheHealthUpgradeEnlargesOnlyThePlayersBar) {
    struct Case {
        int upgrade;
        float volume, fillAfterHazard;
    };
    for (const Case& c : {Case{0, 100, 0.6f}, Case{5, 150, 1 - 40 / 150.0f}, Case{10, 200, 0.8f}}) {
        SCOPED_TRACE(c.upgrade);
        Level w(c.upgrade);
        w.startPlay();
        EXPECT_FLOAT_EQ(w.health(kPlayer).BloodVolume, c.volume);
        EXPECT_FLOAT_EQ(w.health("Kart1").BloodVolume, 100.0f);
        w.intoHazard(kPlayer);
        EXPECT_NEAR(w.health(kPlayer).fill(), c.fillAfterHazard, 1e-4f);
    }
}

TEST(ArenaWeaponPickup, TakingItGrowsTheWeaponShowsPlusOneAndItComesBackTenSecondsLater) {
    Level w;
    WeaponPickup& p = w.pickup("WeaponPickup1");
    GameObject* look = w.object("WeaponPickup1")->child("Look");
    ASSERT_NE(look, nullptr);
    // While the match waits nothing is taken.
    p.onTriggerEnter(w.contactOf(kPlayer));
    EXPECT_EQ(w.weapon(kPlayer).weaponLevel, 0);
    EXPECT_TRUE(look->activeSelf());

    w.startPlay();
    KartCollisionWeapon& weapon = w.weapon(kPlayer);
    const float topSpeed = w.kart(kPlayer).baseStats.TopSpeed;
    const float scale = weapon.gameObject().localScale().x;
    EXPECT_TRUE(w.plusLabels(kPlayer).empty());
    p.onTriggerEnter(w.contactOf(kPlayer));
    EXPECT_EQ(weapon.weaponLevel, 1);
    EXPECT_FALSE(look->activeSelf());
    auto labels = w.plusLabels(kPlayer);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->text, "+1");
    w.step();
    EXPECT_NEAR(weapon.gameObject().localScale().x, scale * (1 + KartCollisionWeapon::kGrowthPerLevel), 1e-5f);
    EXPECT_NEAR(w.kart(kPlayer).baseStats.TopSpeed, topSpeed + KartCollisionWeapon::kSpeedPerLevel, 1e-4f);

    // Gone: the next kart through gets nothing until it is back.
    p.onTriggerEnter(w.contactOf("Kart1"));
    EXPECT_EQ(w.weapon("Kart1").weaponLevel, 0);
    w.seconds(1);
    EXPECT_TRUE(w.plusLabels(kPlayer).empty());  // the "+1" has risen and gone
    w.seconds(8.5f);
    EXPECT_FALSE(look->activeSelf());
    w.seconds(0.6f);
    EXPECT_TRUE(look->activeSelf());
    p.onTriggerEnter(w.contactOf("Kart1"));
    EXPECT_EQ(w.weapon("Kart1").weaponLevel, 1);
    ASSERT_EQ(w.plusLabels("Kart1").size(), 1u);
    EXPECT_EQ(w.weapon(kPlayer).weaponLevel, 1);
}

TEST(ArenaWeaponPickup, AMatchSetUpRefillsHealthAndPutsWeaponsAndPickupsBack) {
    Level w;
    w.startPlay();
    w.intoHazard(kPlayer);
    w.pickup("WeaponPickup2").onTriggerEnter(w.contactOf(kPlayer));
    ASSERT_EQ(w.weapon(kPlayer).weaponLevel, 1);
    ASSERT_LT(w.health(kPlayer).fill(), 1.0f);
    w.scene().findComponent<GameManager>()->initGame();
    EXPECT_FLOAT_EQ(w.health(kPlayer).fill(), 1.0f);
    EXPECT_EQ(w.weapon(kPlayer).weaponLevel, 0);
    EXPECT_FALSE(w.pickup("WeaponPickup2").taken);
    EXPECT_TRUE(w.object("WeaponPickup2")->child("Look")->activeSelf());
}

}  // namespace
