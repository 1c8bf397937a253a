/*
 * Converts handshakes, step records, actions and error texts to and from little-endian frames made
 * of a four-byte length, a type byte and a payload. Encoders append to the caller's buffer, so
 * several frames can be queued in it. A receiver passes the header to decodeHeader first, then the
 * payload alone to the decoder for that type; input that breaks the format throws TrainerError.
 * The layout carried by HELLO fixes all later sizes, so a StepBatch must be resized to it before
 * step or action frames are coded.
 */
#include "platform/agents/trainer_protocol.h"

#include <bit>
#include <cstring>

namespace bv::trainer {
namespace {

// Little-endian writes into a growing buffer.
void putU8(std::vector<std::uint8_t>& o, std::uint8_t v) { o.push_back(v); }
// Low byte first: 0x1234 goes out as 34 12, whatever the machine's own order.
void putU16(std::vector<std::uint8_t>& o, std::uint16_t v) {
    o.push_back(std::uint8_t(v));
    o.push_back(std::uint8_t(v >> 8));
}
void putU32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(std::uint8_t(v >> (8 * i)));
}
void putU64(std::vector<std::uint8_t>& o, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) o.push_back(std::uint8_t(v >> (8 * i)));
}
// Sends the float's exact bits, so 1.0f, which is 0x3F800000, goes out as 00 00 80 3F.
void putF32(std::vector<std::uint8_t>& o, float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    putU32(o, v);
}
// A run of floats: one copy where the machine's order is the wire's.
void putF32s(std::vector<std::uint8_t>& o, const float* f, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        const std::size_t at = o.size();
        o.resize(at + 4 * n);
        std::memcpy(o.data() + at, f, 4 * n);
    } else {
        for (std::size_t i = 0; i < n; ++i) putF32(o, f[i]);
    }
}

// Starts a frame; finish() writes its length.
std::size_t beginFrame(std::vector<std::uint8_t>& o, FrameType t) {
    // An offset and not a pointer, because later appends may move the buffer.
    std::size_t at = o.size();
    putU32(o, 0);
    putU8(o, std::uint8_t(t));
    return at;
}
void finishFrame(std::vector<std::uint8_t>& o, std::size_t at) {
    // The length counts the type byte but not its own four bytes, so a frame without payload has
    // length 1.
    std::uint32_t len = std::uint32_t(o.size() - at - 4);
    for (int i = 0; i < 4; ++i) o[at + std::size_t(i)] = std::uint8_t(len >> (8 * i));
}

// Bounds-checked little-endian reads of one payload.
class Reader {
public:
    // The reader only views the payload and the frame name, so both must outlive it.
    Reader(std::span<const std::uint8_t> p, const char* frame) : p_(p), frame_(frame) {}
    void need(std::size_t n, const char* what) const {
        // at_ never passes the payload's size, so the subtraction cannot wrap, whereas at_ + n
        // could for a huge n.
        if (p_.size() - at_ < n)
            throw TrainerError(std::string(frame_) + " frame is truncated: " + what + " needs " + std::to_string(n) +
                               " bytes at offset " + std::to_string(at_) + ", the payload has " +
                               std::to_string(p_.size()));
    }
    std::uint8_t u8(const char* what) {
        need(1, what);
        return p_[at_++];
    }
    std::uint16_t u16(const char* what) {
        need(2, what);
        std::uint16_t v = std::uint16_t(p_[at_] | (p_[at_ + 1] << 8));
        at_ += 2;
        return v;
    }
    std::uint32_t u32(const char* what) {
        need(4, what);
        std::uint32_t v = 0;
        // Each byte is widened before the shift; as a plain int, a high byte moved up by 24 could
        // reach the sign bit.
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(p_[at_ + std::size_t(i)]) << (8 * i);
        at_ += 4;
        return v;
    }
    std::uint64_t u64(const char* what) {
        need(8, what);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(p_[at_ + std::size_t(i)]) << (8 * i);
        at_ += 8;
        return v;
    }
    float f32(const char* what) {
        std::uint32_t v = u32(what);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    // Copies exactly n bytes, zero bytes included, with no check of the encoding.
    std::string text(std::size_t n, const char* what) {
        need(n, what);
        std::string s(reinterpret_cast<const char*>(p_.data() + at_), n);
        at_ += n;
        return s;
    }
    // Call this after the last field: leftover bytes mean that the two sides disagree about the
    // layout.
    void end() const {
        if (at_ != p_.size())
            throw TrainerError(std::string(frame_) + " frame has " + std::to_string(p_.size() - at_) +
                               " bytes too many (" + std::to_string(p_.size()) + " bytes, expected " +
                               std::to_string(at_) + ")");
    }
    std::size_t offset() const { return at_; }

private:
    std::span<const std::uint8_t> p_;
    const char* frame_;
    std::size_t at_ = 0;
};

// decodeHello refuses larger values before they become part of a layout, so a peer cannot ask for
// arrays of unlimited size. The texts of its errors repeat some of these numbers and must change
// with them.
constexpr int kMaxBranches = 64;
constexpr int kMaxAgents = 4096;
constexpr int kMaxObservation = 1 << 16;
constexpr std::size_t kMaxNameBytes = 256;

}  // namespace

const char* frameTypeName(FrameType t) {
    switch (t) {
    case FrameType::Hello: return "HELLO";
    case FrameType::HelloAck: return "HELLO_ACK";
    case FrameType::Step: return "STEP";
    case FrameType::Actions: return "ACTIONS";
    case FrameType::Reset: return "RESET";
    case FrameType::Close: return "CLOSE";
    case FrameType::Error: return "ERROR";
    }
    return "?";
}

// decodeHeader relies on this before casting the byte to FrameType, so a type outside 1 to 7 is
// rejected until the range is widened.
bool isKnownFrameType(std::uint8_t t) { return t >= 1 && t <= 7; }

// Arrays are flat, one agent after another. Three agents with 4 observations and 2 branches get 12
// floats in obs, 12 in finalObs and 6 actions. The step index is left as it was.
void StepBatch::resize(const BehaviorLayout& s) {
    layout = s;
    const std::size_t n = std::size_t(s.agentCount);
    flags.assign(n, 0);
    rewards.assign(n, 0.0f);
    obs.assign(n * std::size_t(s.observationSize), 0.0f);
    finalObs.assign(n * std::size_t(s.observationSize), 0.0f);
    actions.assign(n * s.branches.size(), 0);
}

// Clears what a step reports but keeps the sizes, the step index and the actions.
void StepBatch::clearRecords() {
    for (auto& f : flags) f = 0;
    for (auto& r : rewards) r = 0.0f;
    for (auto& v : obs) v = 0.0f;
    for (auto& v : finalObs) v = 0.0f;
}

// `a` must lie in 0..agentCount-1, as subspan does not check it. The view is no longer valid after
// resize.
std::span<float> StepBatch::obsOf(int a) {
    const std::size_t n = std::size_t(layout.observationSize);
    return std::span<float>(obs).subspan(std::size_t(a) * n, n);
}
std::span<float> StepBatch::finalObsOf(int a) {
    const std::size_t n = std::size_t(layout.observationSize);
    return std::span<float>(finalObs).subspan(std::size_t(a) * n, n);
}
std::span<std::int32_t> StepBatch::actionsOf(int a) {
    const std::size_t n = layout.branches.size();
    return std::span<std::int32_t>(actions).subspan(std::size_t(a) * n, n);
}
// Only non-zero flags mark a record; a reward or observation without a flag is not noticed.
bool StepBatch::anyRecord() const {
    for (auto f : flags)
        if (f) return true;
    return false;
}

std::size_t stepPayloadBytes(const BehaviorLayout& s) {
    // Step index and agent count, then per agent one flag byte, a four-byte reward and two
    // observation rows, hence 8 bytes per observation. Two agents with 3 observations give 12 + 2
    // * 29 = 70. The length and type bytes are not counted.
    return 8 + 4 + std::size_t(s.agentCount) * (1 + 4 + 8 * std::size_t(s.observationSize));
}
std::size_t actionsPayloadBytes(const BehaviorLayout& s) {
    // Two agents with 2 branches give 4 + 2 * 2 * 4 = 20 bytes.
    return 4 + std::size_t(s.agentCount) * s.branches.size() * 4;
}

void encodeHello(std::vector<std::uint8_t>& out, const Hello& h) {
    std::size_t at = beginFrame(out, FrameType::Hello);
    putU32(out, h.version);
    // Cut to the limit that decodeHello accepts; the written length is that of the shortened name.
    std::size_t n = std::min(h.layout.name.size(), kMaxNameBytes);
    putU16(out, std::uint16_t(n));
    out.insert(out.end(), h.layout.name.begin(), h.layout.name.begin() + std::ptrdiff_t(n));
    putU32(out, std::uint32_t(h.layout.observationSize));
    putU32(out, std::uint32_t(h.layout.branches.size()));
    for (int b : h.layout.branches) putU32(out, std::uint32_t(b));
    putU32(out, std::uint32_t(h.layout.agentCount));
    finishFrame(out, at);
}

void encodeHelloAck(std::vector<std::uint8_t>& out, std::uint32_t version) {
    std::size_t at = beginFrame(out, FrameType::HelloAck);
    putU32(out, version);
    finishFrame(out, at);
}

// The final observation is sent for every agent whatever its flags, which keeps the frame at the
// fixed size that stepPayloadBytes gives.
void encodeStep(std::vector<std::uint8_t>& out, const StepBatch& b) {
    std::size_t at = beginFrame(out, FrameType::Step);
    putU64(out, b.step);
    putU32(out, std::uint32_t(b.layout.agentCount));
    const std::size_t n = std::size_t(b.layout.observationSize);
    for (std::size_t a = 0; a < std::size_t(b.layout.agentCount); ++a) {
        putU8(out, b.flags[a]);
        putF32(out, b.rewards[a]);
        putF32s(out, b.obs.data() + a * n, n);
        putF32s(out, b.finalObs.data() + a * n, n);
    }
    finishFrame(out, at);
}

// The branch count is not sent, since both sides know it from the handshake. The values must
// already be in agent order, then branch order.
void encodeActions(std::vector<std::uint8_t>& out, const StepBatch& b) {
    std::size_t at = beginFrame(out, FrameType::Actions);
    putU32(out, std::uint32_t(b.layout.agentCount));
    for (std::int32_t v : b.actions) putU32(out, std::uint32_t(v));
    finishFrame(out, at);
}

// The inner call runs first and its offset feeds finishFrame. The result is five bytes: a length
// of 1 and the type.
void encodeEmpty(std::vector<std::uint8_t>& out, FrameType t) { finishFrame(out, beginFrame(out, t)); }

// The text has no length field or terminator; the frame's length alone marks its end.
void encodeError(std::vector<std::uint8_t>& out, std::string_view text) {
    std::size_t at = beginFrame(out, FrameType::Error);
    out.insert(out.end(), text.begin(), text.end());
    finishFrame(out, at);
}

Hello decodeHello(std::span<const std::uint8_t> payload) {
    Reader r(payload, "HELLO");
    Hello h;
    h.version = r.u32("the version");
    // A newer peer may lay out the rest differently; the version alone decides.
    if (h.version != kProtocolVersion) return h;
    std::uint16_t n = r.u16("the name length");
    if (n > kMaxNameBytes) throw TrainerError("HELLO frame: behaviour name of " + std::to_string(n) + " bytes (at most 256)");
    h.layout.name = r.text(n, "the behaviour name");
    std::uint32_t obs = r.u32("the observation size");
    // Compared while still unsigned, so a huge value cannot turn into a negative int and pass.
    if (obs > std::uint32_t(kMaxObservation)) throw TrainerError("HELLO frame: observation size " + std::to_string(obs) + " is too large");
    h.layout.observationSize = int(obs);
    std::uint32_t nb = r.u32("the branch count");
    if (nb == 0 || nb > std::uint32_t(kMaxBranches))
        throw TrainerError("HELLO frame: " + std::to_string(nb) + " action branches (1 to 64)");
    for (std::uint32_t i = 0; i < nb; ++i) {
        std::uint32_t b = r.u32("a branch size");
        // A branch may have 1 to 1048576 choices. Zero is refused because no action would be valid
        // for it.
        if (b == 0 || b > 1u << 20) throw TrainerError("HELLO frame: branch " + std::to_string(i) + " has " + std::to_string(b) + " choices");
        h.layout.branches.push_back(int(b));
    }
    std::uint32_t agents = r.u32("the agent count");
    if (agents == 0 || agents > std::uint32_t(kMaxAgents))
        throw TrainerError("HELLO frame: " + std::to_string(agents) + " agents (1 to 4096)");
    h.layout.agentCount = int(agents);
    r.end();
    return h;
}

std::uint32_t decodeHelloAck(std::span<const std::uint8_t> payload) {
    Reader r(payload, "HELLO_ACK");
    std::uint32_t v = r.u32("the version");
    // Extra bytes after the version are allowed so that a later version can say more.
    return v;
}

// `b` must already be resized to the handshake's layout, since records are written straight into
// its arrays.
void decodeStep(std::span<const std::uint8_t> payload, StepBatch& b) {
    Reader r(payload, "STEP");
    b.step = r.u64("the step index");
    std::uint32_t n = r.u32("the agent count");
    if (n != std::uint32_t(b.layout.agentCount))
        throw TrainerError("STEP frame names " + std::to_string(n) + " agents, the handshake " +
                           std::to_string(b.layout.agentCount));
    const std::size_t obs = std::size_t(b.layout.observationSize);
    // Checking all records at once means that a short frame throws before any of them is
    // overwritten, though b.step has already changed. The 5 is the flag byte plus the reward.
    r.need(std::size_t(n) * (5 + 8 * obs), "the agent records");
    for (std::size_t a = 0; a < n; ++a) {
        b.flags[a] = r.u8("flags");
        b.rewards[a] = r.f32("reward");
        for (std::size_t i = 0; i < obs; ++i) b.obs[a * obs + i] = r.f32("obs");
        for (std::size_t i = 0; i < obs; ++i) b.finalObs[a * obs + i] = r.f32("final obs");
    }
    r.end();
}

void decodeActions(std::span<const std::uint8_t> payload, StepBatch& b) {
    Reader r(payload, "ACTIONS");
    std::uint32_t n = r.u32("the agent count");
    if (n != std::uint32_t(b.layout.agentCount))
        throw TrainerError("ACTIONS frame names " + std::to_string(n) + " agents, the game has " +
                           std::to_string(b.layout.agentCount));
    const std::size_t nb = b.layout.branches.size();
    r.need(std::size_t(n) * nb * 4, "the actions");
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t k = 0; k < nb; ++k) {
            std::int32_t v = std::int32_t(r.u32("an action"));
            // A branch of 3 choices accepts 0 to 2. The bytes FF FF FF FF read as -1 and are
            // refused by the first test.
            if (v < 0 || v >= b.layout.branches[k])
                throw TrainerError("ACTIONS frame: agent " + std::to_string(a) + " branch " + std::to_string(k) +
                                   " action " + std::to_string(v) + " is outside 0.." +
                                   std::to_string(b.layout.branches[k] - 1));
            // Stored as they are checked, so when a later action throws, earlier ones are already
            // replaced. After an exception the actions are a mix and must not be used.
            b.actions[a * nb + k] = v;
        }
    }
    r.end();
}

std::string decodeErrorText(std::span<const std::uint8_t> payload) {
    // Error text is only for display, so a long one is cut at 4096 bytes and does not raise an
    // error of its own.
    std::size_t n = std::min<std::size_t>(payload.size(), 4096);
    std::string s(reinterpret_cast<const char*>(payload.data()), n);
    // Control characters other than newline and tab become '?', so the text cannot steer a
    // terminal. The unsigned cast matters where char is signed: bytes from 0x80 up would count as
    // below 0x20 and UTF-8 text would be lost.
    for (char& c : s)
        if ((unsigned char)c < 0x20 && c != '\n' && c != '\t') c = '?';
    return s;
}

FrameHeader decodeHeader(const std::uint8_t (&bytes)[kHeaderBytes]) {
    FrameHeader h;
    // Bytes 05 01 00 00 give 5 + 256 = 261: one type byte and 260 bytes of payload.
    h.length = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
               std::uint32_t(bytes[3]) << 24;
    if (h.length == 0) throw TrainerError("malformed frame: length 0 (a frame holds at least its type byte)");
    // Refused here, from the header alone, so that a caller need not make room for an oversized
    // payload.
    if (h.length > kMaxFrameBytes)
        throw TrainerError("frame of " + std::to_string(h.length) + " bytes is over the limit of " +
                           std::to_string(kMaxFrameBytes) + " bytes (16 MiB)");
    if (!isKnownFrameType(bytes[4]))
        throw TrainerError("frame of unknown type " + std::to_string(bytes[4]));
    h.type = FrameType(bytes[4]);
    return h;
}

}  // namespace bv::trainer
