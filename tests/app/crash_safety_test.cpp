// Kills a headless run at random moments and checks that the progress file always parses and
// never goes back past a save that had finished.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace fs = std::filesystem;

namespace {

int cycles() {
    const char* n = std::getenv("BRUNVALE_CRASH_CYCLES");  // the long run sets hundreds
    return n ? std::max(1, std::atoi(n)) : 6;
}

TEST(CrashSafety, StoreSurvivesSigkillAtRandomMoments) {
    fs::path dir = fs::temp_directory_path() / ("bv_crash_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> waitMs(30, 250);
    long long last = 0;
    int parsedAfterKill = 0;
    for (int i = 0; i < cycles(); ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string d = dir.string();
            const char* args[] = {"brunvale", "--headless", "--scene", "StoreSoak", "--seconds", "1000000",
                                  "--data-dir", d.c_str(), nullptr};
            auto o = bv::app::parseOptions(8, const_cast<char**>(args));
            std::freopen("/dev/null", "w", stderr);
            ::_exit(bv::app::run(o));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended by itself";
        fs::path prefs = dir / "prefs.json";
        if (!fs::exists(prefs)) continue;  // killed before its first save
        std::ifstream in(prefs);
        std::stringstream ss;
        ss << in.rdbuf();
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(ss.str())) << "cycle " << i << ": " << ss.str();
        long long ticks = j.value("ticks", 0LL);
        EXPECT_GE(ticks, last) << "cycle " << i << " went back";
        last = ticks;
        ++parsedAfterKill;
        for (auto& f : fs::directory_iterator(dir))
            EXPECT_EQ(f.path().filename().string().find("corrupt"), std::string::npos) << f.path();
    }
    EXPECT_GT(parsedAfterKill, 0);
    EXPECT_GT(last, 0);
    fs::remove_all(dir);
}

}  // namespace
