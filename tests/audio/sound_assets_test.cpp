// The committed sounds made by tools/make_sounds.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "audio/audio_test_util.h"
#include "platform/audio/wav.h"

namespace bv::audio {
namespace {

const std::string kSoundDir = std::string(BRUNVALE_SOURCE_DIR) + "/assets/sounds/";

// Both length bounds are inclusive. The loop flag picks which edge check the second test applies:
// a smooth wrap for loops, near-silent ends for one-shots.
struct Asset {
    const char* file;
    float minSeconds, maxSeconds;
    bool loop;
};
const Asset kAssets[] = {
    {"engine_idle.wav", 0.25f, 4.0f, true}, {"engine_run.wav", 0.25f, 4.0f, true},
    {"music.wav", 8.0f, 16.0f, true},       {"ram_hit.wav", 0.1f, 1.5f, false},
    {"bounce.wav", 0.1f, 1.5f, false},      {"pickup.wav", 0.1f, 1.5f, false},
    {"win.wav", 0.5f, 4.0f, false},         {"lose.wav", 0.5f, 4.0f, false},
    {"click.wav", 0.01f, 0.3f, false},      {"steal.wav", 0.45f, 1.5f, false},
};

TEST(SoundAssets, EachLoadsAndIsAudibleWithoutClipping) {
    testing::Warnings w;
    AudioConfig config = testing::nullDeviceConfig(w);
    // Without a device loadClip still has to accept each file, and the warnings gathered in w must
    // stay empty to the end.
    config.useDevice = false;
    AudioSystem audio(config);
    std::uintmax_t total = 0;
    for (const Asset& a : kAssets) {
        SCOPED_TRACE(a.file);
        const std::string path = kSoundDir + a.file;
        WavResult r = readWavFile(path);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.data.channels, 1);
        EXPECT_EQ(r.data.sampleRate, 22050);
        EXPECT_GE(r.data.seconds(), a.minSeconds);
        EXPECT_LE(r.data.seconds(), a.maxSeconds);
        int peak = 0;
        // Widening to int first lets a sample of -32768 count as 32768, which then fails the upper
        // bound below.
        for (std::int16_t v : r.data.samples) peak = std::max(peak, std::abs(int(v)));
        // Integer division makes the floor 8191, so the loudest sample must reach at least 8192, a
        // quarter of full scale.
        EXPECT_GT(peak, 32767 / 4);
        EXPECT_LT(peak, 32767);
        EXPECT_TRUE(audio.loadClip(path).valid());
        total += std::filesystem::file_size(path);
    }
    // The cap holds for the sum of the files, 3145728 bytes, so a longer sound uses up room shared
    // with the others.
    EXPECT_LT(total, 3u * 1024 * 1024);
    EXPECT_TRUE(w.lines.empty());
}

TEST(SoundAssets, LoopsWrapWithoutAJumpAndOneShotsStartAndEndAtRest) {
    for (const Asset& a : kAssets) {
        SCOPED_TRACE(a.file);
        WavResult r = readWavFile(kSoundDir + a.file);
        ASSERT_TRUE(r.ok()) << r.error;
        const auto& s = r.data.samples;
        ASSERT_GT(s.size(), 2u);
        if (a.loop) {
            // Going from the last sample back to the first is no bigger a
            // step than the sound takes anywhere inside itself.
            int largestStep = 0;
            // The subtraction is done in int, so even a step from -32768 to 32767 gives 65535
            // without overflow.
            for (std::size_t i = 1; i < s.size(); ++i) largestStep = std::max(largestStep, std::abs(s[i] - s[i - 1]));
            EXPECT_LE(std::abs(s.front() - s.back()), largestStep);
        } else {
            // 64 out of 32768 is about 0.2% of full scale, small enough to start and stop without
            // a click.
            EXPECT_LE(std::abs(int(s.front())), 64);
            EXPECT_LE(std::abs(int(s.back())), 64);
        }
    }
}

}  // namespace
}  // namespace bv::audio
