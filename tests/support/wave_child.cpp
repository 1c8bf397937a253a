#include "support/wave_child.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string_view>
#include <vector>

extern char** environ;

namespace bvtest {

int runOnWaveDevice(const std::string& childTest, const std::string& confPath, const std::string& wavPath,
                    const std::string& var, const std::string& value) {
    {
        std::ofstream c(confPath);
        c << "[general]\ndrivers=wave\n[wave]\nfile=" << wavPath << "\n";
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("ALSOFT_") || v.starts_with(var + "=")) continue;
        env.emplace_back(v);
    }
    env.push_back("ALSOFT_CONF=" + confPath);
    env.push_back(var + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + childTest;
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace bvtest
