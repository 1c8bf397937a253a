// Without a sound card the game says so in one line and nothing else: the sound libraries'
// own lines and the diagnostic log's lines stay out of the terminal unless --log asks for them.
// The child starts the game as the window mode does, without the window, with OpenAL Soft told
// to use an ALSA device that no machine has.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/core/engine.h"
#include "support/wave_child.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVar = "BV_QUIET_START_ARGS";
constexpr const char* kNoDevice = "warning: audio: no output device could be opened; sound is off";

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST(QuietStart, WithoutASoundCardOneWarningAndWithLogTheLibrariesLinesToo) {
    const std::string dir = testing::TempDir();
    const std::string conf = dir + "/bv_quiet_alsoft.conf", err = dir + "/bv_quiet_stderr.txt";
    {
        std::ofstream c(conf);
        c << "[general]\ndrivers=alsa\n[alsa]\ndevice=brunvale_no_such_device\n";
    }
    // Without --log: exactly the warning.
    ASSERT_EQ(bvtest::runChild("QuietStartChild.StartsTheTitle", conf, kChildVar, "plain", err), 0);
    EXPECT_EQ(linesOf(err), std::vector<std::string>{kNoDevice});

    // With it: the warning, the language line, and what OpenAL Soft and ALSA said.
    ASSERT_EQ(bvtest::runChild("QuietStartChild.StartsTheTitle", conf, kChildVar, "--log", err), 0);
    const std::vector<std::string> lines = linesOf(err);
    auto has = [&](const std::string& part) {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has(kNoDevice));
    EXPECT_TRUE(has("languageStr=en"));
    EXPECT_TRUE(has("brunvale_no_such_device")) << "the libraries' own lines";
    EXPECT_GT(lines.size(), 2u);
}

// The child half of the test above; does nothing in a normal run.
TEST(QuietStartChild, StartsTheTitle) {
    const char* how = std::getenv(kChildVar);
    if (!how) GTEST_SKIP() << "runs only inside QuietStart.WithoutASoundCardOneWarningAndWithLogTheLibrariesLinesToo";
    fs::path data = fs::temp_directory_path() / ("bv_quiet_" + std::to_string(::getpid()));
    std::vector<std::string> args = {"brunvale", "--data-dir", data.string(), "--lang", "en"};
    if (std::string(how) == "--log") args.push_back("--log");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    bv::app::Options o = bv::app::parseOptions(int(argv.size()), argv.data());
    {
        bv::Engine e;
        bv::app::configureEngine(e, o);
        e.loadScene(bv::app::kFirstScene);
        for (int i = 0; i < 30; ++i) e.frame(1.0f / 60);
    }
    fs::remove_all(data);
}

}  // namespace
