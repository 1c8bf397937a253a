#pragma once
// Reading 16-bit PCM WAV files (mono or stereo). No device needed.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bv::audio {

struct WavData {
    int channels = 0;               // 1 or 2
    int sampleRate = 0;             // frames per second
    std::vector<std::int16_t> samples;  // interleaved, channels × frames

    int frames() const { return channels > 0 ? static_cast<int>(samples.size()) / channels : 0; }
    float seconds() const { return sampleRate > 0 ? static_cast<float>(frames()) / sampleRate : 0.0f; }
};

struct WavResult {
    WavData data;
    std::string error;  // empty on success; otherwise starts with the file name
    bool ok() const { return error.empty(); }
};

// Parses a whole WAV file held in memory. `name` is only used in errors.
// Accepts format tag 1 (PCM) and WAVE_FORMAT_EXTENSIBLE with a PCM
// subformat; skips chunks it does not know.
WavResult parseWav(std::span<const std::uint8_t> bytes, std::string_view name);

// Reads and parses the file at `path`.
WavResult readWavFile(const std::string& path);

}  // namespace bv::audio
