#pragma once
// JSON text written as nlohmann::json's dump() writes it, appended to a buffer the caller
// keeps: for the files written in play (analytics lines, the store), where building a json
// value would allocate. Nothing here allocates while `out` has room.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace bv::json_text {

// `s` in quotes, escaped as dump() escapes it (quote, backslash and control characters; other
// text as it is). Bytes that are not UTF-8 become U+FFFD, as with dump()'s replace handler.
void appendString(std::string& out, std::string_view s);
void appendInt(std::string& out, std::int64_t v);
void appendUnsigned(std::string& out, std::uint64_t v);
// The shortest text that reads back as `v`, in dump()'s form ("12.0", "0.1", "1e-05");
// "null" when `v` is not finite.
void appendDouble(std::string& out, double v);

// For messages that quote input (these allocate). `text` cut to at most `max` bytes at a UTF-8
// boundary, with its whole length noted: "abc... (100000 bytes)".
std::string clip(std::string_view text, std::size_t max = 80);
// `v` as dump() writes it, stopping after about `max` bytes ("[[[[..."). Walks the value
// without recursion, so any depth is fine.
std::string brief(const nlohmann::json& v, std::size_t max = 80);

}  // namespace bv::json_text
