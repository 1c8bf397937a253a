/*
 * Runs one test of this binary again in a child process with its own OpenAL settings, and turns a
 * wave file into levels that can be checked. runOnWaveDevice writes the config and passes it to
 * runChild, which builds the environment, spawns the child and waits for it. Once the child has
 * exited and the file is complete, readWaveLevels fills a WaveLevels, whose methods answer
 * questions about loudness over time.
 */
#include "support/wave_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

extern char** environ;

namespace bvtest {

int runChild(const std::string& childTest, const std::string& alsoftConf, const std::string& var,
             const std::string& value, const std::string& stderrPath) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        // An inherited copy of var could be found before the new one. The "=" keeps longer names
        // that merely start with var.
        if (v.starts_with("ALSOFT_") || v.starts_with(var + "=")) continue;
        env.emplace_back(v);
    }
    env.push_back("ALSOFT_CONF=" + alsoftConf);
    env.push_back(var + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once env is complete, as a later push_back could move the strings.
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + childTest;
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (!stderrPath.empty())
        posix_spawn_file_actions_addopen(&files, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    // posix_spawn returns the error number itself.
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child killed by a signal has no exit status and also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runOnWaveDevice(const std::string& childTest, const std::string& confPath, const std::string& wavPath,
                    const std::string& var, const std::string& value) {
    {
        // The block closes the stream, so the config is on disk before the child reads it.
        std::ofstream c(confPath);
        c << "[general]\ndrivers=wave\n[wave]\nfile=" << wavPath << "\n";
    }
    return runChild(childTest, confPath, var, value);
}

float WaveLevels::peak(double from, double to) const {
    const double n = double(level.size());
    // Clamped while still a double, since converting a negative value to size_t is undefined. At a
    // rate of 48000, 0.5 s is index 24000.
    const auto a = std::size_t(std::clamp(from * rate, 0.0, n));
    const auto b = std::size_t(std::clamp(to * rate, 0.0, n));
    if (a >= b) return 0.0f;
    return *std::max_element(level.begin() + std::ptrdiff_t(a), level.begin() + std::ptrdiff_t(b));
}

std::size_t WaveLevels::countAtLeast(float threshold) const {
    return std::size_t(std::count_if(level.begin(), level.end(), [&](float v) { return v >= threshold; }));
}

bool readWaveLevels(const std::string& path, WaveLevels& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Little-endian reads without a bounds check: the caller makes sure the bytes exist.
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
        if (std::memcmp(&b[pos], "fmt ", 4) == 0 && body + 16 <= b.size()) {
            tag = u16(body);
            out.channels = int(u16(body + 2));
            out.rate = int(u32(body + 4));
            bits = u16(body + 14);
            // 0xFFFE marks the extensible format, where the real tag is the first two bytes of the
            // sub-format field.
            if (tag == 0xFFFE && body + 26 <= b.size()) tag = u16(body + 24);
        } else if (std::memcmp(&b[pos], "data", 4) == 0) {
            const std::size_t width = bits / 8;
            // A data chunk ahead of "fmt " still has tag and bits at 0 and is refused here, before
            // width is used as a divisor.
            if (out.channels <= 0 || out.rate <= 0 || !((tag == 3 && bits == 32) || (tag == 1 && bits == 16))) {
                error = "unexpected output format tag " + std::to_string(tag) + ", " + std::to_string(bits) + " bits";
                return false;
            }
            // The stated length is cut to the bytes present, and a partial last frame is dropped:
            // 4003 bytes of 16-bit stereo give 1000 frames.
            const std::size_t frames = std::min<std::size_t>(len, b.size() - body) / (width * out.channels);
            out.level.assign(frames, 0.0f);
            for (std::size_t f = 0; f < frames; ++f)
                for (int c = 0; c < out.channels; ++c) {
                    const std::size_t at = body + (f * out.channels + c) * width;
                    float v;
                    if (tag == 3) {
                        std::uint32_t raw = u32(at);
                        std::memcpy(&v, &raw, 4);
                    } else {
                        v = static_cast<std::int16_t>(u16(at)) / 32768.0f;
                    }
                    out.level[f] = std::max(out.level[f], std::fabs(v));
                }
            return true;
        }
        // RIFF pads chunks to an even size, so a length of 5 moves on by 6.
        pos = body + len + (len & 1u);
    }
    error = "no data chunk";
    return false;
}

}  // namespace bvtest
