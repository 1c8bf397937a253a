// Numbers on the command line are plain decimal and checked against their option's range; a
// value is never cut to fit (`--size 4294967360x100` became 64x100), read as hexadecimal
// (`--seconds 0x10`), or quoted back whole when it is wrong.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"

using namespace bv::app;
namespace fs = std::filesystem;

namespace {

// Takes the strings by value because the parser wants writable char pointers. The program name
// goes in before any pointer is taken, since an insert can move the strings and leave earlier
// pointers dangling. The vector has no closing null entry, so the count passed along is what
// bounds it.
Options parse(std::vector<std::string> args) {
    args.insert(args.begin(), "brunvale");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return parseOptions(int(argv.size()), argv.data());
}

// Turns a parse into text that can be compared: the message of a std::runtime_error, or
// "(accepted)" when nothing was thrown. An exception of another type is not caught here and fails
// the calling test.
std::string refusal(const std::vector<std::string>& args) {
    try {
        parse(args);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(accepted)";
}

// Each row is one option with one value, and the expected text only has to occur somewhere in the
// message, so many rows give just its start. The sizes are chosen to catch narrowing before the
// range check: 4294967360 is 2^32 + 64, which cut to 32 bits is 64, the smallest allowed width.
// Likewise 2147483648 is one past the largest int and 18446744073709551616 is 2^64, one past the
// largest 64-bit count.
TEST(CommandLine, NumbersOutOfRangeOrNotDecimalAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {{"--matches", "2147483648"}, "--matches needs a whole number from 0 to 1000000, got '2147483648'"},
        {{"--matches", "-1"}, "--matches needs a whole number"},
        {{"--episodes", "99999999999999999999999"}, "--episodes needs a whole number from 0 to 1000000"},
        {{"--frames", "18446744073709551616"}, "--frames needs a whole number from 0 to 18446744073709551615"},
        {{"--frames", "+5"}, "--frames needs a whole number"},
        {{"--frames", " 5"}, "--frames needs a whole number"},
        {{"--seed", "0x10"}, "--seed needs a whole number"},
        {{"--size", "4294967360x100"}, "--size width needs a whole number from 64 to 16384, got '4294967360'"},
        {{"--size", "100x4294967360"}, "--size height needs a whole number from 64 to 16384"},
        {{"--size", "63x100"}, "--size width needs a whole number from 64 to 16384, got '63'"},
        {{"--seconds", "0x10"}, "--seconds needs a decimal number from 0 to 1000000000, got '0x10'"},
        {{"--seconds", "1e3"}, "--seconds needs a decimal number"},
        {{"--seconds", "inf"}, "--seconds needs a decimal number"},
        {{"--seconds", "nan"}, "--seconds needs a decimal number"},
        {{"--seconds", "-1"}, "--seconds needs a decimal number"},
        {{"--seconds", "."}, "--seconds needs a decimal number"},
        {{"--seconds", "1000000001"}, "--seconds needs a decimal number from 0 to 1000000000"},
        {{"--frame-time", "0"}, "--frame-time needs a decimal number from 0.0001 to 1, got '0'"},
        {{"--trainer-timeout", "0"}, "--trainer-timeout needs a decimal number from 0.001 to 86400"},
        {{"--time-scale", "1e9"}, "--time-scale needs a decimal number"},
        {{"--pref", "gold=0x10"}, "--pref gold: the value must be an integer"},
        {{"--pref", "gold=2147483648"}, "--pref gold: the value must be an integer from -2147483648 to 2147483647"},
        {{"--pref", "volume=1e39"}, "--pref volume: the value must be"},
        {{"--data-dir", ""}, "--data-dir needs a folder, got an empty name"},
    };
    for (const auto& c : cases) {
        std::string m = refusal(c.args);
        // Both arguments are printed on failure, so every row needs at least two entries, even
        // where the value is an empty string.
        EXPECT_NE(m.find(c.expected), std::string::npos) << c.args[0] << " " << c.args[1] << ": " << m;
    }
}

// The accepting side of the table above, mostly on the limits themselves: 1000000 matches, a size
// with the largest width and the smallest height, the largest 64-bit seed and the lowest 32-bit
// integer as a preference. A fraction without a leading digit, ".02", is also valid.
TEST(CommandLine, DecimalNumbersInRangeAreTakenAsWritten) {
    Options o = parse({"--matches", "1000000", "--size", "16384x64", "--seconds", "0.5", "--frame-time", ".02",
                       "--seed", "18446744073709551615", "--trainer-timeout", "3", "--time-scale", "1000.0",
                       "--pref", "gold=-2147483648", "--pref", "volume=0.25", "--data-dir", "d"});
    EXPECT_EQ(o.matches, 1000000);
    EXPECT_EQ(o.width, 16384);
    EXPECT_EQ(o.height, 64);
    // 0.5 has an exact binary form, so plain equality holds. The frame time of 0.02 has none and
    // is compared with a float tolerance instead.
    EXPECT_EQ(*o.seconds, 0.5);
    EXPECT_FLOAT_EQ(o.frameTime, 0.02f);
    EXPECT_EQ(*o.seed, 18446744073709551615ull);
    EXPECT_EQ(o.trainerTimeout, 3.0);
    EXPECT_EQ(o.trainTimeScale, 1000.0f);
    // A repeated --pref adds an entry rather than replacing the one before. Only the count is
    // checked here, not the stored values.
    EXPECT_EQ(o.prefs.size(), 2u);
    EXPECT_EQ(o.dataDir, "d");
}

TEST(CommandLine, BadInputIsQuotedShort) {
    const std::string huge(100000, 'z');
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--" + huge}, {"--matches", huge}, {"--size", huge}, {"--size", huge + "x1"},
          {"--player", huge}, {"--pref", huge}, {"--seconds", huge}}) {
        std::string m = refusal(args);
        EXPECT_NE(m, "(accepted)");
        // The limit covers the whole message, not just the quoted part. The failure text is cut to
        // 400 characters so that a regression does not print all 100000.
        EXPECT_LT(m.size(), 300u) << m.substr(0, 400);
        // The digits after the dots are matched only as far as 1000, which suits both argument
        // lengths in the list: 100000 for the plain one, and 100002 where "--" or "x1" is added.
        EXPECT_NE(m.find("... (1000"), std::string::npos) << m.substr(0, 400);
    }
    // A scene name is checked when it is loaded; the message quotes it short too.
    std::string dir = (fs::temp_directory_path() / ("bv_cli_" + std::to_string(::getpid()))).string();
    // Parsing must succeed with this scene name, since a throw here would fail the test. The
    // refusal comes from run, as an exit status and a line on stderr.
    Options o = parse({"--headless", "--scene", huge, "--frames", "1", "--data-dir", dir});
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(o), kExitBadInput);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(err.size(), 300u);
    EXPECT_NE(err.find("is not allowed"), std::string::npos) << err.substr(0, 400);
    fs::remove_all(dir);
}

// `--script /dev/zero` grew the game to 24 GB; now it stops before the first frame.
TEST(CommandLine, ScriptsThatAreNotFilesEndTheRunWithStatusTwo) {
    // The folder has two uses, as the data folder and as the second script path, so it must exist
    // before the loop. The process id in its name keeps test processes running side by side apart.
    std::string dir = (fs::temp_directory_path() / ("bv_cli_" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    for (const std::string& script : {std::string("/dev/zero"), dir}) {
        Options o = parse({"--headless", "--scene", "EngineDemo", "--frames", "1", "--script", script, "--data-dir", dir});
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(o), kExitBadInput) << script;
        std::string err = testing::internal::GetCapturedStderr();
        // The expected text stops at "is a", before the kind of thing found, so one check fits
        // both the device and the folder.
        EXPECT_NE(err.find(script + ": the input script is a"), std::string::npos) << err;
    }
    fs::remove_all(dir);
}

}  // namespace
