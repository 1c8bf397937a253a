// What a played clip really sends to the output, through OpenAL Soft's wave
// file writer. The driver is chosen once per process, and the other tests
// already chose the null one, so the playing runs in a child copy of this
// binary that starts with the wave driver configured.
#include <gtest/gtest.h>

#include "support/wave_child.h"


#include <chrono>
#include <cstring>
#include <thread>

#include "audio/audio_test_util.h"
#include "platform/audio/wav.h"


namespace bv::audio {
namespace {

using testing::TempDir;

constexpr const char* kClipVar = "BV_AUDIO_WAVE_TEST_CLIP";
constexpr const char* kChildTest = "WaveOutputChild.PlaysTwoBursts";

// Output frames as mono magnitudes: the wave writer uses 32-bit float or
// 16-bit PCM, plain or extensible, with any channel count.
struct Output {
    int channels = 0;
    int rate = 0;
    std::vector<float> level;  // per frame, the largest |sample| over channels
};

bool readOutput(const std::string& path, Output& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](std::size_t p) { return unsigned(b[p] | b[p + 1] << 8); };
    auto u32 = [&](std::size_t p) { return std::uint32_t(u16(p) | u16(p + 2) << 16); };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) {
        error = "not a RIFF file (" + std::to_string(b.size()) + " bytes)";
        return false;
    }
    unsigned tag = 0, bits = 0;
    for (std::size_t pos = 12; pos + 8 <= b.size();) {
        const std::uint32_t len = u32(pos + 4);
        const std::size_t body = pos + 8;
        if (std::memcmp(&b[pos], "fmt ", 4) == 0) {
            tag = u16(body);
            out.channels = int(u16(body + 2));
            out.rate = int(u32(body + 4));
            bits = u16(body + 14);
            if (tag == 0xFFFE) tag = u16(body + 24);
        } else if (std::memcmp(&b[pos], "data", 4) == 0) {
            const std::size_t bytes = std::min<std::size_t>(len, b.size() - body);
            const std::size_t width = bits / 8;
            if (out.channels <= 0 || !((tag == 3 && bits == 32) || (tag == 1 && bits == 16))) {
                error = "unexpected output format tag " + std::to_string(tag) + ", " + std::to_string(bits) + " bits";
                return false;
            }
            const std::size_t frames = bytes / (width * out.channels);
            out.level.resize(frames);
            for (std::size_t f = 0; f < frames; ++f) {
                float m = 0.0f;
                for (int c = 0; c < out.channels; ++c) {
                    const std::size_t at = body + (f * out.channels + c) * width;
                    float v;
                    if (tag == 3) {
                        std::uint32_t raw = u32(at);
                        std::memcpy(&v, &raw, 4);
                    } else {
                        v = static_cast<std::int16_t>(u16(at)) / 32768.0f;
                    }
                    m = std::max(m, std::abs(v));
                }
                out.level[f] = m;
            }
            return true;
        }
        pos = body + len + (len & 1u);
    }
    error = "no data chunk";
    return false;
}

// Peaks of the sounding stretches, split wherever 20 ms stay below `floor`.
std::vector<float> burstPeaks(const Output& out, float floor) {
    std::vector<float> peaks;
    const std::size_t gap = static_cast<std::size_t>(out.rate / 50);
    std::size_t quiet = gap;
    for (float v : out.level) {
        if (v > floor) {
            if (quiet >= gap) peaks.push_back(0.0f);
            peaks.back() = std::max(peaks.back(), v);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return peaks;
}

TEST(WaveOutput, PlayedClipsReachTheOutputAndDistanceAttenuates) {
    TempDir dir;
    const std::string clip = dir.file("tone.wav");
    const std::string conf = dir.file("alsoft.conf");
    const std::string wav = dir.file("OUT.wav");
    testing::writeFile(clip, testing::wavBytes(testing::sine(5512, 22050, 440.0f, 0.5f), {.rate = 22050}));
    ASSERT_EQ(bvtest::runOnWaveDevice(kChildTest, conf, wav, kClipVar, clip), 0)
        << "the playing child failed, see its output above";

    Output out;
    std::string error;
    ASSERT_TRUE(readOutput(wav, out, error)) << wav << ": " << error;
    ASSERT_GT(out.rate, 0);
    ASSERT_FALSE(out.level.empty());

    // The child played the clip twice from ten units away with a minimum
    // distance of 1: 2D first, at full level, then positional, where
    // inverse-distance roll-off leaves 1/10 of it.
    std::vector<float> peaks = burstPeaks(out, 1e-3f);
    ASSERT_EQ(peaks.size(), 2u) << "sounding stretches in " << out.level.size() << " frames";
    EXPECT_GT(peaks[0], 0.1f);
    EXPECT_NEAR(peaks[1] / peaks[0], 0.1f, 0.03f);
}

// The child half of the test above; does nothing in a normal run.
TEST(WaveOutputChild, PlaysTwoBursts) {
    const char* clipPath = std::getenv(kClipVar);
    if (!clipPath) GTEST_SKIP() << "runs only inside WaveOutput.PlayedClipsReachTheOutputAndDistanceAttenuates";

    testing::Warnings w;
    AudioSystem audio(testing::nullDeviceConfig(w));
    ASSERT_TRUE(audio.hasDevice()) << (w.lines.empty() ? "" : w.lines[0]);
    SourceDef def;
    def.clip = audio.loadClip(clipPath);
    ASSERT_TRUE(def.clip.valid());
    def.group = audio.findGroup("Collision");
    def.position = Vec3{0, 0, 10};  // straight ahead of the default listener
    def.minDistance = 1.0f;

    auto playAndWait = [&](float blend) {
        def.spatialBlend = blend;
        SourceId s = audio.createSource(def);
        audio.play(s);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (audio.isPlaying(s) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(audio.isPlaying(s)) << "the clip never finished";
        audio.destroySource(s);
        // Silence between the bursts, so the parent can tell them apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    playAndWait(0.0f);
    playAndWait(1.0f);
    EXPECT_TRUE(w.lines.empty());
    // The writer finishes the file when the device closes, at the end of scope.
}

}  // namespace
}  // namespace bv::audio
