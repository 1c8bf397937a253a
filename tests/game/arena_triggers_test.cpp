// Arena triggers and pickups in a real physics world with karts from the template.
#include <cmath>
#include <set>

#include "kart_test_world.h"
#include "match/arena_triggers.h"
#include "app/app.h"
#include "match/game_manager.h"
#include "match/match_types.h"
#include "platform/core/log.h"
#include "platform/render/visual.h"

using namespace karttest;
using bv::ArcadeKartPowerup;
using bv::Catapult;
using bv::GameObject;
using bv::kart::ArcadeKart;

namespace {

// Counts the calls bound to it from scene events, and who caused the last one.
class EventProbe : public bv::Component {
    BV_COMPONENT(EventProbe)
    static void describe(bv::TypeBuilder<EventProbe>& t) { t.op("Hit", &EventProbe::Hit); }
    int hits = 0;
    // Both pad events in the boost pad test are bound to this one operation, so the count goes to
    // 1 when the pad activates and to 2 when its cooldown finishes.
    void Hit() { ++hits; }
};

// Hands its argument straight back so that it can sit in the base-class initialiser of ArenaWorld.
// That way the component types are registered before World is built from objects that name them.
json withArenaTypes(json objects) {
    bv::app::registerAllTypes();
    bv::registerMatchTypes();
    bv::registerRenderTypes();
    bv::registerTypes<EventProbe>();
    return objects;
}

struct ArenaWorld : World {
    // Zero gravity and karts that do not drive: velocities change only by what the triggers add.
    ArenaWorld(json objects, bool weightless) : World(withArenaTypes(std::move(objects))) {
        // Runs after the base has been built, so it applies to the world just created. Tests that
        // need karts to fall or rest on a floor pass false.
        if (weightless) bv::physics::setGravity({0, 0, 0});
    }
    ArcadeKart& parked(const std::string& name = "Kart") {
        ArcadeKart& k = kart(name);
        k.SetCanMove(false);
        return k;
    }
    // Builds the contact a kart would cause, for tests that call onTriggerEnter themselves. The
    // object and collider come from the KartCollider child, while the rigid body belongs to the
    // kart above it.
    bv::Contact contactOf(const std::string& kartName) {
        GameObject* col = object(kartName)->child("KartCollider");
        bv::Contact c;
        c.object = col;
        c.collider = col->getComponent<bv::Collider>();
        c.rigidBody = kart(kartName).Rigidbody;
        return c;
    }
};

// Extra keys are merged at the top level of the object, next to "template" and "position", and
// replace a key of the same name. For example {"scale", {8, 1, 2}} becomes the object's own scale.
json templ(const std::string& name, Vec3 pos, json extra = json::object()) {
    json o = {{"template", name}, {"position", {pos.x, pos.y, pos.z}}};
    for (auto& [k, v] : extra.items()) o[k] = v;
    return o;
}

// Turns an impulse into the expected change of speed: a BounceFactor of 100 on this mass gives 100
// / 100 = 1 unit/s. It has to agree with the mass in the template, or the launcher checks fail.
constexpr float kKartMass = 100;  // Kart.json

// --- Launcher -----------------------------------------------------------------------

TEST(ArenaLauncher, ThrowsEveryKartUpAndToOneSide) {
    struct Case {
        const char* name;
        bool dead;
    };
    // Both cases expect the same velocities, because a launcher throws a dead kart just as it
    // throws a living one.
    for (Case c : {Case{"living", false}, Case{"dead", true}}) {
        SCOPED_TRACE(c.name);
        ArenaWorld w(json::array({templ("Launcher", {0, 0, 0}), kartAt({0, 0.2f, 0})}), true);
        ArcadeKart& k = w.parked();
        if (c.dead) k.Die();
        // Read from the template instead of written here, so the expected speed follows any
        // retuning of the launcher.
        float bounce = w.object("Launcher")->getComponent<Catapult>()->BounceFactor;
        w.step(3);  // enter in the first step; the impulses act in the next
        Vec3 v = k.Rigidbody->velocity();
        // Speed gained is impulse divided by mass, and it is the same for the upward push and the
        // sideways one. Two pushes to one side would show as 2 * dv, and a left and a right
        // together as 0.
        float dv = bounce / kKartMass;
        EXPECT_NEAR(v.y, dv, 1e-3f);
        EXPECT_NEAR(std::fabs(v.x), dv, 1e-3f);  // exactly one sideways push
        EXPECT_NEAR(v.z, 0, 1e-3f);
    }
}

TEST(ArenaLauncher, AboutHalfTheLaunchesGoLeft) {
    // The launcher sits 50 units below the kart, so physics reports no entry of its own and each
    // launch comes from the direct call in the loop.
    ArenaWorld w(json::array({templ("Launcher", {0, -50, 0}), kartAt({0, 0, 0})}), true);
    ArcadeKart& k = w.parked();
    auto* cat = w.object("Launcher")->getComponent<Catapult>();
    cat->BounceFactor = 100;  // 1 unit/s per push
    int left = 0, right = 0;
    const int launches = 400;
    for (int i = 0; i < launches; ++i) {
        // Each round starts from rest at the same place. Without this the pushes would add up, and
        // the second launch would already read 2 units/s upwards instead of 1.
        k.gameObject().setPositionAndRotation({0, 0, 0}, bv::Quat::identity());
        k.Rigidbody->setVelocity({0, 0, 0});
        w.step();
        cat->onTriggerEnter(w.contactOf("Kart"));
        // The impulses only show in the velocity after a physics step, so the reading has to wait
        // for this one.
        w.step();
        Vec3 v = k.Rigidbody->velocity();
        ASSERT_NEAR(v.y, 1.0f, 1e-3f);
        ASSERT_NEAR(std::fabs(v.x), 1.0f, 1e-3f);
        (v.x < 0 ? left : right)++;
    }
    EXPECT_EQ(left + right, launches);
    // The side is random, so the bounds are loose: 400 fair launches average 200 a side with a
    // standard deviation of 10, and 160 lies four deviations below that. Narrower limits would
    // make the test fail by chance.
    EXPECT_GT(left, 160);
    EXPECT_GT(right, 160);
}

TEST(ArenaLauncher, DelayedRandomPushAfterItsDelayUnlessSwitchedOff) {
    for (bool switchOff : {false, true}) {
        SCOPED_TRACE(switchOff ? "switched off" : "on");
        ArenaWorld w(json::array({templ("Launcher", {0, -50, 0}), kartAt({0, 0, 0})}), true);
        ArcadeKart& k = w.parked();
        auto* cat = w.object("Launcher")->getComponent<Catapult>();
        cat->BounceFactor = 200;  // pushes of up to 1 unit/s per axis
        w.step();
        cat->CreateZeroNormalized(0.5f, &k);
        // Switched off after the push has been scheduled, so this checks that a push already
        // waiting is dropped, not merely that a new one is refused.
        if (switchOff) cat->gameObject().setActive(false);
        w.step(20);  // 0.4 s
        EXPECT_EQ(k.Rigidbody->velocity(), Vec3(0, 0, 0));
        // Ten more steps of 0.02 s bring the total to 0.6 s, past the 0.5 s delay. The two
        // readings therefore lie on either side of the moment the push is due.
        w.step(10);
        Vec3 v = k.Rigidbody->velocity();
        if (switchOff) {
            EXPECT_EQ(v, Vec3(0, 0, 0));
        } else {
            // The direction is random, so only its range can be checked: some movement, and
            // between 0 and 1 on each axis, give or take 1e-4.
            EXPECT_GT(v.sqrMagnitude(), 0.0f);
            for (int a = 0; a < 3; ++a) {
                EXPECT_GE(v[a], -1e-4f);
                EXPECT_LE(v[a], 1.0f + 1e-4f);
            }
        }
    }
}

// --- Boost pad ---------------------------------------------------------------------

TEST(ArenaBoostPad, BoostsLiftsThenClimbsAwayForItsCooldown) {
    // The empty path addresses the root of the template. Both events are bound to the same probe
    // operation, so one counter follows the whole cycle of the pad.
    json pad = templ("BoostPad", {0, 0, 0},
                     {{"overrides", json::array({{{"path", ""},
                                                  {"components",
                                                   {{"ArcadeKartPowerup",
                                                     {{"onPowerupActivated", json::array({{{"target", "/Probe"}, {"component", "EventProbe"}, {"op", "Hit"}}})},
                                                      {"onPowerupFinishCooldown", json::array({{{"target", "/Probe"}, {"component", "EventProbe"}, {"op", "Hit"}}})}}}}}}})}});
    json probe = {{"name", "Probe"}, {"components", json::array({{{"type", "EventProbe"}}})}};
    ArenaWorld w(json::array({probe, pad, kartAt({0, 0.2f, 0})}), true);
    ArcadeKart& k = w.parked();
    auto* p = w.object("BoostPad")->getComponent<ArcadeKartPowerup>();
    auto* events = w.object("Probe")->getComponent<EventProbe>();
    // The starting value lies far in the past. Activation happens at time 0, so finding 0
    // afterwards proves that the pad wrote the stamp.
    EXPECT_EQ(p->lastActivatedTimestamp, -9999.0f);
    const Vec3 start = p->startPosition;
    // Taken before the pad acts, as the reference for the boosted top speed checked below.
    float base = k.baseStats.TopSpeed;

    w.step();  // the kart is inside from the start: activated in this step
    ASSERT_TRUE(p->isCoolingDown);
    EXPECT_EQ(events->hits, 1);
    ASSERT_EQ(k.activePowerupList.size(), 1u);
    EXPECT_EQ(k.activePowerupList[0], &p->boostStats);  // the pad's own record
    EXPECT_FLOAT_EQ(p->lastActivatedTimestamp, 0.0f);
    float climbed = p->gameObject().position().y - start.y;
    EXPECT_FLOAT_EQ(climbed, 300.0f);  // out of reach within the frame
    w.step();
    // The lift is an acceleration that lasts a single step: 300 * 0.02 = 6 units/s. It shows one
    // step after the activation, as the launcher's impulses do.
    EXPECT_NEAR(k.Rigidbody->velocity().y, 300 * kDt, 1e-3f);  // one step of 300 units/s²
    EXPECT_FLOAT_EQ(k.finalStats.TopSpeed, base + p->boostStats.modifiers.TopSpeed);

    // Climbs every frame until the frame in which more than `cooldown` seconds have passed,
    // which still climbs; the next frame puts it back.
    int frames = 2;
    // Kept from frame to frame so that each climb is measured on its own, including the frame in
    // which the cooldown ends.
    float lastY = p->gameObject().position().y;
    while (p->isCoolingDown) {
        w.step();
        ++frames;
        float y = p->gameObject().position().y;
        ASSERT_FLOAT_EQ(y - lastY, 300.0f);
        lastY = y;
        // Stops the loop if the cooldown never ends; 400 frames are 8 s of game time.
        ASSERT_LT(frames, 400);
    }
    // Together with the next check this pins the cooldown to one frame: the time is now past it,
    // and one frame earlier it was not. The clock can be compared with the cooldown directly
    // because the pad was activated at time 0.
    EXPECT_GT(bv::gameTime().time, p->cooldown);
    EXPECT_LE(bv::gameTime().time - kDt, p->cooldown + 1e-4);
    // The second hit comes from onPowerupFinishCooldown; a repeated activation during the climb
    // would have made the count higher.
    EXPECT_EQ(events->hits, 2);
    w.step();
    EXPECT_EQ(p->gameObject().position(), start);
}

TEST(ArenaBoostPad, KartWithARunningBoostIsLiftedAndSpendsThePadButKeepsItsBoost) {
    ArenaWorld w(json::array({templ("BoostPad", {0, 0, 0}), kartAt({0, 0.2f, 0})}), true);
    ArcadeKart& k = w.parked();
    bv::kart::StatPowerup other;
    // Long enough to outlast the two steps below, so the boost is still running when the kart
    // meets the pad.
    other.MaxTime = 10;
    k.AddPowerup(&other);
    auto* p = w.object("BoostPad")->getComponent<ArcadeKartPowerup>();
    w.step(2);
    EXPECT_TRUE(p->isCoolingDown);
    ASSERT_EQ(k.activePowerupList.size(), 1u);
    EXPECT_EQ(k.activePowerupList[0], &other);
    EXPECT_NEAR(k.Rigidbody->velocity().y, 300 * kDt, 1e-3f);
}

TEST(ArenaBoostPad, CoolingPadAndCollidersWithoutAKartGiveNothing) {
    ArenaWorld w(json::array({templ("BoostPad", {0, -50, 0}), kartAt({0, 0, 0}),
                              box("Crate", {5, 0, 0}, {1, 1, 1}, "Default")}),
                 true);
    ArcadeKart& k = w.parked();
    auto* p = w.object("BoostPad")->getComponent<ArcadeKartPowerup>();
    w.step();
    // A static collider: no rigid body.
    bv::Contact crate;
    // Only the object and collider are filled in, which leaves the contact without a kart for the
    // pad to find.
    crate.object = w.object("Crate");
    crate.collider = crate.object->getComponent<bv::Collider>();
    p->onTriggerEnter(crate);
    EXPECT_FALSE(p->isCoolingDown);
    // Set by hand, so the pad counts as cooling without ever having been activated. The untouched
    // -9999 stamp below then shows that the entry was ignored altogether.
    p->isCoolingDown = true;
    p->onTriggerEnter(w.contactOf("Kart"));
    EXPECT_TRUE(k.activePowerupList.empty());
    EXPECT_EQ(p->lastActivatedTimestamp, -9999.0f);
    // A lift would only reach the velocity in the next step, so the check for standing still needs
    // one.
    w.step();
    EXPECT_EQ(k.Rigidbody->velocity(), Vec3(0, 0, 0));
}

TEST(ArenaBoostPad, ANewActivationRestartsTheSharedRecord) {
    ArenaWorld w(json::array({templ("BoostPad", {0, -50, 0}), kartAt({0, 0, 0}), kartAt({10, 0, 0}, 0, "Other")}),
                 true);
    ArcadeKart& a = w.parked();
    ArcadeKart& b = w.parked("Other");
    auto* p = w.object("BoostPad")->getComponent<ArcadeKartPowerup>();
    w.step();
    p->onTriggerEnter(w.contactOf("Kart"));
    w.step(25);  // 0.5 s
    EXPECT_NEAR(p->boostStats.ElapsedTime, 0.5f, 1e-4f);
    // Ends the cooldown by hand so that the pad can be taken again at once. Otherwise the second
    // entry would be ignored, as for any cooling pad.
    p->isCoolingDown = false;
    p->onTriggerEnter(w.contactOf("Other"));
    EXPECT_EQ(p->boostStats.ElapsedTime, 0.0f);
    ASSERT_EQ(b.activePowerupList.size(), 1u);
    // Both karts hold a pointer to the pad's one record. Resetting its elapsed time for the second
    // kart therefore also starts the first kart's boost afresh, after 0.5 s of it had run.
    EXPECT_EQ(a.activePowerupList[0], b.activePowerupList[0]);
}

// --- Fall-out volume -----------------------------------------------------------------

TEST(ArenaFallOut, LivingKartGoesToAFreeSlotDeadKartStaysAndFullSlotsLeaveItInPlace) {
    json objects = json::array({
        {{"name", "GameManager"}, {"components", json::array({{{"type", "GameManager"}}})}},
        {{"name", "SlotA"}, {"position", {-20, 0.1, 0}}, {"components", json::array({{{"type", "KartStartPos"}}})}},
        {{"name", "SlotB"}, {"position", {20, 0.1, 0}}, {"components", json::array({{{"type", "KartStartPos"}}})}},
        floorBox(60),
        templ("FallOut", {0, -6, 0}),
        kartAt({0, 0.05f, 0}),
    });
    // Normal gravity is kept here, so the positions read after a fall are compared with some
    // tolerance.
    ArenaWorld w(objects, false);
    w.step();  // match set-up placed the kart and freed the slots again
    ArcadeKart& k = w.parked();
    std::vector<std::string> lines;
    bv::log::setEnabled(true);
    // The lambda captures nothing and reaches the vector through the user pointer. The vector must
    // outlive the sink, which is why the sink is removed at the end; the checks in between are
    // EXPECTs, so a failed one still gets there.
    bv::log::setSink([](bool, std::string_view l, void* u) { static_cast<std::vector<std::string>*>(u)->emplace_back(l); },
                     &lines);

    // Moved at rest, as a fresh start: a parked kart moved by hand would otherwise still read
    // the ground it stood on and count as stuck, and a stuck kart in a match goes to a slot.
    auto dropIn = [&] {
        k.PlaceAt({0, 3, 0}, bv::Quat::identity());  // out of the volume first, so that it enters anew
        w.step();
        k.PlaceAt({0, -5, 0}, bv::Quat::identity());  // inside the volume
        w.step(2);
        return k.gameObject().position();
    };
    // Gives the name of the slot within half a unit of the position, or an empty string when the
    // kart is at neither. The slots are 40 units apart, so at most one can match.
    auto slotOf = [&](Vec3 p) -> std::string {
        for (const char* s : {"SlotA", "SlotB"})
            if (bv::distance(p, w.object(s)->position()) < 0.5f) return s;
        return "";
    };

    // The dead kart goes first, while both slots are free, so it stays down because it is dead and
    // not for want of a slot.
    k.isDeath = true;
    Vec3 dead = dropIn();
    EXPECT_EQ(slotOf(dead), "");
    EXPECT_LT(dead.y, -4.0f);
    k.isDeath = false;

    // A set keeps each name once, so a size of 2 after two falls means that the kart was given two
    // different slots.
    std::set<std::string> used;
    for (int i = 0; i < 2; ++i) {
        std::string s = slotOf(dropIn());
        EXPECT_NE(s, "") << "fall " << i;
        used.insert(s);
    }
    EXPECT_EQ(used.size(), 2u);  // a taken slot is not given twice
    EXPECT_TRUE(lines.empty());

    Vec3 stuck = dropIn();  // every slot taken
    EXPECT_EQ(slotOf(stuck), "");
    // Compares the whole list, so the message must appear exactly once, and only for the fall that
    // found no free slot.
    EXPECT_EQ(lines, std::vector<std::string>{">10000 break initai"});
    bv::log::setSink(nullptr, nullptr);
}

// --- Scene trigger and hazard ------------------------------------------------------

TEST(ArenaHazard, KillsOnlyTheBodyItNames) {
    struct Case {
        const char* triggerBody;  // "" leaves it unset
        bool aDies, bDies;
    };
    const Case cases[] = {{"/A", true, false}, {"/B", false, true}, {"", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.triggerBody);
        // Stretched along x so that the karts at -5 and 5 are both inside from the start. The one
        // that survives is then spared because it is not named, not because it is out of reach.
        json hazard = templ("Hazard", {0, 0, 0}, {{"scale", {8, 1, 2}}});
        // For the empty case the override is left out altogether, so the hazard keeps the
        // template's unset body and kills nobody.
        if (*c.triggerBody)
            hazard["overrides"] = json::array(
                {{{"path", ""}, {"components", {{"SimpleTrigger", {{"triggerBody", c.triggerBody}}}}}}});
        ArenaWorld w(json::array({hazard, kartAt({-5, 0.2f, 0}, 0, "A"), kartAt({5, 0.2f, 0}, 0, "B")}), true);
        w.parked("A");
        w.parked("B");
        w.step(3);
        EXPECT_EQ(w.kart("A").isDeath, c.aDies);
        EXPECT_EQ(w.kart("B").isDeath, c.bDies);
    }
}

TEST(ArenaHazard, DieEndTakesOnlyOpponentsOutOfTheArena) {
    struct Case {
        const char* kartName;
        bool stillActive;
    };
    // In both cases the kart is the one set as the DieDeal's player, and only its name differs.
    // KartClassic_Player stays in the scene, while a kart of another name is switched off.
    for (Case c : {Case{"KartClassic_Player", true}, Case{"Opponent", false}}) {
        SCOPED_TRACE(c.kartName);
        json deal = {{"name", "DieDeal"}, {"components", json::array({{{"type", "DieDeal"}, {"player", std::string("/") + c.kartName}}})}};
        ArenaWorld w(json::array({deal, kartAt({0, 0, 0}, 0, c.kartName)}), true);
        w.step();
        // Called by its operation name, the way a scene event would reach it, so this also checks
        // that DieEnd is registered as an operation.
        ASSERT_TRUE(bv::callOp(*w.object("DieDeal")->getComponent<bv::DieDeal>(), "DieEnd"));
        EXPECT_EQ(w.object(c.kartName)->activeSelf(), c.stillActive);
    }
    ArenaWorld w(json::array({{{"name", "DieDeal"}, {"components", json::array({{{"type", "DieDeal"}}})}}}), true);
    w.object("DieDeal")->getComponent<bv::DieDeal>()->DieEnd();  // no kart set: nothing
}

// --- Templates ----------------------------------------------------------------------

TEST(ArenaTemplates, VolumesAreTriggersWithTheirComponentsAndDistinctLooks) {
    ArenaWorld w(json::array({templ("BoostPad", {0, 0, 0}), templ("Launcher", {10, 0, 0}), templ("FallOut", {0, -6, 0}),
                              templ("Hazard", {-10, 0, 0})}),
                 true);
    struct Case {
        const char* name;
        const char* component;
        int layer;
    };
    const Case cases[] = {{"BoostPad", "ArcadeKartPowerup", bv::layers::Trigger},
                          {"Launcher", "Catapult", bv::layers::Trigger},
                          {"FallOut", "OverTrigger", bv::layers::Trigger},
                          {"Hazard", "SimpleTrigger", bv::layers::Hazard}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameObject* o = w.object(c.name);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->layer(), c.layer);
        auto* col = o->getComponent<bv::Collider>();
        ASSERT_NE(col, nullptr);
        EXPECT_TRUE(col->isTrigger);
        // The type is looked up by name in the registry, so the table can list components as plain
        // strings. It relies on withArenaTypes having registered them.
        EXPECT_NE(o->getComponent(*bv::findComponentType(c.component)), nullptr);
    }
    EXPECT_NE(w.object("BoostPad")->getComponent<bv::SpeedUp>(), nullptr);
    auto* hazard = w.object("Hazard")->getComponent<bv::SimpleTrigger>();
    ASSERT_EQ(hazard->onTriggerEnterEvent.calls.size(), 1u);
    // The call goes to whatever entered and not to a fixed object, so one template serves every
    // kart.
    EXPECT_TRUE(hazard->onTriggerEnterEvent.calls[0].targetOther);
    EXPECT_EQ(hazard->onTriggerEnterEvent.calls[0].op->name, "Die");
    // With no body named the hazard harms nobody, as the last case of KillsOnlyTheBodyItNames
    // shows. A scene has to set triggerBody to arm it.
    EXPECT_EQ(hazard->triggerBody, nullptr);
    auto* pad = w.object("BoostPad")->getComponent<ArcadeKartPowerup>();
    // Only the sign is checked, so the boost can be retuned freely as long as it still raises the
    // top speed and lasts for some time.
    EXPECT_GT(pad->boostStats.modifiers.TopSpeed, 0.0f);
    EXPECT_GT(pad->boostStats.MaxTime, 0.0f);
}

}  // namespace
