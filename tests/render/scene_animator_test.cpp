/*
 * Drives an Animator through a small kart scene and checks which state it is in, how far its clip
 * has run and how it poses the driver. A test builds a Rig, sets parameters by name or hash,
 * advances time with step() or a whole engine frame, then reads back the state name, the
 * normalized time or the driver's local transform. Parameters take effect on the next step, while
 * play() switches at once. Tests that swap in other states or transitions call reload() before
 * they step. Clip-end callbacks are observed through counters on the Probe beside the Animator.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/alloc_count.h"
#include "render/scene_support.h"

using namespace bv;
using scene_test::Probe;
using scene_test::set;

namespace {

// A kart-like rig: "Kart" holds the Animator and a Probe, "Kart/Driver" is posed.
struct Rig {
    // Takes ownership of the scene in the constructor, so the raw pointers below are borrowed and
    // last as long as the engine keeps that scene.
    Engine engine;
    Scene* scene = nullptr;
    GameObject* kart = nullptr;
    GameObject* driver = nullptr;
    Animator* anim = nullptr;
    Probe* probe = nullptr;

    // Configures the components fully before the scene goes to the engine, so a test can check the
    // starting state straight after construction, without a step.
    Rig() {
        auto s = scene_test::newScene(engine);
        kart = s->createObject("Kart");
        driver = s->createObject("Driver", kart);
        // The rest pose. Position motions are offsets from it: a motion height of 1 puts the
        // driver at y = 1.5.
        driver->setLocalPosition({0, 0.5f, 0});
        probe = kart->addComponent<Probe>();
        anim = kart->addComponent<Animator>();
        set(*anim, "parameters", nlohmann::json::parse(R"([
            {"name": "Steering", "type": "float"},
            {"name": "Grounded", "type": "bool", "defaultValue": 1},
            {"name": "Die", "type": "bool"},
            {"name": "Hop", "type": "trigger"},
            {"name": "Gear", "type": "int"}])"));
        set(*anim, "states", nlohmann::json::parse(R"([
            {"name": "Drive", "length": 1, "loop": true, "motions": [
                {"target": "Driver", "fromRotation": [0, 0, 20], "toRotation": [0, 0, -20],
                 "parameter": "Steering", "parameterMin": -1, "parameterMax": 1}]},
            {"name": "Air", "length": 0.5, "loop": true, "motions": [
                {"target": "Driver", "fromPosition": [0, 0, 0], "toPosition": [0, 0.2, 0], "curve": "sine"}]},
            {"name": "Bounce", "length": 0.25, "loop": false, "motions": [
                {"target": "Driver", "fromScale": [1, 1, 1], "toScale": [1.2, 0.8, 1.2], "curve": "pingpong"}]},
            {"name": "Die", "length": 1.2, "loop": false,
             "motions": [{"target": "Driver", "fromRotation": [0, 0, 0], "toRotation": [720, 0, 0], "curve": "easeout"}],
             "onClipEnd": [{"target": ".", "component": "Probe", "op": "DieEnd"}]}])"));
        set(*anim, "transitions", nlohmann::json::parse(R"([
            {"from": "any", "to": "Die", "conditions": [{"parameter": "Die", "mode": "true"}], "duration": 0},
            {"from": "Die", "to": "Drive", "conditions": [{"parameter": "Die", "mode": "false"}], "duration": 0},
            {"from": "Drive", "to": "Air", "conditions": [{"parameter": "Grounded", "mode": "false"}], "duration": 0},
            {"from": "Air", "to": "Bounce", "conditions": [{"parameter": "Grounded", "mode": "true"}], "duration": 0},
            {"from": "Drive", "to": "Bounce", "conditions": [{"parameter": "Hop", "mode": "trigger"}], "duration": 0},
            {"from": "Bounce", "to": "Drive", "duration": 0},
            {"from": "Drive", "to": "Air", "conditions": [{"parameter": "Gear", "mode": "greater", "threshold": 4}]}])"));
        // Keep the pointer first, because the move below empties s.
        scene = s.get();
        engine.setScene(std::move(s));
    }
    float lean() const {
        // Signed roll of the driver about its forward axis, degrees.
        Vec3 up = driver->localRotation() * Vec3::up();
        // A positive roll about z carries up towards -x, hence the minus sign. At 20 degrees up
        // becomes (-sin 20, cos 20, 0), and atan2(sin 20, cos 20) gives +20 again.
        return std::atan2(-up.x, up.y) * kRad2Deg;
    }
};

}  // namespace

TEST(SceneAnimator, StartsInTheDefaultStateWithDefaults) {
    Rig r;
    // Drive is the first state in the list, and nothing else in the data marks a default.
    EXPECT_EQ(r.anim->currentState(), "Drive");
    EXPECT_TRUE(r.anim->getBool("Grounded"));
    EXPECT_FALSE(r.anim->getBool("Die"));
    // An unknown name reads as zero instead of failing, so hasParameter is the way to tell a
    // missing parameter from one that holds 0.
    EXPECT_EQ(r.anim->getFloat("Nothing"), 0.0f);
    EXPECT_FALSE(r.anim->hasParameter("Nothing"));
    r.anim->setFloat("Nothing", 3);  // ignored
    r.anim->setBool("Steering", true);  // wrong kind: ignored
    EXPECT_EQ(r.anim->getFloat("Steering"), 0.0f);
}

TEST(SceneAnimator, SteeringParameterLeansTheDriverByNameOrHash) {
    Rig r;
    // Steering -1..1 maps linearly onto 20..-20 degrees. For 0.5 the fraction is (0.5 + 1) / 2 =
    // 0.75, so the lean is 20 - 40 * 0.75 = -10. A value of 3 is held at the upper limit and gives
    // -20.
    struct Case {
        float steering;
        float lean;  // degrees
    } cases[] = {{0, 0}, {1, -20}, {-1, 20}, {0.5f, -10}, {3, -20}};
    int hash = Animator::stringToHash("Steering");
    for (const Case& c : cases) {
        for (bool byHash : {false, true}) {
            if (byHash)
                r.anim->setFloat(hash, c.steering);
            else
                r.anim->setFloat("Steering", c.steering);
            // Setting the parameter does not move the driver by itself; the pose is written by the
            // step.
            r.anim->step(0.02f);
            EXPECT_NEAR(r.lean(), c.lean, 0.05f) << "steering " << c.steering << (byHash ? " by hash" : " by name");
        }
    }
    // The second string is built at run time, so equal hashes show that the characters count and
    // not the address of a literal.
    EXPECT_EQ(Animator::stringToHash("Steering"), Animator::stringToHash(std::string("Steer") + "ing"));
    EXPECT_NE(Animator::stringToHash("Steering"), Animator::stringToHash("Grounded"));
}

TEST(SceneAnimator, TransitionsFollowParameters) {
    Rig r;
    // The rows run in order, each from the state the row before it left. Bounce has an
    // unconditional way out that waits for its 0.25 s clip: after 0.2 s and another 0.1 s it is
    // still in Bounce, and the following step leaves for Drive. In the "Die" row Grounded is true
    // as well, so Air to Bounce also qualifies, yet the "any" transition, listed first, wins.
    struct Step {
        const char* param;
        float value;  // bools: 0/1; "Hop" sets the trigger
        float dt;
        const char* state;
    } steps[] = {
        {"Grounded", 0, 0.02f, "Air"},    {"Grounded", 0, 0.3f, "Air"},     {"Grounded", 1, 0.02f, "Bounce"},
        {nullptr, 0, 0.2f, "Bounce"},     {nullptr, 0, 0.1f, "Bounce"},     {nullptr, 0, 0.02f, "Drive"},
        {"Hop", 1, 0.02f, "Bounce"},      {nullptr, 0, 0.3f, "Bounce"},     {nullptr, 0, 0.02f, "Drive"},
        {nullptr, 0, 0.02f, "Drive"},  // the trigger was consumed
        {"Gear", 5, 0.02f, "Air"},       {"Die", 1, 0.02f, "Die"},         {"Grounded", 1, 0.02f, "Die"},
        {"Die", 0, 0.02f, "Drive"},
    };
    int i = 0;
    for (const Step& s : steps) {
        if (s.param) {
            std::string p = s.param;
            if (p == "Hop")
                r.anim->setTrigger(p);
            else if (p == "Gear")
                r.anim->setInteger(p, int(s.value));
            else
                r.anim->setBool(p, s.value != 0);
        }
        r.anim->step(s.dt);
        EXPECT_EQ(r.anim->currentState(), s.state) << "step " << i;
        // An integer keeps its value, unlike a trigger. Left at 5, Gear would still satisfy Drive
        // to Air when the last row returns to Drive.
        if (std::string(s.state) == "Air") r.anim->setInteger("Gear", 0);
        ++i;
    }
}

TEST(SceneAnimator, ClipEndCallsTheBoundOperationOnce) {
    Rig r;
    r.anim->setBool("Die", true);
    // A step of zero still evaluates transitions, so Die is entered with its clip at time 0 and
    // the times below can be counted exactly.
    r.anim->step(0.0f);
    ASSERT_EQ(r.anim->currentState(), "Die");
    // 0.6 s of a 1.2 s clip is half way, before the end callback is due.
    r.anim->step(0.6f);
    EXPECT_NEAR(r.anim->normalizedTime(), 0.5f, 1e-5f);
    EXPECT_EQ(r.probe->dieEnds, 0);
    // The total is now 1.21 s, just past the end: the callback fires and normalized time is held
    // at 1.
    r.anim->step(0.61f);
    EXPECT_EQ(r.probe->dieEnds, 1);
    EXPECT_FLOAT_EQ(r.anim->normalizedTime(), 1.0f);
    for (int k = 0; k < 10; ++k) r.anim->step(0.1f);
    EXPECT_EQ(r.probe->dieEnds, 1) << "a clip that does not loop ends once";
    // The tumble ends two full turns over: upright again.
    EXPECT_NEAR((r.driver->localRotation() * Vec3::up()).y, 1.0f, 1e-3f);
}

TEST(SceneAnimator, LoopingClipEndsEveryCycleAndPosesFollowTheCurve) {
    Rig r;
    set(*r.anim, "states", nlohmann::json::parse(R"([
        {"name": "Idle", "length": 1, "loop": true,
         "motions": [{"target": "Driver", "toPosition": [0, 1, 0], "curve": "pingpong"}],
         "onClipEnd": [{"target": ".", "component": "Probe", "op": "Count"}]}])"));
    set(*r.anim, "transitions", nlohmann::json::array());
    // The replaced states and transitions are taken up here, and the animator starts over in the
    // first state of the new list.
    r.anim->reload();
    EXPECT_EQ(r.anim->currentState(), "Idle");
    // Pingpong rises to 1 at mid-cycle and falls back. The steps reach 0.25, 0.5, 0.75, 1.25 and
    // 2.25 s of a one-second loop, so the last two sit a quarter into a new cycle at height 0.5,
    // with one and two ends counted.
    struct Case {
        float dt, height;
        int ends;
    } cases[] = {{0.25f, 0.5f, 0}, {0.25f, 1.0f, 0}, {0.25f, 0.5f, 0}, {0.5f, 0.5f, 1}, {1.0f, 0.5f, 2}};
    for (const Case& c : cases) {
        r.anim->step(c.dt);
        EXPECT_NEAR(r.driver->localPosition().y, 0.5f + c.height, 1e-4f);  // rest height 0.5
        EXPECT_EQ(r.probe->counts, c.ends);
    }
    // For a looping clip normalized time keeps the whole cycles, here 2.25, and does not wrap to
    // 0..1.
    EXPECT_GT(r.anim->normalizedTime(), 2.0f);
}

TEST(SceneAnimator, CrossFadeBlendsThePoses) {
    Rig r;
    set(*r.anim, "transitions", nlohmann::json::parse(R"([
        {"from": "Drive", "to": "Die", "conditions": [{"parameter": "Die", "mode": "true"}], "duration": 0.2}])"));
    r.anim->reload();
    r.anim->setFloat("Steering", 1);
    r.anim->step(0.02f);
    EXPECT_NEAR(r.lean(), -20, 0.05f);
    r.anim->setBool("Die", true);
    r.anim->step(0.0f);  // enters Die; the Drive pose still shows fully
    EXPECT_TRUE(r.anim->inTransition());
    EXPECT_NEAR(r.lean(), -20, 0.05f);
    // Half of the 0.2 s fade has passed; the next 0.11 s brings it to 0.21 s and ends it.
    r.anim->step(0.1f);
    EXPECT_TRUE(r.anim->inTransition());
    r.anim->step(0.11f);
    EXPECT_FALSE(r.anim->inTransition());
}

TEST(SceneAnimator, RunsAfterFrameUpdatesInGameTimeWithoutAllocating) {
    Rig r;
    r.anim->setBool("Die", true);
    r.engine.frame(0.1f);
    EXPECT_EQ(r.anim->currentState(), "Die");
    float t0 = r.anim->normalizedTime();
    // Die does not loop and would advance in the next frame, so an unchanged normalized time shows
    // that frame() passes scaled time to the animator.
    r.engine.time().timeScale = 0;
    r.engine.frame(0.1f);
    EXPECT_FLOAT_EQ(r.anim->normalizedTime(), t0) << "a frozen world holds the clip";
    r.engine.time().timeScale = 1;
    r.anim->setBool("Die", false);
    // Let the return to Drive happen before counting starts.
    for (int k = 0; k < 5; ++k) r.engine.frame(1 / 60.0f);
    std::uint64_t before = bvtest::heapAllocations();
    for (int k = 0; k < 60; ++k) {
        // Sweeps steering from -1 (k % 7 = 0) through 0 (3) to 1 (6).
        r.anim->setFloat("Steering", float(k % 7) / 3.0f - 1);
        // Grounded drops for one step at k = 0, 20 and 40. That sends Drive to Air, then to Bounce
        // and, some 15 steps later, back to Drive, so the measured loop covers state changes as
        // well as posing.
        r.anim->setBool(Animator::stringToHash("Grounded"), k % 20 != 0);
        r.anim->step(1 / 60.0f);
    }
    EXPECT_EQ(bvtest::heapAllocations(), before);
}

TEST(SceneAnimator, PlayJumpsAndTheSceneOperationsWork) {
    Rig r;
    r.anim->play("Bounce");
    EXPECT_EQ(r.anim->currentState(), "Bounce");
    // An unknown state name leaves the current state alone.
    r.anim->play("Nowhere");
    EXPECT_EQ(r.anim->currentState(), "Bounce");
    EXPECT_TRUE(callOp(*r.anim, "Play", std::string("Air")));
    EXPECT_EQ(r.anim->currentState(), "Air");
    EXPECT_TRUE(callOp(*r.anim, "SetTrigger", std::string("Hop")));
    // A pending trigger reads as true. No step runs in between, so no transition can consume it
    // before ResetTrigger does.
    EXPECT_TRUE(r.anim->getBool("Hop"));
    EXPECT_TRUE(callOp(*r.anim, "ResetTrigger", std::string("Hop")));
    EXPECT_FALSE(r.anim->getBool("Hop"));
}
