// Trainer protocol messages in memory: round trips and malformed payloads.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/agents/trainer_protocol.h"

using namespace bv::trainer;

namespace {

// Each agent has three observation values and one action branch with choices 0 to 2. A batch for
// the two agents therefore holds 2 flags, 2 rewards, 6 observations and 2 actions, the sizes that
// the literals in these tests must match.
BehaviorLayout kartLayout() { return {"KartAgent", 3, {3}, 2}; }

// Splits one encoded frame into header and payload.
std::pair<FrameHeader, std::vector<std::uint8_t>> split(const std::vector<std::uint8_t>& frame) {
    std::uint8_t head[kHeaderBytes];
    // The copy has no length check, so a caller must pass a frame of at least kHeaderBytes.
    std::memcpy(head, frame.data(), kHeaderBytes);
    FrameHeader h = decodeHeader(head);
    // The length field counts the type byte and the payload but not its own four bytes. An ACTIONS
    // frame for kartLayout has 12 payload bytes, so its length is 13 and the whole frame is 17.
    EXPECT_EQ(h.length + 4, frame.size());
    return {h, std::vector<std::uint8_t>(frame.begin() + kHeaderBytes, frame.end())};
}

// Only TrainerError is turned into text; another exception type passes through and fails the test.
// The fallback text matches no expected message, so a call that wrongly succeeds fails the search
// too.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TrainerError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(ProtocolFrames, HelloRoundTripAndLayout) {
    std::vector<std::uint8_t> f;
    encodeHello(f, Hello{kProtocolVersion, {"KartAgent", 7, {3, 2}, 8}});
    auto [h, payload] = split(f);
    EXPECT_EQ(h.type, FrameType::Hello);
    // u32 version, u16 + 9 name bytes, u32 obs, u32 branch count, 2 x u32, u32 agents
    EXPECT_EQ(payload.size(), 4u + 2 + 9 + 4 + 4 + 8 + 4);
    Hello back = decodeHello(payload);
    EXPECT_EQ(back.version, kProtocolVersion);
    EXPECT_EQ(back.layout, (BehaviorLayout{"KartAgent", 7, {3, 2}, 8}));
}

TEST(ProtocolFrames, StepAndActionsRoundTrip) {
    StepBatch out;
    out.resize(kartLayout());
    out.step = 42;
    out.flags = {kDecide, kDone | kInterrupted | kDecide};
    out.rewards = {0.5f, -1.0f};
    out.obs = {1, 2, 3, 4, 5, 6};
    // Only agent 1 is flagged kDone, so only its half of finalObs holds values. Agent 0's zeros
    // are still part of the comparison below.
    out.finalObs = {0, 0, 0, 7, 8, 9};
    out.actions = {2, 1};
    std::vector<std::uint8_t> f;
    encodeStep(f, out);
    auto [h, payload] = split(f);
    EXPECT_EQ(h.type, FrameType::Step);
    EXPECT_EQ(payload.size(), stepPayloadBytes(kartLayout()));
    StepBatch in;
    // The receiver is sized first because decoding checks a payload against the shape of the batch
    // it fills.
    in.resize(kartLayout());
    decodeStep(payload, in);
    EXPECT_EQ(in.step, 42u);
    EXPECT_EQ(in.flags, out.flags);
    EXPECT_EQ(in.rewards, out.rewards);
    EXPECT_EQ(in.obs, out.obs);
    EXPECT_EQ(in.finalObs, out.finalObs);

    // The encoders append to the buffer, so without this the Step frame would still come first and
    // split would read its header.
    f.clear();
    encodeActions(f, out);
    auto [ha, pa] = split(f);
    EXPECT_EQ(ha.type, FrameType::Actions);
    EXPECT_EQ(pa.size(), actionsPayloadBytes(kartLayout()));
    decodeActions(pa, in);
    EXPECT_EQ(in.actions, out.actions);
}

TEST(ProtocolFrames, EncodingIntoAReusedBufferKeepsItsCapacity) {
    StepBatch b;
    b.resize(kartLayout());
    std::vector<std::uint8_t> f;
    encodeStep(f, b);
    // The first encode has grown the buffer to its full size. An unchanged pointer as well as
    // capacity shows that later encodes did not move to another block.
    const auto* data = f.data();
    const auto cap = f.capacity();
    for (int i = 0; i < 10; ++i) {
        f.clear();
        encodeStep(f, b);
    }
    EXPECT_EQ(f.data(), data);
    EXPECT_EQ(f.capacity(), cap);
}

struct BadPayload {
    const char* name;
    FrameType type;
    std::vector<std::uint8_t> payload;
    const char* expected;
};

std::vector<std::uint8_t> u32s(std::initializer_list<std::uint32_t> v) {
    std::vector<std::uint8_t> out;
    // Writes each value low byte first, as the protocol does: 2 becomes 2, 0, 0, 0.
    for (auto x : v)
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(x >> (8 * i)));
    return out;
}

TEST(ProtocolFrames, MalformedPayloadsNameTheFrameAndTheFault) {
    // A valid payload: the agent count 2, then one action for each agent. The cases below are
    // mostly small departures from it.
    auto actions = u32s({2, 0, 1});
    auto extra = actions;
    extra.push_back(0);
    // The three-agent payload is also 4 bytes too long for two agents, yet the count must be the
    // fault reported, so the count has to be checked before the length. The value 0xffffffff must
    // be read as a signed 32-bit action, which gives -1.
    const BadPayload cases[] = {
        {"short actions", FrameType::Actions, u32s({2, 0}), "ACTIONS frame is truncated"},
        {"extra byte", FrameType::Actions, extra, "ACTIONS frame has 1 bytes too many"},
        {"agent count", FrameType::Actions, u32s({3, 0, 1, 2}), "ACTIONS frame names 3 agents, the game has 2"},
        {"out of range", FrameType::Actions, u32s({2, 0, 3}), "agent 1 branch 0 action 3 is outside 0..2"},
        {"negative", FrameType::Actions, u32s({2, 0xffffffffu, 0}), "action -1 is outside 0..2"},
        {"empty hello", FrameType::Hello, {}, "HELLO frame is truncated"},
        {"short step", FrameType::Step, u32s({1, 0, 2}), "STEP frame is truncated"},
    };
    for (const auto& c : cases) {
        StepBatch b;
        b.resize(kartLayout());
        std::string m = errorOf([&] {
            // A type without a branch here would decode nothing, and its case would fail with "(no
            // error)".
            if (c.type == FrameType::Actions) decodeActions(c.payload, b);
            if (c.type == FrameType::Hello) decodeHello(c.payload);
            if (c.type == FrameType::Step) decodeStep(c.payload, b);
        });
        EXPECT_NE(m.find(c.expected), std::string::npos) << c.name << ": " << m;
    }
}

TEST(ProtocolFrames, HeadersOutsideTheRulesAreRejected) {
    struct Case {
        std::uint8_t bytes[kHeaderBytes];
        const char* expected;
    };
    // Four length bytes come low byte first, then the type. The bytes 1, 0, 0, 1 give 1 + 2^24 =
    // 16777217, one over the limit. Length 0 is invalid because the type byte is always counted.
    const Case cases[] = {
        {{0, 0, 0, 0, 4}, "length 0"},
        {{1, 0, 0, 1, 4}, "16777217 bytes is over the limit"},
        {{1, 0, 0, 0, 0}, "unknown type 0"},
        {{1, 0, 0, 0, 99}, "unknown type 99"},
    };
    for (const auto& c : cases) {
        std::string m = errorOf([&] { decodeHeader(c.bytes); });
        EXPECT_NE(m.find(c.expected), std::string::npos) << m;
    }
    const std::uint8_t ok[kHeaderBytes] = {0, 0, 0, 1, 4};  // exactly 16 MiB
    // The limit itself is allowed; only a greater length is refused.
    EXPECT_EQ(decodeHeader(ok).length, kMaxFrameBytes);
}

}  // namespace
