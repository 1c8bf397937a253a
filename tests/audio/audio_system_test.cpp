#include <gtest/gtest.h>

#include "support/alloc_count.h"
#include "audio/audio_test_util.h"
#include "platform/audio/audio_system.h"

namespace bv::audio {
namespace {

using testing::TempDir;
using testing::Warnings;

// A half-second mono clip at 8000 Hz.
std::string writeHalfSecondClip(const TempDir& dir) {
    const std::string path = dir.file("tone.wav");
    testing::writeFile(path, testing::wavBytes(testing::sine(4000, 8000, 440.0f, 0.5f)));
    return path;
}

TEST(AudioSystem, NullDeviceOpensWithoutWarnings) {
    Warnings w;
    AudioSystem audio(testing::nullDeviceConfig(w));
    EXPECT_TRUE(audio.hasDevice());
    EXPECT_FALSE(audio.deviceName().empty());
    EXPECT_TRUE(w.lines.empty());
}

TEST(AudioSystem, NoDeviceRunsSilentAndWarnsOnce) {
    TempDir dir;
    const std::string clipPath = writeHalfSecondClip(dir);
    Warnings w;
    AudioConfig config = testing::nullDeviceConfig(w);
    config.deviceName = "Brunvale missing device";
    AudioSystem audio(config);
    EXPECT_FALSE(audio.hasDevice());
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_NE(w.lines[0].find("Brunvale missing device"), std::string::npos) << w.lines[0];

    // Everything keeps working, quietly.
    ClipId clip = audio.loadClip(clipPath);
    EXPECT_TRUE(clip.valid());
    SourceDef def;
    def.clip = clip;
    def.group = audio.findGroup("Collision");
    def.spatialBlend = 1.0f;
    SourceId s = audio.createSource(def);
    audio.setListener({Vec3{1, 2, 3}, Vec3::right(), Vec3::up()});
    audio.setPosition(s, Vec3{4, 5, 6});
    audio.play(s);
    EXPECT_TRUE(audio.isPlaying(s));
    EXPECT_TRUE(audio.setFloat("MasterVolume", -6.0206f));
    EXPECT_NEAR(audio.effectiveGain(s), 0.5f, 1e-4f);
    EXPECT_EQ(audio.deviceGain(s), -1.0f);
    audio.update(1.0f);
    EXPECT_FALSE(audio.isPlaying(s));
    audio.destroySource(s);
    EXPECT_EQ(w.lines.size(), 1u);

    Warnings quiet;
    AudioConfig headless = testing::nullDeviceConfig(quiet);
    headless.useDevice = false;
    AudioSystem silent(headless);
    EXPECT_FALSE(silent.hasDevice());
    EXPECT_TRUE(quiet.lines.empty());
}

TEST(AudioSystem, EffectiveGainIsVolumeTimesTheGroupChain) {
    struct Case {
        const char* group;  // "" for no group
        float volume, masterDb, backgroundDb;
        float gain;
    };
    const Case cases[] = {
        {"Music", 1.0f, 0.0f, 0.0f, 1.0f},
        {"Music", 0.5f, 0.0f, -20.0f, 0.05f},
        {"Music", 1.0f, -6.0206f, -6.0206f, 0.25f},
        {"Collision", 1.0f, -6.0206f, -20.0f, 0.5f},
        {"Pickup", 0.25f, 6.0206f, 0.0f, 0.5f},
        {"HUDVictory", 0.8f, -80.0f, 0.0f, 0.0f},
        {"Master", 0.5f, -20.0f, -20.0f, 0.05f},
        {"", 0.8f, -20.0f, -20.0f, 0.8f},  // the plain output ignores the mixer
        {"Collision", 1.7f, 0.0f, 0.0f, 1.0f},  // volume is clamped to 0..1
        {"Collision", -0.5f, 0.0f, 0.0f, 0.0f},
    };
    Warnings w;
    AudioSystem audio(testing::nullDeviceConfig(w));
    ASSERT_TRUE(audio.hasDevice());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.group << " vol " << c.volume << " master " << c.masterDb
                                          << " background " << c.backgroundDb);
        ASSERT_TRUE(audio.setFloat("MasterVolume", 0.0f));
        ASSERT_TRUE(audio.setFloat("Background", 0.0f));
        SourceDef def;
        def.group = *c.group ? audio.findGroup(c.group) : kNoGroup;
        SourceId early = audio.createSource(def);  // exists before the change
        audio.setVolume(early, c.volume);
        ASSERT_TRUE(audio.setFloat("MasterVolume", c.masterDb));
        ASSERT_TRUE(audio.setFloat("Background", c.backgroundDb));
        def.volume = c.volume;
        SourceId late = audio.createSource(def);  // made after it
        for (SourceId s : {early, late}) {
            EXPECT_NEAR(audio.effectiveGain(s), c.gain, 1e-4f);
            EXPECT_NEAR(audio.deviceGain(s), c.gain, 1e-4f);
        }
        audio.destroySource(early);
        audio.destroySource(late);
    }
    EXPECT_FALSE(audio.setFloat("Volume", 0.0f));
    EXPECT_TRUE(w.lines.empty());
}

TEST(AudioSystem, PoolReusesSourcesAndStaleHandlesDoNothing) {
    Warnings w;
    AudioSystem audio(testing::nullDeviceConfig(w, 3));
    std::vector<SourceId> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(audio.createSource());
    EXPECT_EQ(audio.freeSourceCount(), 0);
    EXPECT_FALSE(audio.isValid(audio.createSource()));
    EXPECT_FALSE(audio.isValid(audio.createSource()));
    ASSERT_EQ(w.lines.size(), 1u) << "a full pool warns once";

    audio.destroySource(ids[1]);
    SourceDef def;
    def.volume = 0.3f;
    SourceId reused = audio.createSource(def);
    ASSERT_TRUE(audio.isValid(reused));
    EXPECT_EQ(reused.index, ids[1].index);
    EXPECT_FALSE(audio.isValid(ids[1]));

    audio.setVolume(ids[1], 1.0f);  // stale: must not touch the new owner
    audio.destroySource(ids[1]);
    EXPECT_TRUE(audio.isValid(reused));
    EXPECT_FLOAT_EQ(audio.settings(reused)->volume, 0.3f);
    EXPECT_EQ(audio.settings(ids[1]), nullptr);
    EXPECT_EQ(audio.effectiveGain(SourceId{}), 0.0f);
}

TEST(AudioSystem, SilentPlaybackFollowsClipLengthPitchAndLoop) {
    TempDir dir;
    struct Case {
        float pitch;
        bool loop;
        float seconds;  // simulated time passed
        bool playing;
    };
    const Case cases[] = {
        {1.0f, false, 0.45f, true}, {1.0f, false, 0.5f, false}, {2.0f, false, 0.2f, true},
        {2.0f, false, 0.25f, false}, {0.5f, false, 0.9f, true}, {1.0f, true, 30.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pitch " << c.pitch << " loop " << c.loop << " after " << c.seconds);
        Warnings w;
        AudioConfig config = testing::nullDeviceConfig(w);
        config.useDevice = false;
        AudioSystem audio(config);
        SourceDef def;
        def.clip = audio.loadClip(writeHalfSecondClip(dir));
        def.pitch = c.pitch;
        def.loop = c.loop;
        SourceId s = audio.createSource(def);
        audio.play(s);
        for (float t = 0.0f; t + 0.05f <= c.seconds + 1e-4f; t += 0.05f) audio.update(0.05f);
        EXPECT_EQ(audio.isPlaying(s), c.playing);
    }
}

TEST(AudioSystem, OneShotReturnsToThePoolAfterItEnds) {
    TempDir dir;
    Warnings w;
    AudioConfig config = testing::nullDeviceConfig(w, 4);
    config.useDevice = false;
    AudioSystem audio(config);
    SourceDef def;
    def.clip = audio.loadClip(writeHalfSecondClip(dir));
    def.group = audio.findGroup("Collision");
    SourceId shot = audio.playOneShot(def);
    ASSERT_TRUE(audio.isValid(shot));
    EXPECT_TRUE(audio.isPlaying(shot));
    EXPECT_EQ(audio.freeSourceCount(), 3);
    audio.update(0.4f);
    EXPECT_TRUE(audio.isValid(shot));
    audio.update(0.2f);
    EXPECT_FALSE(audio.isValid(shot));
    EXPECT_FALSE(audio.isPlaying(shot));
    EXPECT_EQ(audio.freeSourceCount(), 4);
}

TEST(AudioSystem, FramesOfNormalPlayDoNotAllocate) {
    TempDir dir;
    for (bool useDevice : {true, false}) {
        SCOPED_TRACE(useDevice ? "null device" : "silent");
        Warnings w;
        AudioConfig config = testing::nullDeviceConfig(w, 16);
        config.useDevice = useDevice;
        AudioSystem audio(config);
        SourceDef engine;
        engine.clip = audio.loadClip(writeHalfSecondClip(dir));
        engine.loop = true;
        engine.spatialBlend = 1.0f;
        SourceId idle = audio.createSource(engine);
        audio.play(idle);
        SourceDef hit;
        hit.clip = engine.clip;

        bvtest::AllocationCounter counter;
        for (int frame = 0; frame < 200; ++frame) {
            const float t = frame * 0.02f;
            audio.setFloat("MasterVolume", -0.1f * frame);
            audio.setFloat("Background", -0.05f * frame);
            audio.setListener({Vec3{t, 0, 0}, Vec3::forward(), Vec3::up()});
            audio.setVolume(idle, 0.5f + 0.001f * frame);
            audio.setPitch(idle, 0.3f + 0.003f * frame);
            audio.setPosition(idle, Vec3{0, 0, t});
            if (frame % 20 == 0) {  // a device plays in real time, so these overlap
                hit.position = Vec3{t, 0, 1};
                hit.group = audio.findGroup("Collision");
                audio.playOneShot(hit);
            }
            if (frame % 50 == 49) {
                SourceId extra = audio.createSource(hit);
                audio.play(extra);
                audio.stop(extra);
                audio.destroySource(extra);
            }
            (void)audio.isPlaying(idle);
            audio.update(0.02f);
        }
        EXPECT_EQ(counter.count(), 0);
        EXPECT_TRUE(w.lines.empty());
    }
}

TEST(HeadRelativePosition, PlacesSourcesInTheListenersFrameScaledByBlend) {
    const Listener atOrigin;  // facing +z
    const Listener facingX{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3::up()};
    const Listener movedAndTilted{Vec3{10, 0, 0}, Vec3{0, 0, 2}, Vec3{0, 3, 0.5f}};  // not unit, not orthogonal
    struct Case {
        const char* what;
        const Listener& listener;
        Vec3 source;
        float blend;
        Vec3 expected;  // OpenAL axes: x right, y up, -z ahead
    };
    const Case cases[] = {
        {"right", atOrigin, {1, 0, 0}, 1.0f, {1, 0, 0}},
        {"ahead", atOrigin, {0, 0, 2}, 1.0f, {0, 0, -2}},
        {"behind", atOrigin, {0, 0, -3}, 1.0f, {0, 0, 3}},
        {"above", atOrigin, {0, 4, 0}, 1.0f, {0, 4, 0}},
        {"half blend", atOrigin, {2, 0, 4}, 0.5f, {1, 0, -2}},
        {"2D", atOrigin, {7, 8, 9}, 0.0f, {0, 0, 0}},
        {"blend above 1 is clamped", atOrigin, {1, 0, 0}, 3.0f, {1, 0, 0}},
        {"turned: -z is on the right", facingX, {0, 0, -1}, 1.0f, {1, 0, 0}},
        {"turned: +x is ahead", facingX, {5, 0, 0}, 1.0f, {0, 0, -5}},
        {"moved listener", movedAndTilted, {10, 0, 5}, 1.0f, {0, 0, -5}},
        {"moved listener, to its left", movedAndTilted, {8, 0, 0}, 1.0f, {-2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec3 p = headRelativePosition(c.listener, c.source, c.blend);
        EXPECT_NEAR(p.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(p.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(p.z, c.expected.z, 1e-5f);
    }
}

}  // namespace
}  // namespace bv::audio
