/*
 * Opens regular files under a size cap and reads them whole or a piece at a time. readRegularFile
 * loops over a RegularFileReader, whose constructor checks kind and size and whose read() keeps a
 * running total against the cap. Failures leave as FileReadError, carrying errno for system calls
 * and 0 for refusals.
 */
#include "platform/core/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/core/json_text.h"

namespace bv {
namespace {

const char* kindOf(mode_t m) {
    if (S_ISDIR(m)) return "a folder";
    if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
    if (S_ISFIFO(m)) return "a pipe";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}

// Owns the descriptor while the constructor can still throw, since ~RegularFileReader does not run
// for an object whose constructor failed.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool FileReadError::missing() const { return error == ENOENT; }

// Uses a larger unit only for exact multiples, so nothing is rounded: 65536 gives "64 KiB", 1536
// gives "1536 bytes".
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024, kMiB = kKiB * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

namespace {

FileReadError sysFail(const std::string& name, std::string_view what, const char* verb) {
    // Saved first, because building the message may change errno.
    int err = errno;
    return FileReadError(name + ": cannot " + verb + " the " + std::string(what) + ": " +
                             (err == ENOENT ? "no such file" : std::strerror(err)),
                         err);
}

FileReadError grew(const std::string& name, std::string_view what, std::size_t cap) {
    return FileReadError(name + ": the " + std::string(what) + " grew past the limit of " + sizeText(cap) +
                             " while it was read",
                         0);
}

}  // namespace

RegularFileReader::RegularFileReader(const std::string& path, std::size_t cap, std::string_view what)
    : name_(json_text::clip(path, 200)), what_(what), cap_(cap) {
    auto refuse = [&](mode_t m) -> FileReadError {
        return FileReadError(name_ + ": the " + what_ + " is " + kindOf(m) + ", not a file", 0);
    };
    // Looked at before it is opened: opening a device can have effects of its own. The open
    // does not wait for a writer if a pipe took the file's place since.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw sysFail(name_, what_, "open");
    if (!S_ISREG(st.st_mode)) throw refuse(st.st_mode);
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (f.fd < 0) throw sysFail(name_, what_, "open");
    // Kind and size are taken again from the open descriptor, as the path may name another file by
    // now.
    if (::fstat(f.fd, &st) != 0) throw sysFail(name_, what_, "read");
    if (!S_ISREG(st.st_mode)) throw refuse(st.st_mode);
    if (std::uint64_t(st.st_size) > cap)
        throw FileReadError(name_ + ": the " + what_ + " is " + std::to_string(st.st_size) +
                                " bytes, more than the limit of " + sizeText(cap),
                            0);
    size_ = std::size_t(st.st_size);
    // Nothing below can throw, so ownership passes from f to the object.
    fd_ = f.fd;
    f.fd = -1;
}

RegularFileReader::~RegularFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

// done_ is at most cap_ on entry, so a non-zero n stays at least 1 and a result of 0 means the end
// of the file.
std::size_t RegularFileReader::read(char* dst, std::size_t n) {
    // One byte past the cap shows a file that grew while it was read.
    n = std::min(n, cap_ + 1 - done_);
    for (;;) {
        ssize_t got = ::read(fd_, dst, n);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw sysFail(name_, what_, "read");
        }
        done_ += std::size_t(got);
        if (done_ > cap_) throw grew(name_, what_, cap_);
        return std::size_t(got);
    }
}

std::string readRegularFile(const std::string& path, std::size_t cap, std::string_view what) {
    RegularFileReader r(path, cap, what);
    std::string bytes(r.sizeAtOpen(), '\0');
    std::size_t done = 0;
    for (;;) {
        // Reached once the size at open has been read, or at once for an empty file. The extra
        // room lets a further read see the end: under a large cap, a 10-byte file grows to 4096,
        // reads 0 and is cut back to 10.
        if (done == bytes.size()) bytes.resize(std::min(cap + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
        std::size_t n = r.read(bytes.data() + done, bytes.size() - done);
        if (n == 0) break;
        done += n;
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace bv
