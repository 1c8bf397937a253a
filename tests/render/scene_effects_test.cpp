// Particle effects and timelines, headless.
#include <gtest/gtest.h>

#include "support/alloc_count.h"
#include "render/scene_support.h"

using namespace bv;
using scene_test::Probe;
using scene_test::set;

namespace {

// Holds an engine and lets a test finish building its scene before start() makes it live. Pointers
// to objects and components stay borrowed from that scene.
struct World {
    Engine engine;
    Scene* scene = nullptr;
    void start(std::unique_ptr<Scene> s) {
        scene = s.get();
        engine.setScene(std::move(s));
    }
    // Runs whole frames until the time is covered. The small margin stops rounding in t from
    // adding an extra frame: 0.5 s at 0.05 gives ten. A time that is no multiple of dt is rounded
    // up, so 0.3 s at 0.25 takes two frames.
    void run(float seconds, float dt = 0.05f) {
        for (float t = 0; t < seconds - 1e-4f; t += dt) engine.frame(dt);
    }
};

// Applies the fields by name, as scene data would, to an effect on an object of its own. Call it
// before the scene starts, so that playOnAwake and the pool size are in place when the effect
// wakes.
ParticleEffect* addEffect(Scene& s, const char* name, const nlohmann::json& fields) {
    GameObject* o = s.createObject(name);
    auto* p = o->addComponent<ParticleEffect>();
    for (auto& [k, v] : fields.items()) set(*p, k.c_str(), v);
    return p;
}

}  // namespace

TEST(SceneParticles, PlayStopAndIsPlayingHeadless) {
    World w;
    auto s = scene_test::newScene(w.engine);
    auto* fx = addEffect(*s, "Sparks",
                         {{"playOnAwake", false}, {"duration", 1.0}, {"emitRate", 20.0}, {"burst", 5}, {"lifetime", 0.5}});
    w.start(std::move(s));
    EXPECT_FALSE(fx->isPlaying());
    EXPECT_EQ(fx->aliveCount(), 0);
    fx->play();
    EXPECT_TRUE(fx->isPlaying());
    EXPECT_EQ(fx->aliveCount(), 5) << "the burst comes at once";
    // At 20 per second, half a second emits about ten more on top of the burst.
    w.run(0.5f);
    EXPECT_TRUE(fx->isEmitting());
    EXPECT_GT(fx->aliveCount(), 5);
    // 1.1 s in total, past the duration of 1 s. Emission has ended, but particles born near the
    // end are still alive, which is why isEmitting and isPlaying differ here.
    w.run(0.6f);  // the cycle is over
    EXPECT_FALSE(fx->isEmitting());
    EXPECT_TRUE(fx->isPlaying()) << "the last particles still fly";
    w.run(0.7f);  // longer than any particle lives (0.5 s x 1.2)
    EXPECT_FALSE(fx->isPlaying());
    EXPECT_EQ(fx->aliveCount(), 0);

    fx->Play();
    w.run(0.2f);
    // Stop ends emission and leaves living particles to run out their time.
    fx->Stop();
    EXPECT_FALSE(fx->isEmitting());
    EXPECT_TRUE(fx->isPlaying());
    int n = fx->aliveCount();
    w.run(0.2f);
    EXPECT_LE(fx->aliveCount(), n) << "no new particles once stopped";
    // Clear removes the living particles too, so isPlaying turns false without another frame.
    EXPECT_TRUE(callOp(*fx, "Clear"));
    EXPECT_FALSE(fx->isPlaying());
}

TEST(SceneParticles, PoolIsFixedAndFramesDoNotAllocate) {
    World w;
    auto s = scene_test::newScene(w.engine);
    auto* fx = addEffect(*s, "Confetti",
                         {{"looping", true}, {"emitRate", 500.0}, {"burst", 100}, {"maxParticles", 32},
                          {"gravity", 9.81}, {"drag", 0.5}, {"colors", {"#ff4f6d", "#ffd23f", "#3bceac"}}});
    w.start(std::move(s));  // plays on awake
    // The burst asks for 100 but the pool holds 32, and what does not fit is dropped.
    EXPECT_EQ(fx->aliveCount(), 32);
    // Run for a while before counting, so that first-time allocations are left out. At 500 per
    // second emission keeps pressing against the full pool during the measured frames.
    w.run(0.5f);
    std::uint64_t before = bvtest::heapAllocations();
    w.run(2.0f, 1 / 60.0f);
    EXPECT_EQ(bvtest::heapAllocations(), before);
    EXPECT_LE(fx->aliveCount(), 32);
    EXPECT_TRUE(fx->isPlaying());
}

TEST(SceneParticles, ColoursTakeTurnsOrRunOverLife) {
    World w;
    auto s = scene_test::newScene(w.engine);
    nlohmann::json rainbow = {"#ff0000", "#00ff00", "#0000ff"};
    auto* confetti = addEffect(*s, "Confetti", {{"playOnAwake", false}, {"burst", 6}, {"colors", rainbow}, {"fadeOut", false}});
    auto* trail = addEffect(*s, "Trail", {{"playOnAwake", false}, {"burst", 1}, {"colors", rainbow},
                                          {"colorOverLife", true}, {"fadeOut", false}});
    w.start(std::move(s));
    confetti->play();
    // Without colorOverLife, particles take the list's colours in turn: six particles over three
    // colours make two of each.
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < confetti->aliveCount(); ++i) {
        Color c = confetti->particleColor(confetti->particles()[std::size_t(i)]);
        // Sorts by the first channel above one half: red to 0, green to 1, anything else to 2.
        seen[c.r > 0.5f ? 0 : c.g > 0.5f ? 1 : 2]++;
    }
    EXPECT_EQ(seen[0], 2);
    EXPECT_EQ(seen[1], 2);
    EXPECT_EQ(seen[2], 2);

    trail->play();
    // A copy, so its age can be set freely below without touching the effect's pool.
    ParticleEffect::Particle p = trail->particles()[0];
    // Three colours span the life in two equal stretches. An age of 0.25 is half way from red to
    // green, giving (0.5, 0.5, 0); 0.5 is pure green and 1 is the last colour.
    struct Case {
        float ageFraction;
        Color want;
    } cases[] = {{0, {1, 0, 0, 1}}, {0.25f, {0.5f, 0.5f, 0, 1}}, {0.5f, {0, 1, 0, 1}}, {1, {0, 0, 1, 1}}};
    for (const Case& c : cases) {
        p.age = p.life * c.ageFraction;
        Color got = trail->particleColor(p);
        EXPECT_NEAR(got.r, c.want.r, 1e-4f);
        EXPECT_NEAR(got.g, c.want.g, 1e-4f);
        EXPECT_NEAR(got.b, c.want.b, 1e-4f);
    }
}

TEST(SceneParticles, ParticlesRiseAlongUpAndFall) {
    World w;
    auto s = scene_test::newScene(w.engine);
    // With no steady emission, the burst of 50 is the whole population, and the long lifetime
    // keeps it alive through both checks.
    auto* fx = addEffect(*s, "Fountain", {{"playOnAwake", false}, {"burst", 50}, {"emitRate", 0.0}, {"speed", 4.0},
                                          {"spread", 10.0}, {"gravity", 20.0}, {"lifetime", 5.0}});
    fx->gameObject().setLocalPosition({3, 1, 0});
    w.start(std::move(s));
    fx->play();
    w.run(0.1f);
    float meanY = 0;
    for (int i = 0; i < fx->aliveCount(); ++i) meanY += fx->particleWorldPosition(fx->particles()[std::size_t(i)]).y;
    meanY /= float(fx->aliveCount());
    // The effect sits at y = 1. Straight up at speed 4 against gravity 20, 0.1 s gives 0.4 - 0.1 =
    // 0.3, so about 1.3. The mean is used because directions are spread.
    EXPECT_GT(meanY, 1.2f);
    // At 1.1 s the same sum is 4.4 - 12.1, far below the start, so here each particle is checked
    // and not just the mean.
    w.run(1.0f);
    for (int i = 0; i < fx->aliveCount(); ++i)
        EXPECT_LT(fx->particleWorldPosition(fx->particles()[std::size_t(i)]).y, 1.0f) << "gravity wins";
}

TEST(SceneParticles, PlaysWhenSwitchedOnAndClearsWhenOff) {
    World w;
    auto s = scene_test::newScene(w.engine);
    auto* fx = addEffect(*s, "Rainbow", {{"looping", true}, {"emitRate", 30.0}});
    // Switched off before the start, so waking the scene must not start the effect, although
    // playOnAwake is left at its default.
    fx->gameObject().setActive(false);
    w.start(std::move(s));
    EXPECT_FALSE(fx->isPlaying());
    fx->gameObject().setActive(true);
    // No frame has run since the switch: activation itself starts the effect, and deactivation
    // below clears it just as directly.
    EXPECT_TRUE(fx->isPlaying());
    w.run(0.3f);
    EXPECT_GT(fx->aliveCount(), 0);
    fx->gameObject().setActive(false);
    EXPECT_FALSE(fx->isPlaying());
    EXPECT_EQ(fx->aliveCount(), 0);
}

TEST(SceneParticles, AnEffectOffAtLoadAllocatesNothingWhenFirstSwitchedOnAndKeepsItsPoolSize) {
    // Its pool is made with the component; switching it on only trims it to maxParticles.
    for (int maxParticles : {1, 24, 200, 256}) {
        // Adds the pool size to the message of any failure inside the loop.
        SCOPED_TRACE(maxParticles);
        World w;
        auto s = scene_test::newScene(w.engine);
        auto* fx = addEffect(*s, "Rainbow", {{"burst", 1000}, {"emitRate", 0.0}, {"maxParticles", maxParticles}});
        fx->gameObject().setActive(false);
        w.start(std::move(s));
        w.run(0.1f);
        {
            // Counts from here to the end of the block: the first activation, its burst and two
            // frames.
            bvtest::AllocationCounter count;
            fx->gameObject().setActive(true);
            w.run(0.1f);
            EXPECT_EQ(count.count(), 0);
        }
        // The pool itself must have the requested size; counting living particles alone would not
        // show that.
        EXPECT_EQ(fx->particles().size(), std::size_t(maxParticles));
        EXPECT_EQ(fx->aliveCount(), maxParticles) << "the burst fills the pool, no more";
    }
}

TEST(SceneParticles, AnEffectPlayedBeforeItsObjectIsOnHoldsMaxParticles) {
    World w;
    auto s = scene_test::newScene(w.engine);
    auto* fx = addEffect(*s, "Confetti", {{"playOnAwake", false}, {"burst", 1000}, {"maxParticles", 40}});
    fx->gameObject().setActive(false);
    w.start(std::move(s));
    // Here play() comes before any activation, so the limit has to be applied on this path too: a
    // burst of 1000 yields 40.
    fx->play();
    EXPECT_EQ(fx->aliveCount(), 40);
}

// Timelines ------------------------------------------------------------------------------------

namespace {

// A four-second countdown. The root carries the Probe and the timeline, and its children Number
// and Banner are the cue targets. A target of "." is the root itself, which is how the callbacks
// reach the Probe.
struct Countdown {
    World w;
    GameObject* label = nullptr;
    GameObject* banner = nullptr;
    TimelinePlayer* timeline = nullptr;
    Probe* probe = nullptr;

    explicit Countdown(bool playOnAwake = false, bool loop = false) {
        auto s = scene_test::newScene(w.engine);
        GameObject* root = s->createObject("Countdown");
        probe = root->addComponent<Probe>();
        label = s->createObject("Number", root);
        label->addComponent<Text>();
        banner = s->createObject("Banner", root);
        timeline = root->addComponent<TimelinePlayer>();
        set(*timeline, "duration", 4.0);
        set(*timeline, "playOnAwake", playOnAwake);
        set(*timeline, "loop", loop);
        set(*timeline, "cues", nlohmann::json::parse(R"([
            {"start": 0, "end": 1, "target": "Number", "text": "3"},
            {"start": 1, "end": 2, "target": "Number", "text": "2"},
            {"start": 2, "end": 3, "target": "Number", "text": "1"},
            {"start": 3, "end": 3.5, "target": "Number", "text": "GO!"},
            {"start": 3, "end": 3, "onEnter": [{"target": ".", "component": "Probe", "op": "Go"}]},
            {"start": 0.5, "end": 3.5, "target": "Banner"}])"));
        set(*timeline, "onFinished", nlohmann::json::parse(R"([{"target": ".", "component": "Probe", "op": "Count"}])"));
        // Starts the scene once the cues are set, because with playOnAwake the first cue must show
        // straight away.
        w.start(std::move(s));
    }
    std::string text() const { return label->getComponent<Text>()->text; }
};

}  // namespace

TEST(SceneTimeline, CountdownCuesSwitchAndLabel) {
    Countdown c;
    EXPECT_FALSE(c.timeline->playing);
    c.timeline->play();
    // Number stays on across touching cues and goes off at 3.5, though its text remains "GO!". The
    // cue from 3 to 3 has no length, yet its onEnter fires once as the playhead passes.
    struct Step {
        float until;  // playhead after running, seconds
        const char* text;
        bool number, banner;
        int goes;
    } steps[] = {{0.25f, "3", true, false, 0}, {0.75f, "3", true, true, 0}, {1.25f, "2", true, true, 0},
                 {2.5f, "1", true, true, 0},   {3.25f, "GO!", true, true, 1}, {3.75f, "GO!", false, false, 1}};
    float t = 0;
    for (const Step& s : steps) {
        // Run just the difference to the previous row; quarter-second frames land exactly on these
        // times.
        c.w.run(s.until - t, 0.25f);
        t = s.until;
        EXPECT_NEAR(c.timeline->time, s.until, 1e-4f);
        EXPECT_EQ(c.text(), s.text) << "at " << s.until;
        EXPECT_EQ(c.label->activeSelf(), s.number) << "at " << s.until;
        EXPECT_EQ(c.banner->activeSelf(), s.banner) << "at " << s.until;
        EXPECT_EQ(c.probe->goes, s.goes) << "at " << s.until;
    }
    EXPECT_EQ(c.probe->counts, 0);
    // 3.75 + 0.5 would be 4.25, but the playhead stops at the duration of 4 and onFinished fires.
    c.w.run(0.5f, 0.25f);
    EXPECT_FALSE(c.timeline->playing);
    EXPECT_FLOAT_EQ(c.timeline->time, 4.0f);
    EXPECT_EQ(c.probe->counts, 1) << "onFinished once";
    c.w.run(1.0f, 0.25f);
    EXPECT_EQ(c.probe->counts, 1);
}

TEST(SceneTimeline, PlayRestartsAndStopResets) {
    Countdown c;
    c.timeline->play();
    c.w.run(2.5f, 0.25f);
    EXPECT_EQ(c.text(), "1");
    // Restarting applies the cues for time 0 at once, with no frame needed. The banner's cue
    // begins at 0.5, so it goes off again.
    c.timeline->play();  // from the start again
    EXPECT_FLOAT_EQ(c.timeline->time, 0.0f);
    EXPECT_EQ(c.text(), "3");
    EXPECT_FALSE(c.banner->activeSelf());
    c.w.run(1.0f, 0.25f);
    // Stop rewinds and also hides the cue targets, even Number, whose first cue covers time 0.
    c.timeline->stop();
    EXPECT_FALSE(c.timeline->playing);
    EXPECT_FLOAT_EQ(c.timeline->time, 0.0f);
    EXPECT_FALSE(c.label->activeSelf());
    EXPECT_FALSE(c.banner->activeSelf());
    c.w.run(1.0f, 0.25f);
    EXPECT_FLOAT_EQ(c.timeline->time, 0.0f) << "a stopped timeline stays put";
    c.timeline->pause();
    EXPECT_TRUE(callOp(*c.timeline, "Play"));
    c.w.run(0.5f, 0.25f);
    c.timeline->pause();
    c.w.run(1.0f, 0.25f);
    EXPECT_NEAR(c.timeline->time, 0.5f, 1e-4f);
    // Resume goes on from the held 0.5, unlike play, so 0.75 s more makes 1.25.
    c.timeline->resume();
    c.w.run(0.75f, 0.25f);
    EXPECT_NEAR(c.timeline->time, 1.25f, 1e-4f);
    EXPECT_EQ(c.text(), "2");
    // Jumping past 3 updates the label but skips onEnter. The earlier runs ended before 3, so the
    // count is still zero.
    c.timeline->setTime(3.1f);
    EXPECT_EQ(c.text(), "GO!");
    EXPECT_EQ(c.probe->goes, 0) << "moving the playhead fires nothing";
}

TEST(SceneTimeline, PlayOnAwakeLoopAndFrozenTime) {
    // Arguments are playOnAwake, then loop.
    Countdown c(true, true);
    EXPECT_TRUE(c.timeline->playing);
    EXPECT_EQ(c.text(), "3");
    c.w.engine.time().timeScale = 0;
    c.w.run(1.0f, 0.25f);
    EXPECT_FLOAT_EQ(c.timeline->time, 0.0f) << "game time is frozen";
    c.timeline->unscaledTime = true;
    c.w.run(1.0f, 0.25f);
    EXPECT_NEAR(c.timeline->time, 1.0f, 1e-4f) << "real time goes on";
    c.w.engine.time().timeScale = 1;
    // The playhead was at 1.0, so 3.5 s more makes 4.5, which wraps to 0.5. That passes the cue at
    // 3 and the end at 4 once each, and onFinished fires on a loop as well.
    c.w.run(3.5f, 0.25f);  // 4.5 s: round once
    EXPECT_TRUE(c.timeline->playing);
    EXPECT_NEAR(c.timeline->time, 0.5f, 1e-4f);
    EXPECT_EQ(c.probe->counts, 1);
    EXPECT_EQ(c.probe->goes, 1);
    EXPECT_EQ(c.text(), "3");
    // One more full cycle from 0.5 passes both points again.
    c.w.run(4.0f, 0.25f);
    EXPECT_EQ(c.probe->counts, 2);
    EXPECT_EQ(c.probe->goes, 2);
}
