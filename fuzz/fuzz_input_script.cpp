// The input-script reader.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/core/input.h"

int fuzzInputScript(const std::uint8_t* data, std::size_t size) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which ends the
    // run on the next line.
    nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded()) return 0;
    // Only a std::runtime_error counts as a refusal; nlohmann's own exceptions do not derive from
    // it, so they would escape.
    try {
        bv::InputScript s = bv::InputScript::parse(j, "fuzz.json");
        bv::Input in;
        in.setScript(std::move(s));
        for (std::uint64_t f = 0; f < 8; ++f) {
            in.beginFrame(f, 1.0f / 60);
            in.finishFrame();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}

#ifndef BV_FUZZ_REGRESSION
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return fuzzInputScript(data, size); }
#endif
