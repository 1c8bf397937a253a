// The kart's presentation on the real template: engine sound from speed, wheel spin and
// steering, the boost rainbow, and the driver's animation parameters and death clip.
#include <cmath>

#include "audio_test_world.h"
#include "kart/kart_animation.h"
#include "kart/kart_player_animator.h"
#include "platform/render/effects.h"

using namespace audiotest;
using bv::Quat;
using bv::kart::ArcadeEngineAudio;
using bv::kart::ArcadeKart;
using bv::kart::KartAnimation;
using bv::kart::KartPlayerAnimator;

namespace {

// Degrees of the rotation that takes `a` to `b`.
float turnBetween(Quat a, Quat b) {
    Quat d = a.inverse() * b;
    return 2.0f * std::acos(std::min(1.0f, std::fabs(d.w))) * 57.29578f;
}

json oneKart(const std::string& name = "Kart", json overrides = json::array()) {
    return json::array({floorBox(), kartAt({0, 0, 0}, 0, name, overrides)});
}

TEST(ArcadeEngineAudio, VolumesAndPitchFollowTheSpeed) {
    struct Case {
        float speed;
        float idle, running, pitch;
    } cases[] = {
        // At game time 1 s the pitch wobble adds sin(1) x 0.1 = 0.0841471 to the speed.
        {0, 0.6f, 0.1f, 0.358903f},      {0.1f, 0.36f, 0.208f, 0.428903f}, {0.25f, 0, 0.37f, 0.533903f},
        {0.5f, 0, 0.64f, 0.708903f},     {1 / 1.2f, 0, 1, 0.942236f},     {1, 0, 1, 1},
        {1.5f, 0, 1, 1},                 {-0.5f, 0.6f, 0.1f, 0.3f},
    };
    AudioWorld w(oneKart());
    ArcadeKart& k = *w.object("Kart")->getComponent<ArcadeKart>();
    auto* engine = w.object("Kart")->getComponentInChildren<ArcadeEngineAudio>();
    ASSERT_NE(engine, nullptr);
    w.step();
    EXPECT_EQ(engine->arcadeKart, &k);
    // Frozen world: the kart keeps the input set here, and game time stays at 1 s.
    w.e.time().timeScale = 0;
    w.e.time().time = 1.0;
    k.canMove = false;  // LocalSpeed reports Input.y then
    for (const Case& c : cases) {
        k.Input.y = c.speed;
        w.step();
        EXPECT_NEAR(engine->IdleSound->volume, c.idle, 1e-5f) << c.speed;
        EXPECT_NEAR(engine->RunningSound->volume, c.running, 1e-5f) << c.speed;
        EXPECT_NEAR(engine->RunningSound->pitch, c.pitch, 1e-5f) << c.speed;
        EXPECT_EQ(engine->ReverseSound->volume, 0.0f);
        EXPECT_EQ(engine->StartSound->volume, 1.0f);
        EXPECT_EQ(engine->ReverseSound->pitch, 0.6f);
        // The device side holds the same values.
        const auto* running = w.audio().settings(engine->RunningSound->sourceId());
        ASSERT_NE(running, nullptr);
        EXPECT_NEAR(running->volume, c.running, 1e-5f);
        EXPECT_NEAR(running->pitch, c.pitch, 1e-5f);
        EXPECT_TRUE(w.audio().isPlaying(engine->IdleSound->sourceId()));
    }
    // The maximum volume and pitch of the running sound cap it.
    engine->RunningSoundMaxVolume = 0.8f;
    engine->RunningSoundMaxPitch = 1.5f;
    k.Input.y = 1;
    w.step();
    EXPECT_NEAR(engine->RunningSound->volume, 0.8f, 1e-6f);
    EXPECT_NEAR(engine->RunningSound->pitch, 1.5f, 1e-6f);
}

TEST(ArcadeEngineAudio, WithoutAKartTheSpeedIsZero) {
    AudioWorld w(json::array({{{"name", "Loose"},
                               {"components", {{{"type", "ArcadeEngineAudio"}, {"IdleSound", "Idle"}, {"RunningSound", "Run"}}}},
                               {"children",
                                {{{"name", "Idle"}, {"components", {{{"type", "AudioSource"}, {"clip", "engine_idle"}}}}},
                                 {{"name", "Run"}, {"components", {{{"type", "AudioSource"}, {"clip", "engine_run"}}}}}}}}}));
    w.step();
    auto* engine = w.object("Loose")->getComponent<ArcadeEngineAudio>();
    EXPECT_EQ(engine->arcadeKart, nullptr);
    EXPECT_NEAR(engine->IdleSound->volume, 0.6f, 1e-6f);
    EXPECT_NEAR(engine->RunningSound->volume, 0.1f, 1e-6f);
}

struct WheelRig {
    AudioWorld w;
    ArcadeKart& kart;
    KartAnimation& anim;
    explicit WheelRig(json rootComponents, json add = json::array())
        : w(oneKart("Kart", json::array({rootOverride(rootComponents, add)}))),
          kart(*w.object("Kart")->getComponent<ArcadeKart>()),
          anim(*w.object("Kart")->getComponent<KartAnimation>()) {}
};

TEST(KartAnimation, AKartThatCannotMoveSpinsItsWheelsAtItsAccelerationInput) {
    WheelRig r(json{{"KartAnimation", {{"frontWheelRadius", 0.5}, {"rearWheelRadius", 0.25}}}});
    r.w.step();
    r.kart.canMove = false;  // no input source: Input is (0, 1), the full acceleration input
    const Quat rear0 = r.anim.rearLeftWheel.wheelTransform->localRotation();
    const Quat front0 = r.anim.frontRightWheel.m_SteerlessLocalRotation;
    r.w.step();
    EXPECT_EQ(r.kart.LocalSpeed(), 1.0f);
    // 1 x 10 x 0.02 s / radius, in degrees.
    EXPECT_NEAR(turnBetween(front0, r.anim.frontRightWheel.m_SteerlessLocalRotation), 22.918312f, 1e-3f);
    EXPECT_NEAR(turnBetween(rear0, r.anim.rearLeftWheel.wheelTransform->localRotation()), 45.836624f, 1e-3f);
    // About the wheel's own x axis.
    Quat d = rear0.inverse() * r.anim.rearLeftWheel.wheelTransform->localRotation();
    EXPECT_NEAR(std::fabs(d.x), std::sqrt(1 - d.w * d.w), 1e-4f);
    // Not steered: the front wheel carries only the spin.
    EXPECT_NEAR(turnBetween(r.anim.frontRightWheel.m_SteerlessLocalRotation,
                             r.anim.frontRightWheel.wheelTransform->localRotation()),
                0.0f, 1e-2f);
}

TEST(KartAnimation, SteeringReachesFullLockAfterATenthOfASecond) {
    WheelRig r(json::object(), json::array({{{"type", "ScriptedInput"}, {"value", {1, 0}}}}));
    r.w.step();
    r.kart.canMove = false;  // LocalSpeed is Input.y = 0: no spin to muddle the steering angle
    auto* input = r.w.object("Kart")->getComponent<ScriptedInput>();
    input->value = {0, 0};
    r.w.step();
    ASSERT_EQ(r.anim.m_SmoothedSteeringInput, 0.0f);
    input->value = {1, 0};
    const float expected[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f};
    for (float want : expected) {
        const Quat rear = r.anim.rearLeftWheel.wheelTransform->localRotation();
        r.w.step();
        // Standing still and never steered: the rear wheels keep their pose.
        EXPECT_NEAR(turnBetween(rear, r.anim.rearLeftWheel.wheelTransform->localRotation()), 0, 1e-2f);
        EXPECT_NEAR(r.anim.m_SmoothedSteeringInput, want, 1e-5f);
        for (auto* wheel : {&r.anim.frontLeftWheel, &r.anim.frontRightWheel})
            EXPECT_NEAR(turnBetween(wheel->m_SteerlessLocalRotation, wheel->wheelTransform->localRotation()),
                        want * r.anim.maxSteeringAngle, 2e-2f);
    }
}

TEST(KartAnimation, TheRainbowShowsExactlyWhileABoostRuns) {
    WheelRig r(json::object());
    auto rainbowsOn = [&] {
        int on = 0;
        for (auto* wheel : {&r.anim.frontLeftWheel, &r.anim.frontRightWheel, &r.anim.rearLeftWheel, &r.anim.rearRightWheel}) {
            EXPECT_NE(wheel->rainBow, nullptr);
            on += wheel->rainBow->activeSelf();
        }
        return on;
    };
    r.w.step();
    EXPECT_EQ(rainbowsOn(), 0);
    bv::kart::StatPowerup boost;
    boost.MaxTime = 0.5f;
    r.kart.AddPowerup(&boost);
    r.w.step();
    EXPECT_EQ(rainbowsOn(), 4);
    EXPECT_TRUE(r.anim.rearRightWheel.rainBow->getComponent<bv::ParticleEffect>()->isPlaying());
    for (int i = 0; i < 30 && !r.kart.activePowerupList.empty(); ++i) r.w.step();
    EXPECT_TRUE(r.kart.activePowerupList.empty());
    EXPECT_EQ(rainbowsOn(), 0);
}

TEST(KartPlayerAnimator, DriverParametersFollowTheKart) {
    AudioWorld w(oneKart());
    ArcadeKart& k = *w.object("Kart")->getComponent<ArcadeKart>();
    auto* driver = w.object("Kart")->getComponentInChildren<KartPlayerAnimator>();
    ASSERT_NE(driver, nullptr);
    bv::Animator& anim = *driver->PlayerAnimator;
    w.step();
    w.e.time().timeScale = 0;  // the kart's fields stay as set here; frame time is 0
    struct Case {
        float ground;
        bool grounded;
    } cases[] = {{0, false}, {0.25f, false}, {0.49f, false}, {0.5f, true}, {1, true}};
    for (const Case& c : cases) {
        k.GroundPercent = c.ground;
        w.step();
        EXPECT_EQ(anim.getBool("Grounded"), c.grounded) << c.ground;
    }
    // "Die" follows isDeath every frame; setDie lasts only until then.
    driver->setDie(true);
    EXPECT_TRUE(anim.getBool("Die"));
    w.step();
    EXPECT_FALSE(anim.getBool("Die"));
    k.isDeath = true;
    w.step();
    EXPECT_TRUE(anim.getBool("Die"));
    bv::callOp(*driver, "setDie", 0);
    EXPECT_FALSE(anim.getBool("Die"));

    // Steering is smoothed with 5 x frame time.
    w.e.time().timeScale = 1;
    k.isDeath = false;
    k.Input.x = 1;
    driver->steeringSmoother = 0;
    w.e.time().deltaTime = 0.02f;
    driver->update();
    EXPECT_NEAR(driver->steeringSmoother, 0.1f, 1e-6f);
}

TEST(KartPlayerAnimator, TheEndOfTheDeathClipSwitchesOffADeadOpponentButNotThePlayer) {
    json objs = json::array({floorBox(), kartAt({0, 0, 0}, 0, "Opponent"), kartAt({6, 0, 0}, 0, "KartClassic_Player")});
    AudioWorld w(objs);
    w.step();
    for (const char* name : {"Opponent", "KartClassic_Player"}) w.object(name)->getComponent<ArcadeKart>()->Die();
    auto* driver = w.object("Opponent")->getComponentInChildren<bv::Animator>();
    int frames = 0;
    while (w.object("Opponent")->activeSelf() && frames < 200) {
        w.step();
        ++frames;
        if (frames == 10) {
            EXPECT_EQ(driver->currentState(), "Die");
        }
    }
    EXPECT_FALSE(w.object("Opponent")->activeSelf());
    // The clip is 1.2 s long after a 0.1 s cross-fade begins.
    EXPECT_NEAR(frames * kDt, 1.2f, 0.1f);
    EXPECT_TRUE(w.object("KartClassic_Player")->activeSelf());
}

}  // namespace
