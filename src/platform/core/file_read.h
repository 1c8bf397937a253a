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
// Input scripts are parsed as they are read, never held whole, so the cap only bounds the
// time a load can take: a soak run's 1000 matches of random touches are 44 MB.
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

// The regular file at `path` read a piece at a time, for files parsed as they stream in: the
// same refusals, cap and messages as readRegularFile, without holding the whole file.
class RegularFileReader {
public:
    RegularFileReader(const std::string& path, std::size_t cap, std::string_view what);  // FileReadError
    ~RegularFileReader();
    RegularFileReader(const RegularFileReader&) = delete;
    RegularFileReader& operator=(const RegularFileReader&) = delete;
    // Up to `n` bytes into `dst`; 0 at the end of the file. FileReadError when a read fails or
    // the file grows past the cap.
    std::size_t read(char* dst, std::size_t n);
    // The file's size when it was opened.
    std::size_t sizeAtOpen() const { return size_; }

private:
    std::string name_, what_;
    std::size_t cap_ = 0, size_ = 0, done_ = 0;
    int fd_ = -1;
};

// "4 MiB", "64 KiB", "1234 bytes": a cap or a size in messages and docs.
std::string sizeText(std::size_t bytes);

}  // namespace bv
