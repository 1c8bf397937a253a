// Files from outside are read whole only when they are regular files within their cap. Devices,
// pipes, folders and sockets are refused at once, naming the file: reading /dev/zero as an input
// script grew the game to 24 GB, and a pipe with no writer would never end.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/core/file_read.h"
#include "platform/core/input.h"

using namespace bv;
namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test processes running side by side apart. Tests within one
// process share the name, so each Folder must be gone before the next is made; the destructor also
// removes the pipe and the socket.
struct Folder {
    fs::path dir = fs::temp_directory_path() / ("bv_read_" + std::to_string(::getpid()));
    Folder() { fs::create_directories(dir); }
    ~Folder() { fs::remove_all(dir); }
    std::string file(const std::string& name, const std::string& text) const {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the path is handed back.
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
};

// Returns a marker text when nothing is thrown, so a missing error fails the caller's comparison
// with a readable value.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(FileRead, RegularFilesUpToTheCapAreReadWhole) {
    Folder d;
    // The cap is inclusive: 10 bytes pass a cap of 10, while the next test has 11 bytes refused.
    EXPECT_EQ(readRegularFile(d.file("a.json", "0123456789"), 10, "scene"), "0123456789");
    EXPECT_EQ(readRegularFile(d.file("e.json", ""), 10, "scene"), "");
    std::string big(3 << 20, 'b');
    EXPECT_EQ(readRegularFile(d.file("big.bin", big), 4 << 20, "model file"), big);
}

TEST(FileRead, EverythingElseIsRefusedNamingTheFile) {
    Folder d;
    std::string fifo = (d.dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string sock = (d.dir / "sock").string();
    int sfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    // Binding creates the socket's file, and no listen is needed because only the file's type
    // matters here. The path has to fit in sun_path, since the case below looks the socket up by
    // its full name.
    ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct Case {
        std::string path;
        std::size_t cap;
        const char* expected;
        bool missing;
    };
    // Limits appear in the message as MiB or as plain bytes, depending on their size. Only the
    // path that does not exist may report itself as missing; the refused ones do exist.
    const Case cases[] = {
        {d.file("eleven", "01234567890"), 10, "the input script is 11 bytes, more than the limit of 10 bytes", false},
        {d.file("mib", std::string((1 << 20) + 1, 'x')), 1 << 20, "more than the limit of 1 MiB", false},
        {d.dir.string(), 1 << 20, "the input script is a folder, not a file", false},
        {"/dev/zero", 1 << 20, "the input script is a device, not a file", false},
        {"/dev/null", 1 << 20, "the input script is a device, not a file", false},
        {fifo, 1 << 20, "the input script is a pipe, not a file", false},
        {sock, 1 << 20, "the input script is a socket, not a file", false},
        {(d.dir / "none.json").string(), 1 << 20, "cannot open the input script: no such file", true},
    };
    for (const auto& c : cases) {
        try {
            readRegularFile(c.path, c.cap, "input script");
            ADD_FAILURE() << c.path << " was read";
        } catch (const FileReadError& e) {
            std::string m = e.what();
            EXPECT_EQ(m.rfind(c.path + ": ", 0), 0u) << m;
            EXPECT_NE(m.find(c.expected), std::string::npos) << m;
            EXPECT_EQ(e.missing(), c.missing) << m;
        }
    }
    ::close(sfd);
}

TEST(FileRead, InputScriptsFromDevicesFailAtOnce) {
    for (const char* dev : {"/dev/zero", "/dev/urandom"}) {
        std::string m = errorOf([&] { InputScript::load(dev); });
        EXPECT_EQ(m, std::string(dev) + ": the input script is a device, not a file");
    }
    Folder d;
    std::string huge = d.file("huge.json", "");
    // One byte over the cap is enough to be refused, and the expected text also pins the cap at
    // 128 MiB.
    fs::resize_file(huge, file_caps::kInputScript + 1);  // sparse: no disk is spent
    EXPECT_NE(errorOf([&] { InputScript::load(huge); }).find("more than the limit of 128 MiB"), std::string::npos);
}

// 4 << 20 is 4194304 bytes, exactly 4 MiB, and 65536 is exactly 64 KiB; 1000 is less than one KiB
// and stays in bytes.
TEST(FileRead, SizesReadAsUnits) {
    EXPECT_EQ(sizeText(4 << 20), "4 MiB");
    EXPECT_EQ(sizeText(64 * 1024), "64 KiB");
    EXPECT_EQ(sizeText(1000), "1000 bytes");
}

}  // namespace
