#pragma once
// The TCP connection to the trainer, and the game's side of the protocol over it.
//
// The trainer listens on a loopback port and starts the game with --connect 127.0.0.1:PORT, so
// one trainer can run several games. Every frame read and every message written has a deadline
// of the socket's timeout, however the bytes trickle in; nothing waits forever.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/agents/agent_system.h"
#include "platform/agents/trainer_protocol.h"

namespace bv::trainer {

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
};
// "127.0.0.1:5005", "localhost:5005", "[::1]:5005". Throws std::invalid_argument.
Endpoint parseEndpoint(const std::string& text);

// One framed stream socket. Move-only; closes on destruction.
class FrameSocket {
public:
    FrameSocket() = default;
    explicit FrameSocket(int fd, double timeoutSeconds);
    FrameSocket(FrameSocket&& o) noexcept;
    FrameSocket& operator=(FrameSocket&& o) noexcept;
    ~FrameSocket();

    // Connects with a timeout. Unless allowRemote, every address the host resolves to must be a
    // loopback address (127.0.0.0/8, ::1); otherwise std::invalid_argument. Connection failures
    // are TrainerError.
    static FrameSocket connect(const Endpoint& to, double timeoutSeconds, bool allowRemote = false);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void setTimeout(double seconds);
    double timeout() const { return timeout_; }

    // Sends bytes holding whole frames, all of them within the timeout. TrainerError on failure
    // or timeout.
    void send(std::span<const std::uint8_t> bytes);
    // Reads one frame into `payload` (resized to the payload; its capacity is kept), all of it
    // within the timeout. TrainerError for a closed socket, a timeout, a frame cut short, a
    // length of 0 or over kMaxFrameBytes, or an unknown type.
    FrameType receive(std::vector<std::uint8_t>& payload);
    void close();

private:
    // Reads until `need` bytes of a frame's start are buffered, taking with the same call
    // whatever else has come: a whole Step or Actions frame is one read, not three.
    void fill(std::size_t need, std::chrono::steady_clock::time_point deadline);
    // The `n` bytes of a frame from its `done`th of `of`, straight into `dst`.
    void readExactly(std::uint8_t* dst, std::size_t n, std::size_t done, std::size_t of,
                     std::chrono::steady_clock::time_point deadline);
    // Some bytes (> 0), or what recv gave (errno set) once the deadline passed or the peer closed.
    ssize_t recvSome(std::uint8_t* dst, std::size_t n, std::chrono::steady_clock::time_point deadline);
    [[noreturn]] void readFailed(ssize_t r, bool frameStarted, std::size_t done, std::size_t of) const;
    int fd_ = -1;
    double timeout_ = 30.0;
    // Bytes read ahead of the frames taken so far.
    std::vector<std::uint8_t> rx_;
    std::size_t rxBegin_ = 0, rxEnd_ = 0;
};

// A listening loopback socket (the trainer's side; tests and tools).
class LoopbackListener {
public:
    // Binds 127.0.0.1 on `port` (0: any free port). TrainerError on failure.
    explicit LoopbackListener(std::uint16_t port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    std::uint16_t port() const { return port_; }
    // Waits at most timeoutSeconds for one connection. TrainerError on timeout.
    FrameSocket accept(double timeoutSeconds);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The game's side of a training run: handshake, then one Step/answer exchange per agent step.
class TrainerClient : public RemoteTrainer {
public:
    explicit TrainerClient(FrameSocket socket);
    ~TrainerClient() override;

    // Sends HELLO and waits for HELLO_ACK; a trainer of another version, an ERROR or CLOSE
    // answer, or anything else is a TrainerError.
    void handshake(const BehaviorLayout& layout);
    // After a scene reload: the new scene must serve the same behaviour (TrainerError if not).
    void checkSameBehavior(const BehaviorLayout& layout) const;
    const BehaviorLayout& layout() const { return layout_; }

    // RemoteTrainer: sends the batch's Step and reads the answer. Allocates nothing once the
    // buffers have grown at the handshake.
    Reply exchange(StepBatch& batch) override;

    // Tells the trainer the run is over (CLOSE) or why it ends (ERROR). Never throws.
    void sendClose() noexcept;
    void sendError(const std::string& text) noexcept;
    FrameSocket& socket() { return socket_; }
    std::uint64_t exchanges() const { return exchanges_; }

private:
    FrameSocket socket_;
    BehaviorLayout layout_;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> in_;
    std::uint64_t exchanges_ = 0;
    bool closed_ = false;
};

}  // namespace bv::trainer
