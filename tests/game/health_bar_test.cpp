// The health bar: fill clamping and drawing, damage and armour, regeneration timing.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "match/health_father.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"

using namespace bv;

namespace {

// 1/8 s frames: game time stays exact, so tick times compare exactly.
constexpr float kFrame = 0.125f;

struct HealthRig {
    Engine e;
    Health* health = nullptr;
    SpriteSlider* bar = nullptr;

    explicit HealthRig(float bloodVolume, int armor = 0) {
        app::registerAllTypes();
        auto s = std::make_unique<Scene>(e, "HealthTest");
        GameObject* unit = s->createObject("Unit");
        health = unit->addComponent<Health>();
        health->BloodVolume = bloodVolume;
        health->armor = armor;
        bar = s->createObject("Bar", unit)->addComponent<SpriteSlider>();
        e.setScene(std::move(s));
        e.frame(kFrame);  // start pass at game time 0
    }
    float fill() const { return bar->Value(); }
};

TEST(HealthBar, FindsItsBarAndStartsFull) {
    HealthRig r(500);
    EXPECT_EQ(r.health->hp, r.bar);
    EXPECT_FLOAT_EQ(r.fill(), 1.0f);
    EXPECT_FLOAT_EQ(r.health->ReturnBloodEveryFiveSecondsNumInit, 50.0f);
}

TEST(HealthBar, WritesAreClampedAndRedrawTheBar) {
    struct Case {
        float write, fill, scaleX, posX;
    };
    const Case cases[] = {
        {1.7f, 1.0f, 1.0f, 0.0f},
        {-0.2f, 0.0f, 0.0f, 2.3f},
        {0.5f, 0.5f, 0.5f, 1.15f},
        {0.0f, 0.0f, 0.0f, 2.3f},
    };
    HealthRig r(500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        r.bar->Value(c.write);
        EXPECT_FLOAT_EQ(r.fill(), c.fill);
        GameObject& o = r.bar->gameObject();
        EXPECT_FLOAT_EQ(o.localScale().x, c.scaleX);
        EXPECT_FLOAT_EQ(o.localScale().y, 1.0f);
        EXPECT_FLOAT_EQ(o.localScale().z, 1.0f);
        EXPECT_NEAR(o.localPosition().x, c.posX, 1e-6f);
        EXPECT_FLOAT_EQ(o.localPosition().y, 0.0f);
    }
}

TEST(HealthBar, DamageAndHealingOperationsAsBoundFromAScene) {
    struct Case {
        const char* op;
        float arg;
        float bloodVolume;
        int armor;
        float before, after;
    };
    const Case cases[] = {
        {"TakeDamageNumerical", 100, 500, 100, 1.0f, 0.9f},   // armour 100 halves
        {"TakeDamageNumerical", 100, 500, 0, 1.0f, 0.8f},
        {"TakeDamageNumerical", 100, 500, 300, 1.0f, 0.95f},  // armour 300 quarters
        {"TakeDamage", 1.5f, 500, 0, 1.0f, 0.0f},            // a fraction of the bar, clamped
        {"TakeDamage", 0.3f, 500, 100, 1.0f, 0.7f},          // armour does not apply
        {"TakeDamagePercentage", 0.25f, 500, 0, 1.0f, 0.75f},
        {"ReturnBloodNumerical", 50, 500, 0, 0.5f, 0.6f},
        {"ReturnBloodNumerical", 1000, 500, 0, 0.5f, 1.0f},
        {"ReturnBloodNumerical", 50, 500, 0, 0.0f, 0.0f},    // an empty bar is not refilled
        {"ReturnBloodPercentage", 50, 500, 0, 0.0f, 0.1f},   // ... except by this
        {"ReturnBloodEveryFiveSeconds", 0, 500, 0, 0.5f, 0.6f},
        {"ReturnBloodNumerical", 1, 0, 0, 0.5f, 1.0f},       // BloodVolume 0: gains fill it
        {"TakeDamageNumerical", 1, 0, 0, 0.5f, 0.0f},        // ... and losses empty it
        {"ReturnBloodNumerical", 0, 0, 0, 0.5f, 0.5f},       // 0 / 0 leaves it alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.arg));
        HealthRig r(c.bloodVolume, c.armor);
        r.bar->Value(c.before);
        OpArg arg = std::string(c.op) == "ReturnBloodEveryFiveSeconds" ? OpArg{} : OpArg{c.arg};
        ASSERT_TRUE(callOp(*r.health, c.op, arg));
        EXPECT_NEAR(r.fill(), c.after, 1e-6f);
    }
}

TEST(HealthBar, InitShowsTheInitialValue) {
    HealthRig r(500);
    r.health->value = 0.4f;
    r.bar->Value(0.9f);
    ASSERT_TRUE(callOp(*r.health, "Init"));
    EXPECT_FLOAT_EQ(r.fill(), 0.4f);
}

TEST(HealthBar, RegenerationFirstAfterFiveSecondsThenEverySecond) {
    HealthRig r(500);
    r.health->TakeDamage(0.5f);
    // Game time after each frame is 0.125 × frame count; ticks fall due at 5, 6, 7, ...
    struct Expect {
        double time;
        float fill;
    };
    const Expect expects[] = {{4.875, 0.5f}, {5.0, 0.6f}, {5.875, 0.6f}, {6.0, 0.7f},
                              {7.0, 0.8f},   {8.0, 0.9f}, {9.0, 1.0f},   {10.0, 1.0f}};
    for (const Expect& x : expects) {
        while (gameTime().time < x.time) r.e.frame(kFrame);
        ASSERT_DOUBLE_EQ(gameTime().time, x.time);
        EXPECT_NEAR(r.fill(), x.fill, 1e-5f) << "at " << x.time << " s";
    }
}

TEST(HealthBar, EmptyBarStaysEmptyThroughRegeneration) {
    HealthRig r(500);
    r.health->TakeDamage(1.5f);
    while (gameTime().time < 8.0) r.e.frame(kFrame);
    EXPECT_FLOAT_EQ(r.fill(), 0.0f);
    r.health->ReturnBloodPercentage(50);
    EXPECT_NEAR(r.fill(), 0.1f, 1e-6f);
    while (gameTime().time < 9.0) r.e.frame(kFrame);
    EXPECT_NEAR(r.fill(), 0.2f, 1e-6f);  // alive again, so the tick heals
}

TEST(HealthBar, RegenerationStopsWhileTimeIsFrozen) {
    HealthRig r(500);
    r.health->TakeDamage(0.5f);
    gameTime().timeScale = 0;
    for (int i = 0; i < 100; ++i) r.e.frame(kFrame);
    EXPECT_FLOAT_EQ(r.fill(), 0.5f);
}

TEST(HealthBar, InvincibleForOneSecondAfterInvincibleTime) {
    HealthRig r(500);
    while (gameTime().time < 3.0) r.e.frame(kFrame);
    EXPECT_FALSE(r.health->invincible());  // -999: never
    struct Case {
        float sinceStart;
        bool invincible;
    };
    for (Case c : {Case{0.0f, true}, Case{0.5f, true}, Case{0.875f, true}, Case{1.0f, false}, Case{2.0f, false}}) {
        r.health->invincibleTime = 3.0f - c.sinceStart;
        EXPECT_EQ(r.health->invincible(), c.invincible) << c.sinceStart;
    }
    r.health->invincible(true);  // writing does nothing
    EXPECT_FALSE(r.health->invincible());
}

}  // namespace

namespace {

TEST(HealthBar, AHitIsArmouredThenTheNextSecondIgnoresHits) {
    struct Case {
        int armor;
        float first, second;  // fill after the first hit, and after a second one 1 s later
    };
    for (const Case& c : {Case{0, 0.8f, 0.6f}, Case{100, 0.9f, 0.8f}, Case{300, 0.95f, 0.9f}}) {
        SCOPED_TRACE(c.armor);
        HealthRig r(500, c.armor);
        r.health->TakeHit(100);
        EXPECT_NEAR(r.fill(), c.first, 1e-6f);
        EXPECT_TRUE(r.health->invincible());
        // A second collider entering at once, and every hit for just under a second, do nothing.
        r.health->TakeHit(100);
        for (int i = 0; i < 7; ++i) {
            r.e.frame(kFrame);
            ASSERT_TRUE(callOp(*r.health, "TakeHit", OpArg{100.0f}));
        }
        EXPECT_NEAR(r.fill(), c.first, 1e-6f);
        r.e.frame(kFrame);  // 1 s after the first hit
        r.health->TakeHit(100);
        EXPECT_NEAR(r.fill(), c.second, 1e-6f);
        // Plain damage operations still take their points at any time.
        r.health->TakeDamageNumerical(0);
        r.health->TakeDamage(0.1f);
        EXPECT_NEAR(r.fill(), c.second - 0.1f, 1e-6f);
    }
}

// Counts the calls of its operation; a scene binds it to the bar's onEmpty.
class EmptyCounter : public Component {
    BV_COMPONENT(EmptyCounter)
    static void describe(TypeBuilder<EmptyCounter>& t) { t.op("Count", &EmptyCounter::Count); }
    int calls = 0;
    void Count() { ++calls; }
};

TEST(HealthBar, RunningEmptyRaisesOnEmptyOnceUntilTheBarIsAboveZeroAgain) {
    app::registerAllTypes();
    registerTypes<EmptyCounter>();
    Engine e;
    nlohmann::json unit = {
        {"name", "Unit"},
        {"components",
         {{{"type", "Health"},
           {"BloodVolume", 100},
           {"onEmpty", {{{"target", "."}, {"component", "EmptyCounter"}, {"op", "Count"}}}}},
          {{"type", "EmptyCounter"}}}},
        {"children", {{{"name", "Bar"}, {"components", {{{"type", "SpriteSlider"}}}}}}}};
    e.setScene(loadSceneJson(e, "HealthEmpty", {{"objects", {unit}}}, "health test scene"));
    e.frame(kFrame);
    GameObject* o = e.scene()->findObject("Unit");
    auto* health = o->getComponent<Health>();
    auto* counter = o->getComponent<EmptyCounter>();
    struct Step {
        const char* what;
        float damage;  // a fraction of the bar; negative heals by ReturnBloodPercentage of that many points
        int calls;
    };
    const Step steps[] = {
        {"down to 0.5", 0.5f, 0},     {"down to 0", 0.5f, 1},   {"further at 0", 0.3f, 1},
        {"healed to 0.2", -20.0f, 1}, {"empty again", 0.9f, 2}, {"refilled by Init", 0, 2},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        if (st.damage > 0) health->TakeDamage(st.damage);
        else if (st.damage < 0) health->ReturnBloodPercentage(-st.damage);
        else health->Init();
        EXPECT_EQ(counter->calls, st.calls);
    }
    EXPECT_FLOAT_EQ(health->fill(), 1.0f);
}

TEST(HealthBar, UpgradedHealthScalesTheFullBarByTheStoredUpgrade) {
    struct Case {
        int upgrade;
        float base;      // 0: take the bar's own points
        float expected;  // BloodVolume after a frame
    };
    for (const Case& c : {Case{0, 0, 200}, Case{3, 0, 260}, Case{10, 0, 400}, Case{5, 50, 75}}) {
        SCOPED_TRACE(c.upgrade);
        HealthRig r(200);
        r.e.store().setInt("upgradeHealthnumkey", c.upgrade);
        auto* up = r.health->gameObject().addComponent<UpgradedHealth>();
        up->baseVolume = c.base;
        up->onLoad();
        r.e.frame(kFrame);
        EXPECT_FLOAT_EQ(r.health->BloodVolume, c.expected);
        // Bought between matches: read again (the store keeps upgrades at 10 at most).
        const int next = std::min(c.upgrade + 1, 10);
        r.e.store().setInt("upgradeHealthnumkey", next);
        r.e.frame(kFrame);
        EXPECT_NEAR(r.health->BloodVolume, c.expected / (1 + 0.1f * float(c.upgrade)) * (1 + 0.1f * float(next)), 1e-3f);
    }
}

}  // namespace
