// The trainer protocol decoder: the first byte picks a message, the rest is its payload. Every
// malformed payload must end in a TrainerError.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/agents/trainer_protocol.h"

int fuzzProtocol(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::span<const std::uint8_t> payload(data + 1, size - 1);
    namespace t = bv::trainer;
    try {
        switch (data[0] % 6) {
        case 0: (void)t::decodeHello(payload); break;
        case 1: (void)t::decodeHelloAck(payload); break;
        case 2: (void)t::decodeErrorText(payload); break;
        case 3: {
            if (size < 1 + t::kHeaderBytes) return 0;
            std::uint8_t h[t::kHeaderBytes];
            std::memcpy(h, data + 1, t::kHeaderBytes);
            (void)t::decodeHeader(h);
            break;
        }
        default: {
            // A step or an actions frame for a small kart behaviour.
            t::StepBatch b;
            t::BehaviorLayout l;
            l.name = "KartAgent";
            l.observationSize = 4;
            l.branches = {3};
            l.agentCount = 2;
            b.resize(l);
            if (data[0] % 6 == 4)
                t::decodeStep(payload, b);
            else
                t::decodeActions(payload, b);
        }
        }
    } catch (const t::TrainerError&) {
    }
    return 0;
}

#ifndef BV_FUZZ_REGRESSION
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return fuzzProtocol(data, size); }
#endif
