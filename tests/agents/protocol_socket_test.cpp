// The game's side of the trainer connection over real loopback sockets. The test plays the
// trainer: it writes its answers first (they wait in the socket buffer), then lets the client read.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/alloc_count.h"
#include "platform/agents/trainer_socket.h"

using namespace bv;
using namespace bv::trainer;

namespace {

// Joins a TrainerClient to a second FrameSocket in the same process and checks what each end
// reads, and the text of the errors. Pair makes the connection; the usual order is then ack,
// handshake, the trainer's frames, and exchange, which sends a Step and waits for one reply.
// Except in the two tests with a slow peer, one thread plays both ends, so whatever the game is to
// read has to be sent before the call that reads it. Malformed input is built byte by byte with
// rawFrame, and errorOf turns a TrainerError into text to compare.
BehaviorLayout kartLayout() { return {"KartAgent", 3, {3}, 2}; }

// Both ends of one connection. Members are destroyed in reverse order, so the game's end goes
// first and the listener last.
struct Pair {
    LoopbackListener listener;
    FrameSocket trainer;
    std::unique_ptr<TrainerClient> game;
    explicit Pair(double timeout = 5.0) {
        // Connecting before accepting works on one thread because the kernel completes a TCP
        // connection to a listening socket by itself; accept then picks it up. The timeout is
        // given to both calls, and the game's socket keeps it for its later sends and receives.
        FrameSocket g = FrameSocket::connect({"127.0.0.1", listener.port()}, timeout);
        trainer = listener.accept(timeout);
        game = std::make_unique<TrainerClient>(std::move(g));
    }
    void send(const std::vector<std::uint8_t>& bytes) { trainer.send(bytes); }
    // Has to run before handshake, which would otherwise wait for an answer that this same thread
    // can no longer send. Passing another version provokes the mismatch error.
    void ack(std::uint32_t version = kProtocolVersion) {
        std::vector<std::uint8_t> f;
        encodeHelloAck(f, version);
        send(f);
    }
    // Reads one frame from the game.
    FrameType read(std::vector<std::uint8_t>& payload) { return trainer.receive(payload); }
};

// Catches TrainerError alone, so an exception of another type still fails the test. When nothing
// is thrown, the placeholder text makes the caller's comparison fail with a readable message.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TrainerError& e) {
        return e.what();
    }
    return "(no error)";
}

// The length goes out as four bytes, lowest first, and is not checked against the payload, so a
// test can lie about it. An honest length counts the type byte too: 1 for an empty payload, 13 for
// a payload of 12 bytes.
std::vector<std::uint8_t> rawFrame(std::uint32_t length, std::uint8_t type, std::vector<std::uint8_t> payload = {}) {
    std::vector<std::uint8_t> f;
    for (int i = 0; i < 4; ++i) f.push_back(std::uint8_t(length >> (8 * i)));
    f.push_back(type);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

TEST(ProtocolSocket, HandshakeAndOneStepRoundTrip) {
    Pair p;
    p.ack();
    p.game->handshake(kartLayout());
    std::vector<std::uint8_t> payload;
    ASSERT_EQ(p.read(payload), FrameType::Hello);
    Hello h = decodeHello(payload);
    EXPECT_EQ(h.version, kProtocolVersion);
    EXPECT_EQ(h.layout, kartLayout());

    StepBatch answer;
    answer.resize(kartLayout());
    answer.actions = {1, 2};
    std::vector<std::uint8_t> f;
    encodeActions(f, answer);
    p.send(f);

    StepBatch b;
    b.resize(kartLayout());
    b.step = 5;
    b.flags = {kDecide, kDecide};
    // Two agents with three observations each make six values; flags and actions hold one entry
    // per agent here, as the layout has a single action branch.
    b.obs = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(p.game->exchange(b), RemoteTrainer::Reply::Actions);
    EXPECT_EQ(b.actions, (std::vector<std::int32_t>{1, 2}));
    ASSERT_EQ(p.read(payload), FrameType::Step);
    // Decoding into a separate batch of the same layout makes the comparison below cover what
    // crossed the socket, not the sender's own memory.
    StepBatch seen;
    seen.resize(kartLayout());
    decodeStep(payload, seen);
    EXPECT_EQ(seen.step, 5u);
    EXPECT_EQ(seen.obs, b.obs);

    for (auto [type, reply] : {std::pair{FrameType::Reset, RemoteTrainer::Reply::Reset},
                               std::pair{FrameType::Close, RemoteTrainer::Reply::Close}}) {
        // The encoders append to the buffer. Without the clear, the earlier Actions frame would be
        // sent again and come out ahead of this one.
        f.clear();
        encodeEmpty(f, type);
        p.send(f);
        EXPECT_EQ(p.game->exchange(b), reply);
    }
}

// The game reads ahead of the frame it takes: frames that arrive together come out one by one,
// whole, also where one is larger than the read-ahead and the next begins inside it.
TEST(ProtocolSocket, FramesThatArriveTogetherAreEachReadWhole) {
    Pair p;
    StepBatch answer;
    answer.resize(kartLayout());
    answer.actions = {2, 1};
    std::vector<std::uint8_t> all;
    encodeActions(all, answer);
    const std::string text(200000, 'x');
    encodeError(all, text);
    encodeEmpty(all, FrameType::Reset);
    encodeActions(all, answer);
    p.send(all);
    // Reads from the client's socket directly, so no handshake is needed and frame types can come
    // in an order that exchange would refuse.
    FrameSocket& game = p.game->socket();
    std::vector<std::uint8_t> payload;
    EXPECT_EQ(game.receive(payload), FrameType::Actions);
    EXPECT_EQ(payload.size(), actionsPayloadBytes(kartLayout()));
    ASSERT_EQ(game.receive(payload), FrameType::Error);
    // Compared as a bool so that a failure prints the size and not 200000 characters.
    EXPECT_TRUE(std::string(payload.begin(), payload.end()) == text) << payload.size() << " bytes";
    EXPECT_EQ(game.receive(payload), FrameType::Reset);
    // The same vector held the long error text a moment ago, so this also shows that receive drops
    // the old content for a frame without payload.
    EXPECT_TRUE(payload.empty());
    ASSERT_EQ(game.receive(payload), FrameType::Actions);
    StepBatch b;
    b.resize(kartLayout());
    decodeActions(payload, b);
    EXPECT_EQ(b.actions, answer.actions);
}

TEST(ProtocolSocket, StepExchangesAllocateNothingAfterTheHandshake) {
    const BehaviorLayout layout{"KartAgent", 28, {3}, 8};
    Pair p;
    p.ack();
    p.game->handshake(layout);
    StepBatch answer;
    answer.resize(layout);
    std::vector<std::uint8_t> f;
    // One answer for the warm-up exchange and 19 for the measured ones. The encoder appends, so f
    // ends up holding 20 frames back to back.
    for (int i = 0; i < 20; ++i) encodeActions(f, answer);
    p.send(f);  // 20 answers wait in the socket
    StepBatch b;
    b.resize(layout);
    for (auto& x : b.flags) x = kDecide;
    // Buffers that grow on first use may do so here, before the allocation count is taken; from
    // then on they have to be reused.
    p.game->exchange(b);  // warm-up
    std::uint64_t before = bvtest::heapAllocations();
    for (int i = 0; i < 19; ++i) ASSERT_EQ(p.game->exchange(b), RemoteTrainer::Reply::Actions);
    EXPECT_EQ(bvtest::heapAllocations() - before, 0u);
}

TEST(ProtocolSocket, WrongVersionEndsTheHandshakeAndTellsTheTrainer) {
    Pair p;
    p.ack(2);
    std::string m = errorOf([&] { p.game->handshake(kartLayout()); });
    EXPECT_EQ(m, "the trainer speaks protocol version 2, this game speaks version 1");
    std::vector<std::uint8_t> payload;
    // The game sends its Hello before it judges the answer, so the trainer finds the Hello first
    // and the Error behind it.
    ASSERT_EQ(p.read(payload), FrameType::Hello);
    ASSERT_EQ(p.read(payload), FrameType::Error);
    EXPECT_EQ(decodeErrorText(payload), m);
}

TEST(ProtocolSocket, HandshakeAnswersOtherThanAckAreErrors) {
    struct Case {
        std::vector<std::uint8_t> answer;
        const char* expected;
    };
    std::vector<std::uint8_t> err;
    encodeError(err, "wrong behaviour");
    // The expected texts are fragments looked up inside the message. A length of 1 covers just the
    // type byte, so the last two frames have no payload.
    const Case cases[] = {
        {err, "the trainer refused the handshake: wrong behaviour"},
        {rawFrame(1, std::uint8_t(FrameType::Close)), "closed the connection during the handshake"},
        {rawFrame(1, std::uint8_t(FrameType::Actions)), "unexpected ACTIONS frame during the handshake"},
    };
    for (const auto& c : cases) {
        // Each case needs a new connection, because the handshake before it ended in an error.
        Pair p;
        p.send(c.answer);
        std::string m = errorOf([&] { p.game->handshake(kartLayout()); });
        EXPECT_NE(m.find(c.expected), std::string::npos) << m;
    }
}

// One faulty input and a fragment of the error it has to cause. closeAfter is set where the fault
// is the end of the stream itself; with the connection left open, the game would wait for more
// bytes and report a timeout.
struct BadFrame {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool closeAfter;
    const char* expected;
};

TEST(ProtocolSocket, BadFramesFromTheTrainerEndTheRunWithAClearError) {
    std::vector<std::uint8_t> step;
    StepBatch sb;
    sb.resize(kartLayout());
    // A well-formed frame that is wrong only in its direction: Step is what the game sends, not
    // what it expects back.
    encodeStep(step, sb);
    // The 12 payload bytes are three 32-bit numbers, lowest byte first: 2, then action 9 for agent
    // 0 and action 0 for agent 1. The branch has 3 actions, so 9 falls outside 0..2.
    std::vector<std::uint8_t> badAction = rawFrame(13, std::uint8_t(FrameType::Actions),
                                                   {2, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0});
    std::vector<std::uint8_t> err;
    encodeError(err, "out of memory");
    // In the truncated case, length 9 announces the type byte and 8 payload bytes, of which 3
    // arrive, hence "3 of 8". The oversized case sends no payload at all, so the length has to be
    // refused as soon as it is read.
    const BadFrame cases[] = {
        {"oversized", rawFrame(kMaxFrameBytes + 1, 4), false, "16777217 bytes is over the limit of 16777216"},
        {"zero length", rawFrame(0, 4), false, "length 0"},
        {"truncated", rawFrame(9, 4, {2, 0, 0}), true, "closed the connection in the middle of a frame (3 of 8 bytes)"},
        {"truncated header", {9, 0}, true, "closed the connection in the middle of a frame"},
        {"unknown type", rawFrame(1, 42), false, "frame of unknown type 42"},
        {"unexpected type", step, false, "unexpected STEP frame from the trainer (expected ACTIONS, RESET or CLOSE)"},
        {"reset with payload", rawFrame(2, 5, {1}), false, "RESET frame has a payload of 1 bytes"},
        {"action out of range", badAction, false, "agent 0 branch 0 action 9 is outside 0..2"},
        {"trainer error", err, false, "the trainer gave up: out of memory"},
        {"closed", {}, true, "the trainer closed the connection"},
    };
    for (const auto& c : cases) {
        Pair p;
        p.ack();
        p.game->handshake(kartLayout());
        if (!c.bytes.empty()) p.send(c.bytes);
        // Half-close: the game reads what was sent, then the end of the stream (a full close
        // with the game's Step unread would reset the connection and drop those bytes).
        if (c.closeAfter) ::shutdown(p.trainer.fd(), SHUT_WR);
        StepBatch b;
        b.resize(kartLayout());
        b.flags = {kDecide, kDecide};
        std::string m = errorOf([&] { p.game->exchange(b); });
        EXPECT_NE(m.find(c.expected), std::string::npos) << c.name << ": " << m;
    }
}

TEST(ProtocolSocket, SilentTrainerTimesOut) {
    Pair p(0.05);
    // The handshake still gets its answer; the silence starts with the exchange.
    p.ack();
    p.game->handshake(kartLayout());
    StepBatch b;
    b.resize(kartLayout());
    std::string m = errorOf([&] { p.game->exchange(b); });
    EXPECT_NE(m.find("no answer from the trainer within 0.05 s"), std::string::npos) << m;
}

// The timeout is a deadline for a whole frame, not for each read: a trainer that sends one byte
// every 0.1 s, each well within a 0.3 s timeout, held the game until the frame was complete (a
// byte every 0.8 s held a game with a 3 s timeout for 33 s).
TEST(ProtocolSocket, ATricklingTrainerCannotHoldTheGamePastTheTimeout) {
    Pair p(0.3);
    p.ack();
    p.game->handshake(kartLayout());
    std::vector<std::uint8_t> hello;
    ASSERT_EQ(p.read(hello), FrameType::Hello);
    StepBatch answer;
    answer.resize(kartLayout());
    std::vector<std::uint8_t> frame;
    encodeActions(frame, answer);
    ASSERT_GE(frame.size(), 10u);  // a second or more at the trainer's pace
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (std::uint8_t byte : frame) {
            // The 0.1 s pause is cut into ten short sleeps so that the thread notices stop quickly
            // and the join below does not wait long.
            for (int k = 0; k < 10 && !stop; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (stop) return;
            p.send({byte});
        }
    });
    StepBatch b;
    b.resize(kartLayout());
    std::string m = errorOf([&] { p.game->exchange(b); });
    // Has to come before the join, or the thread would go on to send the rest of the frame. The
    // join in turn has to come before the locals that the thread uses go away.
    stop = true;
    trickle.join();
    EXPECT_NE(m.find("no answer from the trainer within 0.3 s"), std::string::npos) << m;
    EXPECT_NE(m.find("in the middle of a frame"), std::string::npos) << m;
}

// The same for a message the game sends: a trainer that reads a little at a time cannot keep
// the game sending past the timeout.
TEST(ProtocolSocket, ASlowReadingTrainerCannotHoldTheGamePastTheTimeout) {
    Pair p(0.3);
    // Small kernel buffers keep the system from taking in much of the message by itself, so the
    // sender really depends on the reader's pace.
    int small = 4096;
    ::setsockopt(p.trainer.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(p.game->socket().fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::uint8_t buf[512];
        // The receive does not block, so the loop gets back to stop about every 20 ms even when no
        // data is there. At most 512 bytes per round gives about 25 KB/s.
        while (!stop) {
            (void)::recv(p.trainer.fd(), buf, sizeof buf, MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // 8 MB at 25 KB/s would take five minutes.
    std::vector<std::uint8_t> bytes(8 << 20, 0);
    std::string m = errorOf([&] { p.game->socket().send(bytes); });
    stop = true;
    reader.join();
    // How many bytes got through varies from run to run, so the text is checked on both sides of
    // that number.
    EXPECT_NE(m.find("the trainer took "), std::string::npos) << m;
    EXPECT_NE(m.find(" of 8388608 bytes in 0.3 s"), std::string::npos) << m;
}

TEST(ProtocolSocket, OnlyLoopbackAddressesUnlessAllowed) {
    // The last entry is an IPv4 address in its IPv6-mapped form, which must not slip past the
    // loopback check.
    for (const char* host : {"10.1.2.3", "192.168.0.1", "8.8.8.8", "::ffff:10.0.0.1"}) {
        try {
            FrameSocket::connect({host, 5005}, 1.0);
            ADD_FAILURE() << host << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("is not a loopback address"), std::string::npos) << e.what();
        }
    }
    LoopbackListener l;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        FrameSocket s = FrameSocket::connect({host, l.port()}, 1.0);
        EXPECT_TRUE(s.isOpen()) << host;
        (void)l.accept(1.0);
    }
}

TEST(ProtocolSocket, EndpointsParseOrNameTheProblem) {
    struct Case {
        const char* text;
        const char* host;
        int port;  // 0: an error
    };
    // Port 0 can mark the error rows because it is itself refused as a port. The brackets around
    // an IPv6 host are stripped, and the colon after them is required: "[::1]5005" fails.
    const Case cases[] = {
        {"127.0.0.1:5005", "127.0.0.1", 5005}, {"localhost:1", "localhost", 1}, {"[::1]:65535", "::1", 65535},
        {"127.0.0.1", "", 0}, {"127.0.0.1:0", "", 0}, {"127.0.0.1:70000", "", 0}, {":5005", "", 0},
        {"127.0.0.1:50x", "", 0}, {"[::1]5005", "", 0},
    };
    for (const auto& c : cases) {
        if (c.port) {
            Endpoint e = parseEndpoint(c.text);
            EXPECT_EQ(e.host, c.host);
            EXPECT_EQ(e.port, c.port);
        } else {
            EXPECT_THROW(parseEndpoint(c.text), std::invalid_argument) << c.text;
        }
    }
}

}  // namespace
