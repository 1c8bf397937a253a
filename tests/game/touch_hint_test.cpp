// The finger hint: its sweep, and the time scale it holds while the match waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/app.h"
#include "first_input_gate_stub.h"
#include "input/finger_show.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"

using namespace bv;

namespace {

struct HintRig {
    Engine e;
    FingerShow* hint = nullptr;
    GameObject* object = nullptr;
    bvtest::FirstInputGateStub* gate = nullptr;  // the match rules; none when `withRules` is false
    // Screen 1000 × 600 and a canvas of the same reference size: one reference pixel is one
    // screen pixel.
    explicit HintRig(bool withRules = true) {
        app::registerAllTypes();
        e.device().screenWidth = 1000;
        e.device().screenHeight = 600;
        auto s = std::make_unique<Scene>(e, "HintTest");
        if (withRules) gate = s->createObject("Rules")->addComponent<bvtest::FirstInputGateStub>();
        GameObject* canvasObj = s->createObject("Canvas");
        auto* canvas = canvasObj->addComponent<Canvas>();
        canvas->referenceResolution = {1000, 600};
        object = s->createObject("FingerShow", canvasObj);
        object->addComponent<UIRect>();  // centred: x = 500
        hint = object->addComponent<FingerShow>();
        e.setScene(std::move(s));
    }
    float x() const { return hint->hintX(); }
};

TEST(TouchHint, SweepsBetweenItsBoundsAndHoldsTimeFrozenWhileWaiting) {
    HintRig r;
    r.e.frame(0.02f);  // starts at x = 500, then takes its first step
    EXPECT_FLOAT_EQ(r.hint->rightposition, 700);
    EXPECT_FLOAT_EQ(r.hint->leftposition, 300);
    EXPECT_FLOAT_EQ(std::fabs(r.hint->addNum), 10);
    EXPECT_FLOAT_EQ(r.x(), 510);
    EXPECT_EQ(gameTime().timeScale, 0.0f);

    float lo = r.x(), hi = r.x();
    double frozenAt = gameTime().time;
    for (int i = 1; i < 84; ++i) {
        r.e.frame(0.02f);
        lo = std::min(lo, r.x());
        hi = std::max(hi, r.x());
        ASSERT_EQ(gameTime().timeScale, 0.0f);
        ASSERT_TRUE(r.object->activeSelf());
    }
    EXPECT_FLOAT_EQ(hi, 710);  // passes each bound by one step before it turns
    EXPECT_FLOAT_EQ(lo, 290);
    EXPECT_FLOAT_EQ(r.x(), 500);  // a full cycle is 84 frames
    EXPECT_GT(r.hint->addNum, 0);
    EXPECT_EQ(gameTime().time, frozenAt);  // no game time passed
}

TEST(TouchHint, HidesAndReleasesTimeWhenTheMatchStartsAndComesBackOnANewMatch) {
    HintRig r;
    for (int i = 0; i < 5; ++i) r.e.frame(0.02f);
    EXPECT_EQ(gameTime().timeScale, 0.0f);
    float stoppedAt = r.x();

    r.gate->waiting = false;
    r.e.frame(0.02f);
    EXPECT_FALSE(r.object->activeSelf());
    EXPECT_EQ(gameTime().timeScale, 1.0f);
    EXPECT_FLOAT_EQ(r.x(), stoppedAt);
    double t = gameTime().time;
    r.e.frame(0.02f);
    EXPECT_GT(gameTime().time, t);  // time runs again

    // The match set-up shows the hint again; it continues from where it stopped.
    r.gate->waiting = true;
    r.object->setActive(true);
    r.e.frame(0.02f);
    EXPECT_EQ(gameTime().timeScale, 0.0f);
    EXPECT_FLOAT_EQ(r.x(), stoppedAt + 10);
}

TEST(TouchHint, AMatchThatNoLongerWaitsReleasesTime) {
    HintRig r;
    r.gate->waiting = false;
    gameTime().timeScale = 0;
    r.e.frame(0.02f);
    EXPECT_FALSE(r.object->activeSelf());
    EXPECT_EQ(gameTime().timeScale, 1.0f);
}

TEST(TouchHint, TrainingSceneOrNoStateManagerLeavesEverythingAlone) {
    for (bool training : {true, false}) {
        SCOPED_TRACE(training ? "training" : "no manager");
        HintRig r(training);
        if (training) {
            r.gate->holds = false;
            r.gate->waiting = false;
        }
        gameTime().timeScale = 0.5f;
        for (int i = 0; i < 10; ++i) r.e.frame(0.02f);
        EXPECT_FLOAT_EQ(r.x(), 500);
        EXPECT_TRUE(r.object->activeSelf());
        EXPECT_EQ(gameTime().timeScale, 0.5f);
    }
}

}  // namespace
