#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/core/engine.h"
#include "test_support.h"

using namespace bv;

namespace {

struct Stepper : Component {
    BV_COMPONENT(Stepper)
    static void describe(TypeBuilder<Stepper>&) {}
    int steps = 0, frames = 0;
    void physicsStep() override { ++steps; }
    void update() override { ++frames; }
};

struct Fixture {
    Engine e;
    Scene* scene = nullptr;
    Stepper* st = nullptr;
    Fixture() {
        auto s = std::make_unique<Scene>(e, "T");
        st = s->createObject("S")->addComponent<Stepper>();
        scene = s.get();
        e.setScene(std::move(s));
    }
};

TEST(Time, ZeroTimeScaleFreezesGameTimeStepsAndTimersNotFrames) {
    Fixture f;
    int fired = 0;
    f.scene->invoke(f.st, 0.5f, [&] { ++fired; });
    f.e.time().timeScale = 0;
    for (int i = 0; i < 120; ++i) f.e.frame(1.0f / 60);
    EXPECT_EQ(f.st->frames, 120);
    EXPECT_EQ(f.st->steps, 0);
    EXPECT_EQ(f.e.time().time, 0.0);
    EXPECT_EQ(fired, 0);
    EXPECT_NEAR(f.e.time().realtimeSinceStartup, 2.0, 1e-4);
    f.e.time().timeScale = 1;
    for (int i = 0; i < 60; ++i) f.e.frame(1.0f / 60);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(f.st->steps, 50);  // 1 s of 0.02 s steps
}

TEST(Time, PhysicsStepsFollowTheAccumulatorWithACap) {
    Fixture f;
    f.e.frame(0.05f);  // 2 steps, 0.01 carried
    EXPECT_EQ(f.st->steps, 2);
    f.e.frame(0.01f);
    EXPECT_EQ(f.st->steps, 3);
    f.e.frame(0.3f);  // would be 15 steps; capped
    EXPECT_EQ(f.st->steps, 3 + f.e.time().maxStepsPerFrame);
    f.e.time().timeScale = 2;
    int before = f.st->steps;
    f.e.frame(0.02f);
    EXPECT_EQ(f.st->steps - before, 2);
}

TEST(Time, RepeatingCallFirstAfterDelayThenEveryPeriod) {
    Fixture f;
    std::vector<double> at;
    f.scene->invokeRepeating(f.st, 5.0f, 1.0f, [&] { at.push_back(f.e.time().time); });
    for (int i = 0; i < 8 * 50 + 2; ++i) f.e.frame(0.02f);
    ASSERT_EQ(at.size(), 4u);  // 5, 6, 7, 8
    EXPECT_NEAR(at[0], 5.0, 0.021);
    EXPECT_NEAR(at[3], 8.0, 0.021);
}

TEST(Time, RoutineStopsWhenItsObjectIsSwitchedOffButInvokeGoesOn) {
    Fixture f;
    int routine = 0, call = 0;
    f.scene->routine(f.st, 0.2f, [&] { ++routine; });
    f.scene->invoke(f.st, 0.2f, [&] { ++call; });
    f.e.frame(0.1f);
    f.st->gameObject().setActive(false);
    for (int i = 0; i < 5; ++i) f.e.frame(0.1f);
    EXPECT_EQ(routine, 0);
    EXPECT_EQ(call, 1);
}

TEST(Time, CancelledAndDestroyedOwnersDoNotFire) {
    Fixture f;
    int n = 0;
    TimerHandle h = f.scene->invoke(f.st, 0.1f, [&] { ++n; });
    f.scene->cancel(h);
    f.scene->invokeRepeating(f.st, 0.5f, 0.1f, [&] { ++n; });
    f.scene->destroy(&f.st->gameObject());
    for (int i = 0; i < 10; ++i) f.e.frame(0.1f);
    EXPECT_EQ(n, 0);
}

}  // namespace

namespace {

// A call that schedules itself again when it runs.
struct Again {
    Fixture* f;
    int* n;
    float delay;
    bool routine;
    void operator()() const {
        ++*n;
        start();
    }
    void start() const {
        if (routine)
            f->scene->routine(f->st, delay, *this);
        else
            f->scene->invoke(f->st, delay, *this);
    }
};

// Timed calls that come due again at once (a call that schedules itself without a delay, a
// repeat of zero or below) run once a frame: before, they looped inside one frame until memory
// ran out, or ran 64 times a frame.
TEST(Time, CallsDueAgainAtOnceRunOnceAFrame) {
    struct Case {
        const char* name;
        std::function<void(Fixture&, int&)> start;
    };
    const Case cases[] = {
        {"invoke that invokes itself with no delay", [](Fixture& f, int& n) { Again{&f, &n, 0.0f, false}.start(); }},
        {"routine that reschedules itself below zero", [](Fixture& f, int& n) { Again{&f, &n, -1.0f, true}.start(); }},
        {"repeat every 0 s", [](Fixture& f, int& n) { f.scene->invokeRepeating(f.st, 0.0f, 0.0f, [&n] { ++n; }); }},
        {"repeat every -1 s", [](Fixture& f, int& n) { f.scene->invokeRepeating(f.st, 0.0f, -1.0f, [&n] { ++n; }); }},
        {"repeat every NaN s",
         [](Fixture& f, int& n) { f.scene->invokeRepeating(f.st, 0.0f, std::nanf(""), [&n] { ++n; }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        int n = 0;
        c.start(f, n);
        for (int i = 0; i < 10; ++i) f.e.frame(1.0f / 60);
        EXPECT_EQ(n, 10);
        // A frozen game time holds them like any other timer.
        f.e.time().timeScale = 0;
        for (int i = 0; i < 5; ++i) f.e.frame(1.0f / 60);
        EXPECT_EQ(n, 10);
    }
}

}  // namespace

// A pause holds game time, physics steps and timers, and hides the devices from the game but
// not from raw readers, until every holder has let go; the time scale is left as it was, and a
// new scene starts unpaused at scale 1.
TEST(Time, PauseHoldsTimeAndInputUntilEveryHolderLetsGo) {
    Fixture f;
    int fired = 0;
    f.scene->invoke(f.st, 0.1f, [&] { ++fired; });
    int a = 0, b = 0;
    f.e.time().timeScale = 0.5f;
    f.e.pause(&a);
    f.e.pause(&a);  // once per holder
    f.e.pause(&b);
    f.e.input().keyEvent(Key::Left, true);
    for (int i = 0; i < 60; ++i) f.e.frame(1.0f / 60);
    EXPECT_EQ(f.st->steps, 0);
    EXPECT_EQ(f.e.time().time, 0.0);
    EXPECT_EQ(f.e.time().deltaTime, 0.0f);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(f.st->frames, 60);
    EXPECT_FALSE(f.e.input().getKey(Key::Left));
    EXPECT_EQ(f.e.input().getAxis("Horizontal"), 0.0f);
    EXPECT_TRUE(f.e.input().rawKey(Key::Left));
    f.e.resume(&a);
    EXPECT_TRUE(f.e.paused()) << "one holder is left";
    f.e.frame(1.0f / 60);
    EXPECT_EQ(f.st->steps, 0);
    f.e.resume(&b);
    EXPECT_FALSE(f.e.paused());
    EXPECT_TRUE(f.e.input().getKey(Key::Left));
    EXPECT_LT(f.e.input().getAxis("Horizontal"), 0.0f);
    EXPECT_EQ(f.e.time().timeScale, 0.5f);
    for (int i = 0; i < 30; ++i) f.e.frame(1.0f / 60);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(f.st->steps, 12);  // 0.25 s of game time at scale 0.5

    f.e.pause(&a);
    f.e.setScene(std::make_unique<Scene>(f.e, "Next"));
    EXPECT_FALSE(f.e.paused());
    EXPECT_FALSE(f.e.input().held());
    EXPECT_EQ(f.e.time().timeScale, 1.0f);
}

// A pause asked for before this frame's steps (a press, a start pass) holds them already.
struct PauseOnStart : Component {
    BV_COMPONENT(PauseOnStart)
    static void describe(TypeBuilder<PauseOnStart>&) {}
    void onStart() override { engine().pause(this); }
};

TEST(Time, APauseAskedForBeforeThisFramesStepsHoldsThem) {
    Fixture f;
    f.e.frame(0.02f);
    ASSERT_EQ(f.st->steps, 1);
    f.scene->createObject("Pauser")->addComponent<PauseOnStart>();
    f.e.frame(0.1f);
    EXPECT_EQ(f.st->steps, 1);
    EXPECT_EQ(f.e.time().time, 0.02f);
}
