/*
 * Turns the bytes of a WAV file into interleaved 16-bit samples, or into an error text that starts
 * with the file's name. readWavFile loads the file in one go and hands the bytes to parseWav,
 * which walks the chunks in file order. The fmt chunk supplies the sample layout, and the data
 * chunk is checked against that layout and ends the parse, so chunks after it are not looked at.
 */
#include "platform/audio/wav.h"

#include <cstring>

#include "platform/core/file_read.h"

namespace bv::audio {
namespace {

// Joins the bytes by hand, low byte first, so neither the host's byte order nor the alignment of
// `p` matters: 44 AC 00 00 gives 44100.
std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

WavResult fail(std::string_view name, std::string_view why) {
    WavResult r;
    r.error = std::string(name) + ": " + std::string(why);
    return r;
}

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

WavResult parseWav(std::span<const std::uint8_t> bytes, std::string_view name) {
    const std::size_t size = bytes.size();
    const std::uint8_t* b = bytes.data();
    // The two tags below reach up to byte 12, so shorter input has to leave first. The size field
    // at offset 4 is not consulted; the real byte count rules.
    if (size < 12) return fail(name, "truncated header (" + std::to_string(size) + " bytes, not a WAV file)");
    if (std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
        return fail(name, "not a RIFF/WAVE file");

    bool haveFmt = false;
    std::uint16_t channels = 0, bits = 0, blockAlign = 0;
    std::uint32_t rate = 0;
    std::size_t pos = 12;
    while (pos + 8 <= size) {
        const std::uint8_t* chunk = b + pos;
        const std::uint32_t len = u32(chunk + 4);
        const std::size_t body = pos + 8;
        // Cannot wrap below zero: the loop condition guarantees that `body` is at most `size`.
        const std::size_t left = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The declared length keeps the fields inside the chunk, the bytes left keep the reads
            // inside the buffer; both are needed.
            if (len < 16 || left < 16) return fail(name, "truncated header (fmt chunk too short)");
            std::uint16_t tag = u16(b + body);
            channels = u16(b + body + 2);
            rate = u32(b + body + 4);
            blockAlign = u16(b + body + 12);
            bits = u16(b + body + 14);
            if (tag == kFormatExtensible) {
                // cbSize, valid bits, channel mask, then the subformat GUID,
                // whose first two bytes are the plain format tag.
                if (len < 40 || left < 40) return fail(name, "truncated header (extensible fmt chunk too short)");
                tag = u16(b + body + 24);
            }
            if (tag != kFormatPcm)
                return fail(name, "unsupported format tag " + std::to_string(tag) + " (only 16-bit PCM is read)");
            if (bits != 16)
                return fail(name, "unsupported " + std::to_string(bits) + "-bit samples (only 16-bit PCM is read)");
            if (channels != 1 && channels != 2)
                return fail(name, std::to_string(channels) + " channels (only mono or stereo is read)");
            if (rate == 0 || rate > 384000)
                return fail(name, "bad sample rate " + std::to_string(rate));
            // One frame in bytes: 2 for mono, 4 for stereo. Passing this check also makes
            // blockAlign non-zero, which the modulo in the data branch relies on.
            if (blockAlign != channels * 2)
                return fail(name, "bad block alignment " + std::to_string(blockAlign));
            haveFmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFmt) return fail(name, "data chunk before fmt chunk");
            if (len > left)
                return fail(name, "truncated data (chunk says " + std::to_string(len) + " bytes, file has " +
                                      std::to_string(left) + ")");
            // Ten bytes of stereo would be two and a half frames (10 % 4 = 2) and are refused.
            if (len % blockAlign != 0) return fail(name, "data is not a whole number of sample frames");
            if (len == 0) return fail(name, "no samples");
            WavResult r;
            r.data.channels = channels;
            r.data.sampleRate = static_cast<int>(rate);
            // Two bytes per sample, all channels together: 8 bytes of stereo make 4 samples, which
            // is 2 frames.
            r.data.samples.resize(len / 2);
            for (std::size_t i = 0; i < r.data.samples.size(); ++i)
                r.data.samples[i] = static_cast<std::int16_t>(u16(b + body + 2 * i));
            return r;
        }
        pos = body + len + (len & 1u);  // chunks are padded to an even size
    }
    return fail(name, haveFmt ? "no data chunk" : "truncated header (no fmt chunk)");
}

WavResult readWavFile(const std::string& path) {
    // In one read of the whole file: the sounds folder loads with the first scene.
    std::string bytes;
    try {
        bytes = readRegularFile(path, file_caps::kSound, "sound clip");
    } catch (const FileReadError& e) {
        // A failed read becomes an error text, so callers check ok() for it just as for a
        // malformed file.
        WavResult r;
        r.error = e.what();
        return r;
    }
    return parseWav(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), path);
}

}  // namespace bv::audio
