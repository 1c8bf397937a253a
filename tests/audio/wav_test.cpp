/*
 * Checks WAV loading at three levels: parsing bytes in memory, reading a path from disk, and
 * loading a clip into an AudioSystem. Inputs are built by wavBytes from samples and a format, and
 * the broken ones are then cut, patched or given a format the parser must refuse. Parse errors
 * must begin with the file's name, and at the clip level a failure must become an invalid clip
 * plus one warning that names the path. The files on disk live in a temporary folder owned by each
 * test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "audio/audio_test_util.h"
#include "platform/audio/wav.h"

namespace bv::audio {
namespace {

using testing::TempDir;
using testing::Warnings;
using testing::WavFormat;
using testing::wavBytes;

TEST(Wav, ReadsMonoAndStereoPcm) {
    // The list holds both 16-bit extremes, so a wrong sign or byte order shows up. Its eight
    // values make 8 mono frames or 4 stereo frames, hence the frame counts in the table.
    const std::vector<std::int16_t> samples = {0, 1000, -1000, 32767, -32768, 7, -7, 12345};
    struct Case {
        const char* what;
        WavFormat format;
        int frames;
    };
    // RIFF pads an odd-sized chunk to an even length, so the last case passes only if the parser
    // also skips the pad byte before looking for the next chunk.
    const Case cases[] = {
        {"mono", {.channels = 1, .rate = 22050}, 8},
        {"stereo", {.channels = 2, .rate = 44100}, 4},
        {"extensible stereo", {.channels = 2, .rate = 48000, .extensible = true}, 4},
        {"with an odd-sized extra chunk", {.channels = 1, .rate = 8000, .extraChunk = true}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WavResult r = parseWav(wavBytes(samples, c.format), "clip.wav");
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.data.channels, static_cast<int>(c.format.channels));
        EXPECT_EQ(r.data.sampleRate, static_cast<int>(c.format.rate));
        EXPECT_EQ(r.data.frames(), c.frames);
        EXPECT_FLOAT_EQ(r.data.seconds(), static_cast<float>(c.frames) / c.format.rate);
        // Samples stay interleaved as stored, so the same flat list is expected for one channel
        // and for two.
        EXPECT_EQ(r.data.samples, samples);
    }
}

TEST(Wav, MalformedFilesGiveAnErrorNamingTheFile) {
    const std::vector<std::int16_t> samples(100, 500);
    const std::vector<std::uint8_t> good = wavBytes(samples);
    // Takes the first n bytes, so n must not exceed good.size(). The length fields in the header
    // keep their old values, which is what makes a cut file inconsistent.
    auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + n); };
    auto patched = [&](std::size_t at, std::uint8_t v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    std::vector<std::uint8_t> noData = cut(36);  // RIFF header + fmt chunk only

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* expected;
    };
    // Each case aims at one fault. The RIFF header takes 12 bytes and the fmt chunk 8 + 16, so a
    // cut at 28 ends halfway through the fmt body. Three channels get 99 samples, 33 whole frames,
    // so that only the channel count is wrong. Five samples in two channels are 10 bytes, or two
    // and a half frames of 4 bytes.
    const Case cases[] = {
        {"empty file", {}, "truncated header"},
        {"cut inside the RIFF header", cut(10), "truncated header"},
        {"RIFF header without chunks", cut(12), "truncated header"},
        {"cut inside the fmt chunk", cut(28), "truncated header"},
        {"not RIFF", patched(0, 'X'), "not a RIFF/WAVE file"},
        {"8-bit samples", wavBytes(samples, {.bits = 8}), "8-bit"},
        {"float samples", wavBytes(samples, {.formatTag = 3, .bits = 32}), "format tag 3"},
        {"extensible float", wavBytes(samples, {.formatTag = 3, .bits = 32, .extensible = true}), "format tag 3"},
        {"three channels", wavBytes(std::vector<std::int16_t>(99, 0), {.channels = 3}), "3 channels"},
        {"no data chunk", noData, "no data chunk"},
        {"data cut short", cut(good.size() - 10), "truncated data"},
        {"half a sample frame", wavBytes(std::vector<std::int16_t>(5, 0), {.channels = 2}), "whole number"},
        {"no samples", wavBytes({}), "no samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WavResult r = parseWav(c.bytes, "sounds/broken.wav");
        ASSERT_FALSE(r.ok());
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(r.error.rfind("sounds/broken.wav: ", 0), 0u) << r.error;
        EXPECT_NE(r.error.find(c.expected), std::string::npos) << r.error;
    }
}

// Opening a pipe for reading normally blocks until a writer comes, and /dev/zero has no end, so
// the kind of file must be found out before any read. Getting that wrong would hang this test
// instead of failing it.
TEST(Wav, DevicesAndPipesAreRefusedWithoutReading) {
    TempDir dir;
    const std::string pipe = dir.file("pipe.wav");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& [path, kind] : {std::pair<std::string, std::string>{"/dev/zero", "a device"}, {pipe, "a pipe"}}) {
        WavResult r = readWavFile(path);
        EXPECT_EQ(r.error, path + ": the sound clip is " + kind + ", not a file");
    }
}

TEST(Wav, LoadClipFailuresGiveTheEmptyClipAndOneWarning) {
    TempDir dir;
    const std::string truncated = dir.file("truncated.wav");
    const std::string wrongFormat = dir.file("eight_bit.wav");
    const std::string missing = dir.file("missing.wav");
    const std::string folder = dir.file("folder.wav");  // opens, and tells a size of its own
    std::filesystem::create_directory(folder);
    auto bytes = wavBytes(std::vector<std::int16_t>(64, 0));
    // 20 bytes end right after the fmt chunk's own 8-byte header, before its first field.
    bytes.resize(20);
    testing::writeFile(truncated, bytes);
    testing::writeFile(wrongFormat, wavBytes(std::vector<std::int16_t>(64, 0), {.bits = 8}));

    // Failures must look the same with and without a device. The assertion on hasDevice makes sure
    // the two rounds really differ.
    for (bool useDevice : {false, true}) {
        for (const std::string& path : {truncated, wrongFormat, missing, folder}) {
            SCOPED_TRACE(path + (useDevice ? " (null device)" : " (silent)"));
            // A fresh list and a fresh AudioSystem for each path keep the count of one warning
            // from carrying over between cases.
            Warnings w;
            AudioConfig config = testing::nullDeviceConfig(w);
            config.useDevice = useDevice;
            AudioSystem audio(config);
            ASSERT_EQ(audio.hasDevice(), useDevice);
            ClipId clip = audio.loadClip(path);
            EXPECT_FALSE(clip.valid());
            EXPECT_EQ(audio.clipInfo(clip), nullptr);
            ASSERT_EQ(w.lines.size(), 1u);
            EXPECT_NE(w.lines[0].find(path), std::string::npos) << w.lines[0];

            // The empty clip is harmless to play.
            SourceDef def;
            def.clip = clip;
            SourceId s = audio.createSource(def);
            audio.play(s);
            EXPECT_FALSE(audio.isPlaying(s));
            // Still one line: creating and playing a source with the empty clip must not warn
            // again.
            EXPECT_EQ(w.lines.size(), 1u);
        }
    }
}

TEST(Wav, LoadClipDescribesTheClipAndLoadsEachPathOnce) {
    TempDir dir;
    const std::string path = dir.file("hit.wav");
    testing::writeFile(path, wavBytes(testing::sine(11025, 22050, 440.0f, 0.5f), {.rate = 22050}));
    Warnings w;
    // The second load must return the same id as the first. 11025 frames at 22050 Hz last 0.5 s,
    // and the clip's name is the file name without folder and extension.
    AudioSystem audio(testing::nullDeviceConfig(w));
    ClipId a = audio.loadClip(path);
    ClipId b = audio.loadClip(path);
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(a, b);
    const ClipInfo* info = audio.clipInfo(a);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, "hit");
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->sampleRate, 22050);
    EXPECT_EQ(info->frames, 11025);
    EXPECT_FLOAT_EQ(info->seconds, 0.5f);
    EXPECT_TRUE(w.lines.empty());
}

}  // namespace
}  // namespace bv::audio
