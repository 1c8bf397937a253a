/*
 * Builds the input that audio tests need in memory or in a throwaway folder, and captures the
 * warnings that come back. Samples can go from sine through wavBytes, which lays out a complete
 * little-endian WAV image, to writeFile at a path given by TempDir::file. The header fields come
 * from WavFormat, so a test can describe unusual files without storing any. Warnings and
 * nullDeviceConfig are joined by a callback that points back at the Warnings object, which
 * therefore has to outlive the config and whatever uses it.
 */
#pragma once
// Shared helpers of the audio tests: temp folders, WAV bytes, warning capture.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_system.h"

namespace bv::audio::testing {

// Owns its folder, so copying is deleted: two owners would both remove it. If mkdtemp fails, the
// path stays empty, file() yields a bare relative name and the destructor removes nothing.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bv_audio_XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) path_ = made;
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which would end the
        // program in a destructor.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void put16(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(std::uint8_t(v & 0xFF));
    b.push_back(std::uint8_t((v >> 8) & 0xFF));
}
// Low half first: 16000 is 0x3E80 and is stored as 80 3E 00 00.
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void putTag(std::vector<std::uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

struct WavFormat {
    unsigned formatTag = 1;
    unsigned channels = 1;
    std::uint32_t rate = 8000;
    unsigned bits = 16;
    bool extensible = false;  // WAVE_FORMAT_EXTENSIBLE wrapping formatTag
    bool extraChunk = false;  // an odd-sized LIST chunk before fmt, to be skipped
};

// A whole WAV file in memory; `samples` are written as 16-bit words.
inline std::vector<std::uint8_t> wavBytes(const std::vector<std::int16_t>& samples, WavFormat s = {}) {
    std::vector<std::uint8_t> b;
    putTag(b, "RIFF");
    put32(b, 0);  // patched below
    putTag(b, "WAVE");
    if (s.extraChunk) {
        putTag(b, "LIST");
        // The size leaves out the pad byte, so a reader must advance by four bytes, not three, to
        // reach the fmt chunk.
        put32(b, 3);
        b.insert(b.end(), {'a', 'b', 'c', 0});  // 3 bytes + pad
    }
    putTag(b, "fmt ");
    put32(b, s.extensible ? 40 : 16);
    put16(b, s.extensible ? 0xFFFE : s.formatTag);
    put16(b, s.channels);
    put32(b, s.rate);
    // Two channels of 16 bits give a block of 4 bytes and, at 8000 Hz, 32000 bytes per second.
    // Another value of bits changes the header only.
    const unsigned block = s.channels * s.bits / 8;
    put32(b, s.rate * block);
    put16(b, block);
    put16(b, s.bits);
    if (s.extensible) {
        put16(b, 22);
        put16(b, s.bits);
        put32(b, s.channels == 2 ? 3 : 4);
        put16(b, s.formatTag);
        const std::uint8_t guidRest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), guidRest, guidRest + 14);
    }
    putTag(b, "data");
    put32(b, std::uint32_t(samples.size() * 2));
    for (std::int16_t v : samples) put16(b, std::uint16_t(v));
    // The RIFF size excludes the first 8 bytes: one sample in a plain file makes 46 bytes, so 38
    // is stored.
    const std::uint32_t riff = std::uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = std::uint8_t(riff >> (8 * i));
    return b;
}

inline std::vector<std::int16_t> sine(int frames, int rate, float hz, float amplitude) {
    std::vector<std::int16_t> v(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[i] = static_cast<std::int16_t>(std::lround(amplitude * 32767.0f * std::sin(6.2831853f * hz * i / rate)));
    return v;
}

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Collects the warnings an AudioSystem gives.
struct Warnings {
    std::vector<std::string> lines;
    WarnFn sink() {
        // Each view is copied into an owned string, so a line stays readable after the callback
        // returns.
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

// Audio config for the state tests: the null device the test environment
// selects, warnings captured.
inline AudioConfig nullDeviceConfig(Warnings& w, int maxSources = 32) {
    AudioConfig c;
    c.maxSources = maxSources;
    c.warn = w.sink();
    return c;
}

}  // namespace bv::audio::testing
