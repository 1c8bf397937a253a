// JSON text written into a kept buffer must read the same as nlohmann::json's dump() of the
// same values, byte for byte: the analytics lines and the store file were written by dump().
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/json_text.h"

namespace {

using nlohmann::json;

std::string dumped(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string ours(std::string_view s) {
    std::string out;
    bv::json_text::appendString(out, s);
    return out;
}

TEST(JsonText, StringsAreEscapedAsDumpEscapesThem) {
    const std::string cases[] = {"",
                                 "World_3",
                                 "say \"hi\"",
                                 "back\\slash/slash",
                                 std::string("nul\0byte", 8),
                                 "\b\f\n\r\t\x01\x1f\x7f",
                                 "\xe9\x9f\xb3\xe9\x87\x8f",       // 音量
                                 "\xf0\x9f\x8f\x8e kart",          // a four-byte code point
                                 "\xc3(",                          // a broken sequence
                                 "\xe0\x80\xaf",                   // an overlong slash
                                 "\xed\xa0\x80",                   // a surrogate
                                 "\xf4\x90\x80\x80",               // past U+10FFFF
                                 "\xe2\x82",                       // cut short at the end
                                 "\xff\xfe plain",
                                 "\xc2\xc2\xa9"};
    for (const std::string& s : cases) EXPECT_EQ(ours(s), dumped(json(s))) << json(s).dump(-1, ' ', true, json::error_handler_t::replace);
}

TEST(JsonText, RandomBytesAreEscapedAsDumpEscapesThem) {
    std::mt19937 rng(7);
    // Bytes drawn mostly from the ranges where UTF-8 rules bite.
    const int pools[][2] = {{0x00, 0x7f}, {0x80, 0xbf}, {0xc0, 0xdf}, {0xe0, 0xef}, {0xf0, 0xff}};
    for (int n = 0; n < 20000; ++n) {
        std::string s;
        const int len = int(rng() % 12);
        for (int i = 0; i < len; ++i) {
            const auto& p = pools[rng() % 5];
            s.push_back(char(p[0] + int(rng() % unsigned(p[1] - p[0] + 1))));
        }
        ASSERT_EQ(ours(s), dumped(json(s))) << json(s).dump(-1, ' ', true, json::error_handler_t::replace);
    }
}

TEST(JsonText, NumbersAreWrittenAsDumpWritesThem) {
    const double doubles[] = {0.0, -0.0, 1.0, 12.5, 0.1, double(0.1f), 1e-5, 1.5e-7, 123456789012345.0, 1e16, 1e300,
                              -3.25, 5e-324, std::numeric_limits<double>::max(), double(std::numeric_limits<float>::max()),
                              std::nan(""), std::numeric_limits<double>::infinity()};
    for (double d : doubles) {
        std::string out;
        bv::json_text::appendDouble(out, d);
        EXPECT_EQ(out, json(d).dump()) << d;
    }
    std::mt19937_64 rng(11);
    for (int n = 0; n < 20000; ++n) {
        const std::uint64_t bits = rng();
        double d;
        static_assert(sizeof d == sizeof bits);
        std::memcpy(&d, &bits, sizeof d);
        const float f = float(n) * 0.01f + float(rng() % 1000) * 1e-3f;
        std::string a, b;
        bv::json_text::appendDouble(a, d);
        bv::json_text::appendDouble(b, double(f));
        ASSERT_EQ(a, json(d).dump());
        ASSERT_EQ(b, json(double(f)).dump());
    }
    for (std::int64_t v : {std::int64_t(0), std::int64_t(-1), std::int64_t(1766450000),
                           std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        std::string out;
        bv::json_text::appendInt(out, v);
        EXPECT_EQ(out, json(v).dump());
    }
    std::string out;
    bv::json_text::appendUnsigned(out, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(out, json(std::numeric_limits<std::uint64_t>::max()).dump());
}

}  // namespace

namespace {

// Messages quote values through brief(): short ones as dump() writes them, long or deep ones
// cut, without recursion (a value 100,000 deep made dump() overflow the stack).
TEST(JsonText, BriefQuotesShortValuesWholeAndCutsLongAndDeepOnes) {
    for (const char* text : {"1", "-7", "18446744073709551615", "2.5", "null", "true", "\"x\"", "[1,2]", "[]", "{}",
                             R"({"a":[1,{"b":null}],"c":"d"})"}) {
        json v = json::parse(text);
        EXPECT_EQ(bv::json_text::brief(v), v.dump()) << text;
    }
    struct Long {
        const char* name;
        std::string text;
        const char* starts;
    };
    const Long cases[] = {
        {"deep array", std::string(100000, '[') + std::string(100000, ']'), "[[[[[[[["},
        {"wide array", "[" + [] {
             std::string s;
             for (int i = 0; i < 100000; ++i) s += (i ? ",1" : "1");
             return s;
         }() + "]",
         "[1,1,1,1"},
        {"long string", "\"" + std::string(1000000, 'y') + "\"", "\"yyyy"},
        {"long key", "{\"" + std::string(100000, 'k') + "\": 1}", "{\"kkkk"},
    };
    for (const auto& c : cases) {
        json v = json::parse(c.text);
        std::string b = bv::json_text::brief(v, 60);
        EXPECT_EQ(b.rfind(c.starts, 0), 0u) << c.name << ": " << b;
        EXPECT_LE(b.size(), 64u) << c.name;
        EXPECT_EQ(b.substr(b.size() - 3), "...") << c.name;
    }
}

TEST(JsonText, ClipKeepsShortTextAndCutsLongTextAtACharacter) {
    EXPECT_EQ(bv::json_text::clip("short", 80), "short");
    EXPECT_EQ(bv::json_text::clip(std::string(100000, 'a'), 4), "aaaa... (100000 bytes)");
    // 音 is three bytes: a cut inside it backs off to the character before.
    EXPECT_EQ(bv::json_text::clip("ab\xe9\x9f\xb3\xe9\x9f\xb3", 4), "ab... (8 bytes)");
}

}  // namespace
