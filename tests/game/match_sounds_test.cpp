// Each event of a match plays its own sound on its own mixer group: the result, a pick-up and a
// steal of the lollipop, a wall bounce, and the press of any button.
#include "audio_test_world.h"
#include "match_test_world.h"

using namespace audiotest;
using namespace matchtest;

namespace {

// A match with the player and two opponents, a wall (at z = 30, short of the start slots), and
// two buttons: one that ends the match, one in a panel that is off at load (as the result
// buttons are).
json soundMatch() {
    json button = {{"name", "Press"},
                   {"components",
                    {{{"type", "Button"},
                      {"onClick", {{{"target", "/GameStatusManager"}, {"component", "GameStatusManager"}, {"op", "win"}}}}}}}};
    json later = {{"name", "Panel"},
                  {"active", false},
                  {"children", {{{"name", "Later"}, {"components", {{{"type", "Button"}}}}}}}};
    return registered(
        matchObjects(true, 2, json::array({audioManager(), box("Wall", {0, 1, 30}, {130, 2, 1}, "Wall"), button, later})));
}

// The one one-shot object playing `clip`, or null.
AudioSource* playing(AudioWorld& w, const std::string& clip) {
    bv::GameObject* o = w.object("SFX_" + clip);
    return o && o->activeSelf() ? o->getComponent<AudioSource>() : nullptr;
}

std::string groupOf(AudioWorld& w, AudioSource* s) {
    return w.audio().mixer().groupName(w.audio().settings(s->sourceId())->group);
}

TEST(MatchSounds, EachEventPlaysItsClipOnItsGroup) {
    struct Case {
        const char* event;
        const char* clip;
        const char* group;
    } cases[] = {
        {"win", "win", "HUDVictory"},
        {"lose", "lose", "HUDVictory"},
        {"pickup", "pickup", "Pickup"},
        {"steal", "steal", "HUDObjective"},
        {"bounce", "bounce", "Collision"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        AudioWorld w(soundMatch());
        auto& status = *w.scene().findComponent<GameStatusManager>();
        auto& lollipop = *w.scene().findComponent<LollipopTrigger>(true);
        auto contactOf = [&](const std::string& kart) {
            bv::GameObject* col = w.object(kart)->child("KartCollider");
            bv::Contact ct;
            ct.object = col;
            ct.collider = col->getComponent<bv::Collider>();
            ct.rigidBody = w.object(kart)->getComponent<ArcadeKart>()->Rigidbody;
            return ct;
        };
        auto weaponOf = [&](const std::string& kart) {
            return w.object(kart)->getComponentInChildren<KartCollisionWeapon>(true);
        };
        w.step();
        const std::string event = c.event;
        if (event == "win") {
            status.win();
        } else if (event == "lose") {
            status.Lost();
        } else if (event == "pickup") {
            lollipop.onTriggerEnter(contactOf("Kart1"));
            EXPECT_EQ(lollipop.carrier(), w.object("Kart1")->getComponent<ArcadeKart>());
        } else if (event == "steal") {
            lollipop.onTriggerEnter(contactOf("Kart1"));
            w.step(40);  // past the pick-up's sound
            ASSERT_EQ(playing(w, "pickup"), nullptr);
            weaponOf(kPlayer)->onTriggerEnter(contactOf("Kart1"));
            EXPECT_EQ(lollipop.carrier(), w.object(kPlayer)->getComponent<ArcadeKart>());
        } else {
            // The Kart template's own bounce sound: put down facing the wall, rolling into it.
            w.object(kPlayer)->setPositionAndRotation({0, 0.05f, 25}, bv::Quat::identity());
            w.object(kPlayer)->getComponent<ArcadeKart>()->Rigidbody->setVelocity({0, 0, 10});
            for (int i = 0; i < 200 && !playing(w, "bounce"); ++i) w.step();
        }
        AudioSource* s = playing(w, c.clip);
        ASSERT_NE(s, nullptr) << "no SFX_" << c.clip;
        EXPECT_TRUE(s->isPlaying());
        EXPECT_EQ(groupOf(w, s), c.group);
        EXPECT_EQ(w.audio().clipInfo(w.audio().settings(s->sourceId())->clip)->name, c.clip);
    }
}

TEST(MatchSounds, ARamOfAKartWithoutTheLollipopStealsNothingAndPlaysNoSteal) {
    AudioWorld w(soundMatch());
    w.step();
    auto* weapon = w.object(kPlayer)->getComponentInChildren<KartCollisionWeapon>(true);
    bv::GameObject* col = w.object("Kart2")->child("KartCollider");
    bv::Contact ct;
    ct.object = col;
    ct.collider = col->getComponent<bv::Collider>();
    ct.rigidBody = w.object("Kart2")->getComponent<ArcadeKart>()->Rigidbody;
    weapon->onTriggerEnter(ct);
    EXPECT_EQ(w.object("SFX_steal"), nullptr);
    EXPECT_EQ(w.object("SFX_pickup"), nullptr);
}

TEST(MatchSounds, EveryButtonClicksOnTheMasterGroupAfterItsOwnCallsAndTheClickOutlivesTheScene) {
    AudioWorld w(soundMatch());
    w.step();
    auto* manager = w.scene().findComponent<bv::AudioManager>();
    const int free = w.audio().freeSourceCount();
    ASSERT_TRUE(w.object("Press")->getComponent<bv::Button>()->click());
    EXPECT_EQ(w.scene().findComponent<GameStatusManager>()->gameState, KartGameState::Won) << "its own call ran";
    const bv::audio::SourceId click = manager->lastClick();
    ASSERT_TRUE(w.audio().isPlaying(click));
    EXPECT_EQ(w.audio().clipInfo(w.audio().settings(click)->clip)->name, "click");
    EXPECT_EQ(w.audio().mixer().groupName(w.audio().settings(click)->group), "Master");
    EXPECT_EQ(w.object("SFX_click"), nullptr) << "in no object of the scene";
    // The press also played the win jingle: two sources more in use.
    EXPECT_EQ(w.audio().freeSourceCount(), free - 2);

    // A button of a panel that is off at load clicks too, once it is on.
    w.object("Panel")->setActive(true);
    ASSERT_TRUE(w.object("Later")->getComponent<bv::Button>()->click());
    const bv::audio::SourceId later = manager->lastClick();
    EXPECT_NE(later, click);
    EXPECT_TRUE(w.audio().isPlaying(later));

    // A press that loads another scene is still heard: the scene goes, the click plays on.
    w.load(json::array({audioManager()}));
    EXPECT_TRUE(w.audio().isPlaying(later));
    w.step(10);
    EXPECT_FALSE(w.audio().isValid(later)) << "back in the pool once it has played";
}

TEST(MatchSounds, AnEmptyClipNameSilencesAnEvent) {
    AudioWorld w(soundMatch());
    auto& status = *w.scene().findComponent<GameStatusManager>();
    status.winSound.clear();
    w.scene().findComponent<bv::AudioManager>()->clickSound.clear();
    w.step();
    ASSERT_TRUE(w.object("Press")->getComponent<bv::Button>()->click());
    EXPECT_EQ(status.gameState, KartGameState::Won);
    EXPECT_EQ(w.object("SFX_win"), nullptr);
    EXPECT_FALSE(w.audio().isValid(w.scene().findComponent<bv::AudioManager>()->lastClick()));
}

}  // namespace
