#pragma once
// Whole files from outside the program (scenes, templates, input scripts, the store, models,
// sounds, fonts) are read through here: only regular files, and never more than a cap, so a
// device, a pipe or a huge file ends in an error that names it instead of a hang or an
// exhausted memory.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bv {

// Size caps per kind of file, far above the largest file of each kind the game ships
// (docs/fuzzing.md lists them with the shipped sizes).
namespace file_caps {
constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr std::size_t kScene = 4 * kMiB;
constexpr std::size_t kTemplate = 4 * kMiB;
constexpr std::size_t kInputScript = 128 * kMiB;
constexpr std::size_t kStore = 1 * kMiB;
constexpr std::size_t kModel = 64 * kMiB;
constexpr std::size_t kSound = 64 * kMiB;
constexpr std::size_t kFont = 32 * kMiB;
constexpr std::size_t kSettings = 64 * 1024;
}  // namespace file_caps

// A file that could not be read whole; the message names the file and says why.
struct FileReadError : std::runtime_error {
    FileReadError(const std::string& message, int error) : std::runtime_error(message), error(error) {}
    int error;  // errno of the failed call; 0 when the file's kind or size was refused
    // Nothing is at the path (a first run, say, for files the game writes itself).
    bool missing() const;
};

// The bytes of the regular file at `path`. `what` names the file's role in messages ("scene",
// "input script"). A folder, device, pipe or socket is refused before anything is read, and so
// is a file over `cap` bytes, or one that grows past it while it is read.
std::string readRegularFile(const std::string& path, std::size_t cap, std::string_view what);

// "4 MiB", "64 KiB", "1234 bytes": a cap or a size in messages and docs.
std::string sizeText(std::size_t bytes);

}  // namespace bv
