// The input-script reader: the text as a file streams it in, and the same text parsed first,
// as the game's own scripts are made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/input.h"

int fuzzInputScript(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool streamed = false;
    bv::InputScript s;
    try {
        s = bv::InputScript::parseText(text, "fuzz.json");
        streamed = true;
    } catch (const std::runtime_error&) {
    }
    // What the stream takes, the document parser takes too, with the same events (the stream
    // refuses more: a second "events" array, which the document parser lets replace the first).
    nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (streamed) {
        if (j.is_discarded()) std::abort();
        try {
            bv::InputScript p = bv::InputScript::parse(j, "fuzz.json");
            if (p.size() != s.size() || p.names() != s.names() ||
                (s.size() && std::memcmp(p.stored().data(), s.stored().data(), s.size() * sizeof(bv::InputScript::Stored)) != 0))
                std::abort();
        } catch (const std::runtime_error&) {
            std::abort();
        }
    } else if (!j.is_discarded()) {
        try {
            bv::InputScript::parse(j, "fuzz.json");
        } catch (const std::runtime_error&) {
        }
    }
    if (streamed) {
        bv::Input in;
        in.setScript(std::move(s));
        for (std::uint64_t f = 0; f < 8; ++f) {
            in.beginFrame(f, 1.0f / 60);
            in.finishFrame();
        }
    }
    return 0;
}

#ifndef BV_FUZZ_REGRESSION
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return fuzzInputScript(data, size); }
#endif
