/*
 * Carries trainer protocol frames over TCP and runs the game's side of the conversation.
 * FrameSocket sends whole frames and cuts the incoming byte stream back into frames through a
 * read-ahead buffer, with one deadline per message. It is obtained from connect on the game's side
 * or from LoopbackListener::accept on the trainer's side. TrainerClient needs handshake first,
 * which fixes the layout, then one exchange per Step; sendClose or sendError ends the run.
 * Connection failures surface as TrainerError, unusable addresses as std::invalid_argument.
 */
#include "platform/agents/trainer_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/core/json_text.h"

namespace bv::trainer {
namespace {

// Reads errno, so it must run before any cleanup call such as ::close that may overwrite it.
std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Rounds up, so a wait of 0.0004 s becomes 1 ms instead of a poll that returns at once. The
// negated test also sends NaN to 0, and the cap of 1e9 ms keeps the value within int.
int timeoutMs(double seconds) {
    if (!(seconds > 0)) return 0;
    return seconds > 1e6 ? 1000000000 : int(std::ceil(seconds * 1000.0));
}

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", s);
    return buf;
}

// Accepts the whole 127.x.x.x block, the IPv6 loopback, and IPv4 loopback mapped into IPv6, where
// byte 12 holds the first IPv4 octet.
bool isLoopback(const sockaddr* a) {
    if (a->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(a);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (a->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

using Clock = std::chrono::steady_clock;

// The clamp to 1e6 seconds keeps the conversion to clock ticks from overflowing. Zero gives a
// deadline of now, so only what is ready at once gets through.
Clock::time_point deadlineAfter(double seconds) {
    if (!(seconds > 0)) return Clock::now();
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, 1e6)));
}

double secondsLeft(Clock::time_point deadline) {
    return std::max(0.0, std::chrono::duration<double>(deadline - Clock::now()).count());
}

// Waits until fd is ready for `events`; false on timeout.
bool waitFor(int fd, short events, double timeoutSeconds) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs(timeoutSeconds));
        // Also reached when poll reports just an error or hang-up; the caller's next socket call
        // then finds out which.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) throw TrainerError(sysError("poll"));
    }
}

void applyTimeout(int fd, double s) {
    timeval tv{};
    tv.tv_sec = time_t(s);
    // The fraction goes into microseconds: 2.5 s becomes 2 s and 500000 us.
    tv.tv_usec = suseconds_t((s - double(tv.tv_sec)) * 1e6);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// Brackets keep the colons of an IPv6 host apart from the one before the port: "[::1]:5000" gives
// host "::1" and port 5000. Without brackets the last colon separates the two.
Endpoint parseEndpoint(const std::string& text) {
    Endpoint e;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw std::invalid_argument("--connect needs HOST:PORT, got '" + json_text::clip(text) + "'");
        e.host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0)
            throw std::invalid_argument("--connect needs HOST:PORT, got '" + json_text::clip(text) + "'");
        e.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    // -1 marks a bad port and sticks: "80a" goes 8, 80, -1. The limit of five characters keeps the
    // sum at 99999 or less, so it cannot overflow before the range check.
    long p = portText.empty() || portText.size() > 5 ? -1 : 0;
    for (char c : portText) p = p < 0 || c < '0' || c > '9' ? -1 : p * 10 + (c - '0');
    if (p < 1 || p > 65535)
        throw std::invalid_argument("--connect: port must be 1 to 65535, got '" + json_text::clip(portText) + "'");
    e.port = std::uint16_t(p);
    return e;
}

// Takes ownership of fd, which close or the destructor releases.
FrameSocket::FrameSocket(int fd, double timeoutSeconds) : fd_(fd) { setTimeout(timeoutSeconds); }

// Bytes already read ahead move with the descriptor, since they may hold part of the next frame.
// The source is left at -1 so that its destructor does not close the connection now owned here.
FrameSocket::FrameSocket(FrameSocket&& o) noexcept
    : fd_(o.fd_), timeout_(o.timeout_), rx_(std::move(o.rx_)), rxBegin_(o.rxBegin_), rxEnd_(o.rxEnd_) {
    o.fd_ = -1;
    o.rxBegin_ = o.rxEnd_ = 0;
}

FrameSocket& FrameSocket::operator=(FrameSocket&& o) noexcept {
    if (this != &o) {
        // The connection held so far is released first; the self-assignment test keeps this from
        // closing the very socket being moved.
        close();
        fd_ = o.fd_;
        timeout_ = o.timeout_;
        rx_ = std::move(o.rx_);
        rxBegin_ = o.rxBegin_;
        rxEnd_ = o.rxEnd_;
        o.fd_ = -1;
        o.rxBegin_ = o.rxEnd_ = 0;
    }
    return *this;
}

FrameSocket::~FrameSocket() { close(); }

// Can be called repeatedly: fd_ becomes -1 after the first call. Unread buffered bytes are dropped
// with the connection.
void FrameSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    rxBegin_ = rxEnd_ = 0;
}

void FrameSocket::setTimeout(double s) {
    // Kept even when the socket is closed, because send and receive compute their deadlines from
    // it.
    timeout_ = s;
    if (fd_ >= 0) applyTimeout(fd_, s);
}

// Tries the resolved addresses in order and returns the first that connects. The timeout applies
// to each address separately, so two silent ones can take twice as long.
FrameSocket FrameSocket::connect(const Endpoint& to, double timeoutSeconds, bool allowRemote) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string port = std::to_string(to.port);
    int rc = ::getaddrinfo(to.host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) throw std::invalid_argument("--connect: cannot resolve '" + json_text::clip(to.host) + "': " + gai_strerror(rc));
    // Releases the address list on every way out, including the throws below.
    struct Free {
        addrinfo* l;
        ~Free() { ::freeaddrinfo(l); }
    } freeList{list};
    // Every resolved address has to be loopback, not just one, because the loop below may end up
    // connected to whichever answers.
    if (!allowRemote) {
        for (addrinfo* a = list; a; a = a->ai_next)
            if (!isLoopback(a->ai_addr))
                throw std::invalid_argument("--connect: '" + json_text::clip(to.host) +
                                            "' is not a loopback address; the trainer must run on this machine "
                                            "(--allow-remote lifts this)");
    }
    std::string lastError = "no address";
    for (addrinfo* a = list; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = sysError("socket");
            continue;
        }
        // Non-blocking mode makes connect return with EINPROGRESS, so that waitFor can bound the
        // wait. The saved flags restore blocking mode once connected.
        int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            if (!waitFor(fd, POLLOUT, timeoutSeconds)) {
                ::close(fd);
                lastError = "no answer within " + seconds(timeoutSeconds);
                continue;
            }
            // A writable socket only means the attempt has ended; SO_ERROR says how. The result is
            // copied into errno so that the failure branch below handles immediate and delayed
            // errors alike.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err == 0 ? 0 : -1;
            errno = err;
        }
        if (r != 0) {
            // The text is taken before ::close, which could change errno.
            lastError = std::strerror(errno);
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        // Turns off Nagle's algorithm, so a small frame is not held back while the peer's
        // acknowledgement is awaited.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return FrameSocket(fd, timeoutSeconds);
    }
    // Only the last address's error is reported.
    throw TrainerError("cannot connect to the trainer at " + to.host + ":" + port + ": " + lastError);
}

void FrameSocket::send(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) throw TrainerError("the trainer connection is closed");
    // One deadline for the whole message: a trainer that takes a byte at a time cannot hold
    // the game longer than the timeout.
    const Clock::time_point deadline = deadlineAfter(timeout_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the
        // process. MSG_DONTWAIT makes a full send buffer return EAGAIN, so the waiting is done
        // against the deadline.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Waits only for the time still left, so partial progress does not extend the limit.
            if (waitFor(fd_, POLLOUT, secondsLeft(deadline))) continue;
            throw TrainerError("the trainer took " + std::to_string(done) + " of " + std::to_string(bytes.size()) +
                               " bytes in " + seconds(timeout_));
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) throw TrainerError("the trainer closed the connection");
        throw TrainerError(sysError("sending to the trainer"));
    }
}

void FrameSocket::readFailed(ssize_t r, bool frameStarted, std::size_t done, std::size_t of) const {
    std::string where = frameStarted ? " in the middle of a frame (" + std::to_string(done) + " of " + std::to_string(of) +
                                           " bytes)"
                                     : "";
    // A result of 0 is an orderly close by the peer and sets no errno, so it is tested first.
    if (r == 0 || errno == ECONNRESET) throw TrainerError("the trainer closed the connection" + where);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        throw TrainerError("no answer from the trainer within " + seconds(timeout_) + where);
    throw TrainerError(sysError("reading from the trainer"));
}

// Returns as soon as some bytes arrive, possibly fewer than n. 0 means the peer closed and -1 an
// error or a timeout, which readFailed tells apart through errno.
ssize_t FrameSocket::recvSome(std::uint8_t* dst, std::size_t n, Clock::time_point deadline) {
    for (;;) {
        ssize_t r = ::recv(fd_, dst, n, MSG_DONTWAIT);
        if (r > 0) return r;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLIN, secondsLeft(deadline)))
            continue;
        return r;
    }
}

// Makes at least `need` unread bytes available from rxBegin_ on. Each read asks for all the free
// room, so one call can bring in a whole small frame and the start of the next.
void FrameSocket::fill(std::size_t need, Clock::time_point deadline) {
    constexpr std::size_t kReadAhead = 64 * 1024;  // more than a Step or Actions frame of any layout here
    if (rxEnd_ - rxBegin_ >= need) return;
    if (rx_.size() < std::max(kReadAhead, need)) rx_.resize(std::max(kReadAhead, need));
    // Moves unread bytes to the front so that rxEnd_ alone counts them. With rxBegin_ 100, rxEnd_
    // 103 and need 4, three bytes move to the start and the loop waits for one more.
    if (rxBegin_ > 0) {
        std::memmove(rx_.data(), rx_.data() + rxBegin_, rxEnd_ - rxBegin_);
        rxEnd_ -= rxBegin_;
        rxBegin_ = 0;
    }
    while (rxEnd_ < need) {
        ssize_t r = recvSome(rx_.data() + rxEnd_, rx_.size() - rxEnd_, deadline);
        // Bytes in the buffer mean a frame had begun; with none, the loss fell between frames and
        // the message says nothing of a partial one.
        if (r <= 0) readFailed(r, rxEnd_ > 0, rxEnd_, need);
        rxEnd_ += std::size_t(r);
    }
}

// `done` and `of` serve only the error message, which counts progress over the whole payload,
// including the part copied from the buffer.
void FrameSocket::readExactly(std::uint8_t* dst, std::size_t n, std::size_t done, std::size_t of,
                              Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = recvSome(dst + got, n - got, deadline);
        if (r <= 0) readFailed(r, true, done + got, of);
        got += std::size_t(r);
    }
}

FrameType FrameSocket::receive(std::vector<std::uint8_t>& payload) {
    if (fd_ < 0) throw TrainerError("the trainer connection is closed");
    // One deadline for the whole frame, from the wait for its first byte to its last.
    const Clock::time_point deadline = deadlineAfter(timeout_);
    fill(4, deadline);
    std::uint8_t head[kHeaderBytes];
    std::memcpy(head, rx_.data() + rxBegin_, 4);
    // Check the length before waiting for the type byte, so an oversized length is reported as such.
    std::uint32_t length = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 | std::uint32_t(head[2]) << 16 |
                           std::uint32_t(head[3]) << 24;
    if (length > kMaxFrameBytes || length == 0) {
        // Close is a known type, so decodeHeader can object only to the length.
        head[4] = std::uint8_t(FrameType::Close);
        decodeHeader(head);  // throws with the message for this length
    }
    fill(kHeaderBytes, deadline);
    head[4] = rx_[rxBegin_ + 4];
    FrameHeader h = decodeHeader(head);
    // The header is consumed only after it has been decoded. The length counts the type byte, so a
    // length of 101 leaves a payload of 100.
    rxBegin_ += kHeaderBytes;
    payload.resize(h.payloadBytes());
    // Capped at this payload, so bytes of a following frame stay buffered for the next receive.
    // With 60 of 100 bytes here, 60 are copied and 40 read directly.
    const std::size_t buffered = std::min(payload.size(), rxEnd_ - rxBegin_);
    if (buffered) std::memcpy(payload.data(), rx_.data() + rxBegin_, buffered);
    rxBegin_ += buffered;
    // Rewinding an empty buffer spares the next fill a memmove.
    if (rxBegin_ == rxEnd_) rxBegin_ = rxEnd_ = 0;
    // A payload larger than the read-ahead goes straight to its place.
    if (buffered < payload.size())
        readExactly(payload.data() + buffered, payload.size() - buffered, buffered, payload.size(), deadline);
    return h.type;
}

// Binds to the IPv4 loopback address, so other machines cannot reach it. Port 0 lets the system
// choose a free one.
LoopbackListener::LoopbackListener(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw TrainerError(sysError("socket"));
    // Lets a new run bind the same port while connections of an earlier one are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
        // The message is built before ::close can change errno. The descriptor is closed by hand
        // because a constructor that throws gets no destructor call.
        std::string e = sysError("listening on 127.0.0.1:" + std::to_string(port));
        ::close(fd_);
        fd_ = -1;
        throw TrainerError(e);
    }
    // Reads back the bound address, which is how port_ gets the real number when 0 was asked for.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

// The timeout bounds the wait for a game and then becomes the new socket's own message timeout.
FrameSocket LoopbackListener::accept(double timeoutSeconds) {
    if (!waitFor(fd_, POLLIN, timeoutSeconds))
        throw TrainerError("no game connected within " + seconds(timeoutSeconds));
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) throw TrainerError(sysError("accept"));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return FrameSocket(fd, timeoutSeconds);
}

TrainerClient::TrainerClient(FrameSocket socket) : socket_(std::move(socket)) {}

TrainerClient::~TrainerClient() = default;

// Must come before the first exchange: it agrees on the version and records the layout that
// checkSameBehavior compares with after a reset.
void TrainerClient::handshake(const BehaviorLayout& layout) {
    layout_ = layout;
    out_.clear();
    encodeHello(out_, Hello{kProtocolVersion, layout});
    socket_.send(out_);
    FrameType t = socket_.receive(in_);
    if (t == FrameType::Error) throw TrainerError("the trainer refused the handshake: " + decodeErrorText(in_));
    if (t == FrameType::Close) throw TrainerError("the trainer closed the connection during the handshake");
    if (t != FrameType::HelloAck)
        throw TrainerError(std::string("unexpected ") + frameTypeName(t) + " frame during the handshake (expected HELLO_ACK)");
    std::uint32_t v = decodeHelloAck(in_);
    if (v != kProtocolVersion) {
        std::string msg = "the trainer speaks protocol version " + std::to_string(v) + ", this game speaks version " +
                          std::to_string(kProtocolVersion);
        // Tells the trainer why before throwing; this also sets closed_, so a later sendClose
        // sends nothing more.
        sendError(msg);
        throw TrainerError(msg);
    }
    // Grown once, here: every later Step and Actions fits.
    out_.reserve(kHeaderBytes + stepPayloadBytes(layout));
    in_.reserve(kHeaderBytes + actionsPayloadBytes(layout) + 4096);
}

// The comparison covers the branches as well as the name and the two counts.
void TrainerClient::checkSameBehavior(const BehaviorLayout& layout) const {
    if (!(layout == layout_))
        throw TrainerError("after the reset the scene serves behaviour '" + layout.name + "' with " +
                           std::to_string(layout.agentCount) + " agents and " + std::to_string(layout.observationSize) +
                           " observations, the handshake named '" + layout_.name + "' with " +
                           std::to_string(layout_.agentCount) + " agents and " + std::to_string(layout_.observationSize));
}

// Sends one Step and waits for exactly one reply. Only an Actions reply fills batch.actions; after
// Reset or Close they keep their earlier values.
RemoteTrainer::Reply TrainerClient::exchange(StepBatch& batch) {
    out_.clear();
    encodeStep(out_, batch);
    socket_.send(out_);
    ++exchanges_;
    FrameType t = socket_.receive(in_);
    switch (t) {
    case FrameType::Actions: decodeActions(in_, batch); return Reply::Actions;
    case FrameType::Reset:
        if (!in_.empty()) throw TrainerError("RESET frame has a payload of " + std::to_string(in_.size()) + " bytes (expected none)");
        return Reply::Reset;
    // The trainer has already ended the run, so closed_ keeps sendClose from answering with a
    // Close of our own.
    case FrameType::Close: closed_ = true; return Reply::Close;
    case FrameType::Error: throw TrainerError("the trainer gave up: " + decodeErrorText(in_));
    default:
        throw TrainerError(std::string("unexpected ") + frameTypeName(t) +
                           " frame from the trainer (expected ACTIONS, RESET or CLOSE)");
    }
}

// Sends at most one closing frame, and none after sendError or a Close from the trainer. Failures
// are swallowed, since the run is ending and the function is noexcept.
void TrainerClient::sendClose() noexcept {
    if (closed_ || !socket_.isOpen()) return;
    closed_ = true;
    try {
        out_.clear();
        encodeEmpty(out_, FrameType::Close);
        socket_.send(out_);
    } catch (...) {
    }
}

void TrainerClient::sendError(const std::string& text) noexcept {
    if (closed_ || !socket_.isOpen()) return;
    // Set before the attempt, so a failed send is not followed by another closing frame.
    closed_ = true;
    try {
        std::vector<std::uint8_t> frame;
        // Cuts the text to 4096 bytes, which keeps the frame far below kMaxFrameBytes however long
        // the message is.
        encodeError(frame, text.substr(0, 4096));
        socket_.send(frame);
    } catch (...) {
    }
}

}  // namespace bv::trainer
