#pragma once
// The command line of `brunvale`.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bv::app {

struct Options {
    enum class Mode { Window, Headless, Demo, Screenshot, Train, Eval, Help } mode = Mode::Window;
    std::string scene;               // empty: the game's first scene
    std::optional<double> seconds;   // game seconds to run (headless)
    std::optional<std::uint64_t> frames;
    float frameTime = 1.0f / 60.0f;  // seconds per frame in headless runs and recordings
    bool frameTimeGiven = false;     // --frame-time was on the command line
    std::optional<std::uint64_t> seed;
    std::string dataDir;             // empty: $XDG_DATA_HOME/brunvale
    std::string assets;              // empty: $BRUNVALE_ASSETS, else the folder beside the program
    std::string lang;                // empty: from the environment
    std::string script;
    std::string player = "idle";     // headless player: idle, bot, script
    int matches = 0;
    bool json = false;
    bool log = false;
    bool present = false;            // --present: run presentation-only work where nothing is drawn
    bool fullscreen = false;
    int width = 1280, height = 720;
    bool sizeGiven = false;          // --size was on the command line
    std::string record;              // window: write the run's input here as a recording
    std::string recordedStateHash;   // from the --script's recording header, when it has one
    std::vector<std::pair<std::string, std::string>> prefs;
    std::string screenshot;
    std::string connect;
    float trainTimeScale = 20.0f;
    bool allowRemote = false;        // --train: allow a trainer that is not on this machine
    double trainerTimeout = 30.0;    // --train: seconds to wait for the trainer before giving up
    std::string models;
    int episodes = 0;
};

// Throws std::runtime_error with a message for the user on a bad command line.
Options parseOptions(int argc, char** argv);
const char* helpText();

}  // namespace bv::app
