#pragma once
// Recorded runs: `--record FILE` in window mode writes the run's input as an input script with
// what a replay needs beside it (docs/input-scripts.md, "Recorded runs"); a run given that file
// as its `--script` starts the way the recording did.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/options.h"

namespace bv {
class Engine;
}

namespace bv::app {

// The header of a recorded run; every field is missing from a hand-written script.
struct RecordingHeader {
    std::optional<std::uint64_t> seed;
    std::string scene;
    std::string lang;
    std::optional<int> width, height;
    std::optional<float> frameTime;
    std::optional<std::uint64_t> frames;
    // The player's standing the run started from.
    std::optional<int> level, gold, health, speed, steer;
    std::string stateHash;  // the world's state hash when the recording ended
};

// The header of the script file `path` from its top-level fields (InputScript::load's `top`).
// Throws std::runtime_error naming the file and the field when one is of the wrong kind.
RecordingHeader recordingHeader(const nlohmann::json& top, const std::string& path);

// What the command line leaves open is taken from the header: seed, scene, language, screen
// size, frame time, and the number of frames when no other limit is given.
void applyRecordingHeader(Options& o, const RecordingHeader& h);

// Refuses (std::runtime_error naming the file, the field and the values) a store whose
// standing differs from the one the recording started from.
void checkRecordedStanding(Engine& e, const RecordingHeader& h, const std::string& path);

// Keeps the input of a window run from construction on and writes it as a recording.
class Recorder {
public:
    // Starts recording; the scene is the one the run starts in.
    Recorder(Engine& e, const Options& o, const std::string& scene);
    // Writes the file (a temporary first, then renamed over it). False, with `error` set, when
    // it cannot be written.
    bool finish(std::string& error);

private:
    Engine& e_;
    std::string path_;
    RecordingHeader header_;
};

}  // namespace bv::app
