#include "platform/core/json_text.h"

#include <charconv>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

namespace bv::json_text {

namespace {

// How many bytes the UTF-8 sequence at s[i] has, 0 when it is not valid UTF-8 (overlong forms,
// surrogates and code points past U+10FFFF included). `bad` is set to the length of the part
// to replace: up to the byte that breaks the sequence, which is then read again.
std::size_t sequenceLength(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) {
            bad = s.size() - i;
            return 0;
        }
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
            bad = k;
            return 0;
        }
    }
    return need;
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequenceLength(s, i, bad);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            i += bad;
            continue;
        }
        if (n > 1) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        const char c = s[i++];
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                const char esc[] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
                out.append(esc, sizeof esc);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

void appendInt(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendUnsigned(std::string& out, std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendDouble(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out.append("null");
        return;
    }
    // dump()'s own formatting (Grisu2, its choice of plain or exponent form), so that the text
    // matches what it wrote before to the byte.
    char buf[64];
    char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

namespace {

// The longest prefix of `s` of at most `max` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

std::string clip(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    std::string out(utf8Prefix(text, max));
    out += "... (";
    out += std::to_string(text.size());
    out += " bytes)";
    return out;
}

std::string brief(const nlohmann::json& v, std::size_t max) {
    using json = nlohmann::json;
    std::string out;
    struct Open {
        const json* container;
        json::const_iterator it;
        bool first;
    };
    std::vector<Open> open;
    auto full = [&] { return out.size() > max; };
    // Writes a scalar, or the opening bracket of a container and remembers it.
    auto begin = [&](const json& j) {
        switch (j.type()) {
        case json::value_t::object:
        case json::value_t::array:
            out.push_back(j.is_object() ? '{' : '[');
            open.push_back({&j, j.cbegin(), true});
            break;
        case json::value_t::string: {
            const auto& s = j.get_ref<const json::string_t&>();
            std::size_t room = max >= out.size() ? max - out.size() + 1 : 1;
            appendString(out, utf8Prefix(s, room));
            break;
        }
        case json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; break;
        case json::value_t::number_integer: appendInt(out, j.get<std::int64_t>()); break;
        case json::value_t::number_unsigned: appendUnsigned(out, j.get<std::uint64_t>()); break;
        case json::value_t::number_float: appendDouble(out, j.get<double>()); break;
        case json::value_t::null: out += "null"; break;
        default: out += "<binary>"; break;
        }
    };
    begin(v);
    while (!open.empty() && !full()) {
        Open& o = open.back();
        if (o.it == o.container->cend()) {
            out.push_back(o.container->is_object() ? '}' : ']');
            open.pop_back();
            continue;
        }
        if (!o.first) out.push_back(',');
        o.first = false;
        json::const_iterator at = o.it++;
        if (o.container->is_object()) {
            appendString(out, utf8Prefix(at.key(), max));
            out.push_back(':');
        }
        begin(*at);  // may grow `open`: `o` is not used after this
    }
    if (full()) {
        out.resize(utf8Prefix(out, max).size());
        out += "...";
    }
    return out;
}

}  // namespace bv::json_text
