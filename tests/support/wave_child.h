#pragma once
// OpenAL picks its output driver once per process, so tests that listen to what was played
// run one of their own tests again as a child process, on OpenAL Soft's wave-file driver.
#include <string>
#include <vector>

namespace bvtest {

// Runs this test binary with --gtest_filter=`childTest`, with OpenAL writing its output to
// `wavPath` (the config goes to `confPath`) and `var`=`value` in the environment, so the child
// knows it is the child. Returns the child's exit status, or -1 when it could not be started.
int runOnWaveDevice(const std::string& childTest, const std::string& confPath, const std::string& wavPath,
                    const std::string& var, const std::string& value);

// Runs this test binary with --gtest_filter=`childTest`, OpenAL configured by the file
// `alsoftConf` (and no other ALSOFT_ variable), `var`=`value` in the environment, and its
// standard error written to `stderrPath` (left alone when empty). The exit status as above.
int runChild(const std::string& childTest, const std::string& alsoftConf, const std::string& var,
             const std::string& value, const std::string& stderrPath = "");

// What the wave driver wrote: per output frame, the largest |sample| over the channels.
struct WaveLevels {
    int rate = 0;  // frames per second
    int channels = 0;
    std::vector<float> level;

    // The largest level in [from, to) seconds (clamped to the file), 0 for an empty span.
    float peak(double from, double to) const;
    // Frames at or above `threshold`.
    std::size_t countAtLeast(float threshold) const;
};

// Reads a wave-driver file (32-bit float or 16-bit PCM, plain or extensible); false with the
// reason in `error` when it is not one.
bool readWaveLevels(const std::string& path, WaveLevels& out, std::string& error);

}  // namespace bvtest
