#pragma once
// The framed binary protocol between a training scene and the outside trainer
// (docs/trainer-protocol.md). This header encodes and decodes messages in memory; the socket
// that carries them is trainer_socket.h.
//
// Frame: u32 length (little endian; bytes after the length field, so type + payload), u8 type,
// payload. All numbers little endian; floats IEEE-754 binary32.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bv::trainer {

constexpr std::uint32_t kProtocolVersion = 1;
// Largest frame either side accepts (length field value).
constexpr std::uint32_t kMaxFrameBytes = 16u * 1024u * 1024u;
constexpr std::size_t kHeaderBytes = 5;  // u32 length + u8 type

enum class FrameType : std::uint8_t {
    Hello = 1,     // game -> trainer: version and the behaviour's layout
    HelloAck = 2,  // trainer -> game: the trainer's version
    Step = 3,      // game -> trainer: one record per agent
    Actions = 4,   // trainer -> game: one action per agent and branch
    Reset = 5,     // trainer -> game: reload the scene; the game answers with a Step
    Close = 6,     // either way: the run is over
    Error = 7,     // either way: UTF-8 text saying why the sender gives up
};
const char* frameTypeName(FrameType t);
bool isKnownFrameType(std::uint8_t t);

// Every failure of the trainer connection: socket errors, timeouts, bad frames, a trainer that
// gives up. The training run ends with exit status 3.
struct TrainerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Flags of a Step record.
enum RecordFlags : std::uint8_t {
    kDecide = 1,       // the agent asks for an action; `obs` holds its observation
    kDone = 2,         // the agent's episode ended since the last Step; `finalObs` is its last state
    kInterrupted = 4,  // with kDone: the episode was cut short (maximum steps, agent switched off)
};

// The behaviour one trainer serves.
struct BehaviorLayout {
    std::string name;
    int observationSize = 0;
    std::vector<int> branches;
    int agentCount = 0;
    bool operator==(const BehaviorLayout&) const = default;
};

struct Hello {
    std::uint32_t version = kProtocolVersion;
    BehaviorLayout layout;
};

// One Step and its Actions answer, with every buffer sized once for the behaviour.
struct StepBatch {
    BehaviorLayout layout;
    std::uint64_t step = 0;              // physics steps since the scene loaded
    std::vector<std::uint8_t> flags;     // per agent
    std::vector<float> rewards;          // per agent; the reward of the step that ends now
    std::vector<float> obs;              // agentCount x observationSize
    std::vector<float> finalObs;         // agentCount x observationSize
    std::vector<std::int32_t> actions;   // agentCount x branch count

    void resize(const BehaviorLayout& s);
    // Flags, rewards and observations back to zero.
    void clearRecords();
    std::span<float> obsOf(int agent);
    std::span<float> finalObsOf(int agent);
    std::span<std::int32_t> actionsOf(int agent);
    bool anyRecord() const;
};

// Bytes of a Step payload and an Actions payload for a behaviour.
std::size_t stepPayloadBytes(const BehaviorLayout& s);
std::size_t actionsPayloadBytes(const BehaviorLayout& s);

// Writers append one whole frame (header and payload) to `out`; `out` keeps its capacity, so
// encoding into a reused buffer allocates nothing once it has grown.
void encodeHello(std::vector<std::uint8_t>& out, const Hello& h);
void encodeHelloAck(std::vector<std::uint8_t>& out, std::uint32_t version);
void encodeStep(std::vector<std::uint8_t>& out, const StepBatch& b);
void encodeActions(std::vector<std::uint8_t>& out, const StepBatch& b);
void encodeEmpty(std::vector<std::uint8_t>& out, FrameType t);
void encodeError(std::vector<std::uint8_t>& out, std::string_view text);

// Readers take one payload (the bytes after the type) and throw TrainerError when it is
// malformed: the message names the frame type and what is wrong.
Hello decodeHello(std::span<const std::uint8_t> payload);
std::uint32_t decodeHelloAck(std::span<const std::uint8_t> payload);
// Fills `b` (already sized for its layout).
void decodeStep(std::span<const std::uint8_t> payload, StepBatch& b);
// Fills b.actions and checks every action against its branch size.
void decodeActions(std::span<const std::uint8_t> payload, StepBatch& b);
std::string decodeErrorText(std::span<const std::uint8_t> payload);

// Splits a frame header. Throws TrainerError for a length of 0, above kMaxFrameBytes, or an
// unknown type.
struct FrameHeader {
    std::uint32_t length = 0;  // type + payload
    FrameType type = FrameType::Close;
    std::size_t payloadBytes() const { return length - 1; }
};
FrameHeader decodeHeader(const std::uint8_t (&bytes)[kHeaderBytes]);

}  // namespace bv::trainer
