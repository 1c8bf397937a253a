/*
 * Drives AudioSystem through a null device, or with no device at all, so that playback, gains, the
 * source pool and the peak limits can be checked without sound hardware. Time without a device
 * moves only through update, while a device plays in real time, so clip lengths are checked on
 * silent systems. Most tests load the same half-second tone, whose peak of 0.5 is the basis of the
 * limit sums. Warnings are collected in an object made before the system that reports to it, so it
 * outlives that system. The last test checks the listener geometry alone.
 */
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
    // 4000 samples at 8000 a second make the half second. The amplitude of 0.5 is the peak that
    // outputPeakBound and the limit tests count with, so changing it here changes their sums.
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

// Two ways to be without a device: a name that cannot be opened gives one warning that names it,
// while useDevice set to false is a choice and gives none.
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
    // -6.0206 dB is a factor of 10^(-6.0206/20) = 0.5, which the source's gain must show even with
    // nothing to play it on.
    EXPECT_TRUE(audio.setFloat("MasterVolume", -6.0206f));
    EXPECT_NEAR(audio.effectiveGain(s), 0.5f, 1e-4f);
    // A gain of -1 means that no device holds this source; outputPeakBound tests for that sign.
    EXPECT_EQ(audio.deviceGain(s), -1.0f);
    // One second is longer than the half-second clip, so this single update must end the source.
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
        // Both parameters go back to 0 dB so that the early source is made under a neutral mixer,
        // whatever the row before has set.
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
        // The early source must be reached by the mixer change and the late one must pick it up
        // when it is made; both have to end at the same gain.
        for (SourceId s : {early, late}) {
            EXPECT_NEAR(audio.effectiveGain(s), c.gain, 1e-4f);
            // These sources have no clip and are never played, so no limit is expected between the
            // effective gain and the one the device holds.
            EXPECT_NEAR(audio.deviceGain(s), c.gain, 1e-4f);
        }
        audio.destroySource(early);
        audio.destroySource(late);
    }
    // Volume is not a parameter of the mixer: the call reports that by returning false, without a
    // warning.
    EXPECT_FALSE(audio.setFloat("Volume", 0.0f));
    EXPECT_TRUE(w.lines.empty());
}

// A pool of three is filled, overfilled and then given one source back. The new source takes over
// the freed index, so the index alone cannot tell an old handle from a new one, and calls through
// the old handle must leave the new owner alone.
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
    // Callers have to expect null from settings for a stale handle, and a gain of 0 for a handle
    // that was never given out.
    EXPECT_EQ(audio.settings(ids[1]), nullptr);
    EXPECT_EQ(audio.effectiveGain(SourceId{}), 0.0f);
}

// A clip lasts its length divided by the pitch: 0.5 s at pitch 1, 0.25 s at pitch 2 and 1 s at
// pitch 0.5, so the last is still playing after 0.9 s. A looping source does not end by itself.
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
        // Time passes in steps of 0.05 s. The 1e-4 of slack lets the last step in when rounding
        // puts the sum just over the target, so 0.5 s takes ten steps.
        for (float t = 0.0f; t + 0.05f <= c.seconds + 1e-4f; t += 0.05f) audio.update(0.05f);
        EXPECT_EQ(audio.isPlaying(s), c.playing);
    }
}

// The caller does not destroy a one-shot. It takes one of the four sources and has to give it back
// by itself when the clip is over, which also makes its handle invalid.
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
    // At 0.4 s the half-second clip still has 0.1 s to go; the next update passes its end.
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
        // 16 sources are enough even if no one-shot ends in time on the null device: the engine,
        // the ten hits of 200 frames and one extra source make 12. A full pool would warn and fail
        // the check on w.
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

        // Counting starts here, after the clip is loaded and the first source is made, because
        // only the calls of a running frame must do without allocations.
        bvtest::AllocationCounter counter;
        for (int frame = 0; frame < 200; ++frame) {
            const float t = frame * 0.02f;
            // The values differ from frame to frame, so the setters have a real change to pass on
            // each time.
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

// The loudest the sources could add up to at the output, worked out here from their settings
// and the gains the device holds: each clip's peak (0.5, writeHalfSecondClip) times the
// output gain and the inverse-distance roll-off.
float outputPeakBound(const AudioSystem& audio, const std::vector<SourceId>& playing) {
    float sum = 0.0f;
    for (SourceId id : playing) {
        const SourceDef* d = audio.settings(id);
        // A stale handle or a source that has ended adds nothing, so callers may leave finished
        // one-shots in the list.
        if (!d || !audio.isPlaying(id)) continue;
        const Vec3 rel = headRelativePosition(audio.listener(), d->position, d->spatialBlend);
        // The distance is held between the source's two limits, so a source nearer than
        // minDistance is not made louder than its gain. With limits of 4 and 60, a source 60 away
        // counts 4/60, a fifteenth. A source with no spatial blend counts in full.
        const float dist = std::clamp(rel.magnitude(), d->minDistance, d->maxDistance);
        const float rolloff = d->spatialBlend > 0.0f ? d->minDistance / dist : 1.0f;
        const float held = audio.deviceGain(id);
        // Without a device the held gain is negative, and the gain the system works out for the
        // output takes its place.
        sum += 0.5f * (held >= 0.0f ? held : audio.outputGain(id)) * rolloff;
    }
    return sum;
}

// Two limits are at work in turn: the engines are cut to their own ceiling first, and the master
// then limits what is left of them together with the hits. The test adds hits at different master
// volumes, then takes the engines down and watches their limit open again.
TEST(AudioLimits, EightEnginesShareTheirCeilingAndTheMixStaysUnderTheMasters) {
    TempDir dir;
    Warnings w;
    AudioSystem audio(testing::nullDeviceConfig(w, 24));
    ASSERT_TRUE(audio.hasDevice());
    const ClipId tone = audio.loadClip(writeHalfSecondClip(dir));
    ASSERT_NEAR(audio.clipInfo(tone)->peak, 0.5f, 1e-3f);
    const GroupId engines = audio.findGroup("Engines"), master = audio.findGroup("Master");

    std::vector<SourceId> all, bed;
    SourceDef engine;
    engine.clip = tone;
    engine.loop = true;
    engine.group = engines;
    for (int i = 0; i < 8; ++i) {
        SourceId s = audio.createSource(engine);
        audio.play(s);
        bed.push_back(s);
        all.push_back(s);
    }
    // 8 x 0.5 at full volume, turned down to the engines' ceiling before a sample plays.
    EXPECT_NEAR(audio.groupLimit(engines), kEnginesCeiling / 4.0f, 1e-5f);
    EXPECT_NEAR(outputPeakBound(audio, bed), kEnginesCeiling, 1e-5f);
    EXPECT_NEAR(audio.groupPeakBound(engines), kEnginesCeiling, 1e-5f);
    // The master counts the engines after their own cut. They fit under its ceiling alone, so its
    // limit stays at 1.
    EXPECT_NEAR(audio.groupPeakBound(master), kEnginesCeiling, 1e-5f);
    for (SourceId s : bed) EXPECT_NEAR(audio.deviceGain(s), audio.outputGain(s), 1e-6f);
    EXPECT_EQ(audio.groupLimit(master), 1.0f);

    SourceDef hit;
    hit.clip = tone;
    hit.group = audio.findGroup("Collision");
    struct Case {
        const char* what;
        int hits;        // one-shots playing over the engines
        float masterDb;  // the master volume
        // Whether the master has to cut below 1 in this row. At -12 dB everything counts about a
        // quarter, so three hits add about 0.38 instead of 1.5 and no cut is needed.
        bool masterLimits;
    } cases[] = {
        {"one hit fits over the engines", 1, 0.0f, false},
        {"three hits at once turn the mix down", 3, 0.0f, true},
        {"a lower master volume leaves room", 3, -12.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(audio.setFloat("MasterVolume", c.masterDb));
        std::vector<SourceId> hits;
        for (int i = 0; i < c.hits; ++i) hits.push_back(audio.playOneShot(hit));
        // A copy, so that bed keeps the engines alone for the next row.
        std::vector<SourceId> playing = bed;
        playing.insert(playing.end(), hits.begin(), hits.end());
        // At once, without an update: the limits are in the gains the device was given.
        EXPECT_LE(outputPeakBound(audio, playing), kMasterCeiling + 1e-5f);
        for (SourceId s : playing) EXPECT_LE(audio.deviceGain(s), audio.outputGain(s) * 1.0001f);
        if (c.masterLimits)
            EXPECT_LT(audio.groupLimit(master), 0.9f);
        else
            EXPECT_GT(audio.groupLimit(master), 0.99f) << "no new cut";
        // The engines' own limit is the same whatever the master does.
        EXPECT_NEAR(audio.groupLimit(engines), kEnginesCeiling / 4.0f, 1e-5f);
        for (SourceId s : hits) audio.stop(s);
        // 100 updates of 0.02 s are two seconds for the master's limit to come back to 1. The next
        // row needs that, since a cut left over from this one would look like its own.
        for (int f = 0; f < 100; ++f) audio.update(0.02f);
        EXPECT_NEAR(audio.groupLimit(master), 1.0f, 1e-3f) << "comes back up once the hits end";
    }
    ASSERT_TRUE(audio.setFloat("MasterVolume", 0.0f));

    // Quieter engines need less of a cut, but the limit opens up only gradually.
    for (SourceId s : bed) audio.setVolume(s, 0.25f);
    audio.update(0.02f);
    // After one update the limit must lie between its old value, a quarter of the ceiling, and the
    // value it is heading for. A jump straight to the end would fail the second check.
    const float step = audio.groupLimit(engines);
    EXPECT_GT(step, kEnginesCeiling / 4.0f);
    EXPECT_LT(step, kEnginesCeiling);
    // Four seconds of updates are enough for the limit to arrive.
    for (int f = 0; f < 200; ++f) audio.update(0.02f);
    EXPECT_NEAR(audio.groupLimit(engines), kEnginesCeiling, 1e-3f);  // 8 x 0.5 x 0.25 = 1
    // A sound straight to the output is in no group and under no limit.
    SourceDef plain = hit;
    plain.group = kNoGroup;
    SourceId direct = audio.playOneShot(plain);
    EXPECT_EQ(audio.outputGain(direct), 1.0f);
    EXPECT_TRUE(w.lines.empty());
}

// Begins with engines so far away that no limit is needed, then moves them at random and checks
// the ceilings after every single change, so that a limit that comes only with the next update is
// caught.
TEST(AudioLimits, FarAwaySoundsCountForLessAndNothingPassesTheCeilingAsKartsMove) {
    TempDir dir;
    Warnings w;
    AudioSystem audio(testing::nullDeviceConfig(w, 64));
    const ClipId tone = audio.loadClip(writeHalfSecondClip(dir));
    std::vector<SourceId> playing;
    SourceDef engine;
    engine.clip = tone;
    engine.loop = true;
    engine.group = audio.findGroup("Engines");
    engine.spatialBlend = 1.0f;
    engine.minDistance = 4.0f;
    engine.maxDistance = 60.0f;
    // At 15 times the minimum distance each counts a fifteenth: 8 x 0.5 x volume / 15 in all,
    // 60 % of the ceiling.
    engine.volume = 0.6f * kEnginesCeiling * 15.0f / 4.0f;
    for (int i = 0; i < 8; ++i) {
        engine.position = Vec3{0, 0, 60.0f};
        SourceId s = audio.createSource(engine);
        audio.play(s);
        playing.push_back(s);
    }
    EXPECT_EQ(audio.groupLimit(audio.findGroup("Engines")), 1.0f) << "under the ceiling";
    EXPECT_NEAR(audio.groupPeakBound(audio.findGroup("Engines")), 0.6f * kEnginesCeiling, 1e-5f);
    // Karts driving about, rams now and then: the gains the device holds keep the loudest
    // possible sum under the ceilings after every update, every raised volume and every new
    // sound. Places count from the next update, as the scene moves its sources just before it.
    SourceDef hit;
    hit.clip = tone;
    hit.group = audio.findGroup("Collision");
    // The fixed start value gives the same places and volumes in every run, so a failing frame can
    // be found again.
    std::uint32_t r = 12345;
    // The unsigned product wraps at 32 bits, which is well defined. Dividing by 2^32 gives 0 to 1,
    // and rounding to float can make it exactly 1.
    auto next = [&r] { return float(r = r * 1664525u + 1013904223u) / 4294967296.0f; };
    const std::vector<SourceId> bed = playing;
    // Holds the whole mix against the master's ceiling and the engines alone against theirs, with
    // the last change named in the message.
    auto check = [&](const char* after, int frame) {
        EXPECT_LE(outputPeakBound(audio, playing), kMasterCeiling * 1.0001f) << after << ", frame " << frame;
        EXPECT_LE(outputPeakBound(audio, bed), kEnginesCeiling * 1.0001f) << after << ", frame " << frame;
    };
    for (int frame = 0; frame < 300; ++frame) {
        // Inside braces the calls to next run from left to right, so x is drawn before z with
        // every compiler.
        for (SourceId s : bed) audio.setPosition(s, Vec3{next() * 20 - 10, 0, next() * 30});
        audio.update(0.016f);
        check("update", frame);
        for (SourceId s : bed) {
            // The volume may go up or down, and the check follows with no update between: a raised
            // volume has to be cut within the call itself.
            audio.setVolume(s, next());
            check("volume", frame);
        }
        if (frame % 10 == 0) {  // the device plays in real time, faster than these frames
            // One hit in ten frames makes 30 in all. With the eight engines that is 38 of the 64
            // sources, so the pool cannot run out even if none of them ends.
            playing.push_back(audio.playOneShot(hit));
            check("one-shot", frame);
        }
        // A finished one-shot goes back to the pool and its handle turns invalid, so it is dropped
        // from the list here.
        std::erase_if(playing, [&](SourceId s) { return !audio.isValid(s); });
    }
    EXPECT_TRUE(w.lines.empty());
}

// The source is taken relative to the listener, turned into the listener's axes and scaled by the
// blend, which is clamped. What lies ahead comes out on -z, so {2, 0, 4} at half blend becomes {1,
// 0, -2}.
TEST(HeadRelativePosition, PlacesSourcesInTheListenersFrameScaledByBlend) {
    const Listener atOrigin;  // facing +z
    const Listener facingX{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3::up()};
    // Only the directions may count: with a forward of length 2 and an up that leans forward, a
    // source 5 ahead must still come out at -5.
    const Listener movedAndTilted{Vec3{10, 0, 0}, Vec3{0, 0, 2}, Vec3{0, 3, 0.5f}};  // not unit, not orthogonal
    struct Case {
        const char* what;
        // A reference, so the listeners above have to outlive the table.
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
