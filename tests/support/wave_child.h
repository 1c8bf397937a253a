#pragma once
// OpenAL picks its output driver once per process, so tests that listen to what was played
// run one of their own tests again as a child process, on OpenAL Soft's wave-file driver.
#include <string>

namespace bvtest {

// Runs this test binary with --gtest_filter=`childTest`, with OpenAL writing its output to
// `wavPath` (the config goes to `confPath`) and `var`=`value` in the environment, so the child
// knows it is the child. Returns the child's exit status, or -1 when it could not be started.
int runOnWaveDevice(const std::string& childTest, const std::string& confPath, const std::string& wavPath,
                    const std::string& var, const std::string& value);

}  // namespace bvtest
