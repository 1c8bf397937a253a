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
