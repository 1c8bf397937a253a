// The glyph atlas on the two system fonts, without a window: what it reads from a font (metrics,
// kerning, glyph boxes) and what it does with a font that lies about itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/render/glyph_atlas.h"
#include "platform/render/renderer.h"

using namespace bv::gfx;

namespace {

std::vector<uint8_t> readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t bigEndian(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
    return v;
}

// Offset and length of table `tag` in a single TrueType font file.
std::pair<size_t, size_t> tableSpan(const std::vector<uint8_t>& font, const char* tag) {
    size_t end = 12 + 16 * size_t{bigEndian(font, 4, 2)};
    for (size_t r = 12; r < end; r += 16)
        if (std::string(reinterpret_cast<const char*>(&font[r]), 4) == tag)
            return {bigEndian(font, r + 8, 4), bigEndian(font, r + 12, 4)};
    ADD_FAILURE() << "no " << tag << " table";
    return {0, 0};
}

int kernOf(GlyphAtlas& a, char first, char second) {
    return a.kern(a.glyph(static_cast<uint8_t>(first), 0).index, a.glyph(static_cast<uint8_t>(second), 0).index);
}

struct GlyphCase {
    const char* font;
    uint32_t codepoint;
    int index, advance;    // font units
    int x0, y0, x1, y1;    // padded box at 40 pixels
};

// The numbers are those the game drew with before FreeType did its fonts: the same boxes put
// every letter on the same pixels.
TEST(GlyphAtlas, GlyphBoxesAndAdvancesComeFromTheFont) {
    const GlyphCase cases[] = {
        {kCjkFontPath, 'L', 47, 1006, 0, -28, 19, 3},
        {kCjkFontPath, 'g', 74, 1061, -3, -22, 20, 12},
        {kCjkFontPath, 0x7B49, 13560, 2048, -2, -31, 36, 6},  // 等
        {kLatinFontPath, 'L', 47, 1141, 0, -29, 22, 3},
        {kLatinFontPath, 'g', 74, 1300, -2, -23, 22, 11},
        {kLatinFontPath, 0x7B49, 0, 1229, -2, -28, 22, 10},   // not in the font: its missing-glyph box
    };
    for (const GlyphCase& c : cases) {
        SCOPED_TRACE(std::string(c.font) + " U+" + std::to_string(c.codepoint));
        GlyphAtlas atlas;
        std::string error;
        ASSERT_TRUE(atlas.load(c.font, &error)) << error;
        GlyphAtlas::Glyph g = atlas.glyph(c.codepoint, GlyphAtlas::bucketFor(40));
        EXPECT_EQ(g.index, c.index);
        EXPECT_EQ(g.advance, c.advance);
        ASSERT_TRUE(g.bitmap);
        EXPECT_EQ(g.x0, c.x0);
        EXPECT_EQ(g.y0, c.y0);
        EXPECT_EQ(g.x1, c.x1);
        EXPECT_EQ(g.y1, c.y1);
        // Ink fills the inside of the box and stays off its padding.
        int ink = 0, padInk = 0, w = g.x1 - g.x0, h = g.y1 - g.y0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t v = atlas.pixels()[static_cast<size_t>(g.v + y) * GlyphAtlas::kWidth + g.u + x];
                bool pad = x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
                (pad ? padInk : ink) += v > 0;
            }
        EXPECT_GT(ink, w * h / 8);
        EXPECT_EQ(padInk, 0);
    }
}

TEST(GlyphAtlas, VerticalMetricsAreTheFontsLineHeight) {
    GlyphAtlas cjk, latin;
    std::string error;
    ASSERT_TRUE(cjk.load(kCjkFontPath, &error)) << error;
    ASSERT_TRUE(latin.load(kLatinFontPath, &error)) << error;
    EXPECT_EQ(cjk.ascent(), 1918);
    EXPECT_EQ(cjk.descent(), -483);
    EXPECT_EQ(latin.ascent(), 1901);
    EXPECT_EQ(latin.descent(), -483);
    for (GlyphAtlas* a : {&cjk, &latin}) {
        EXPECT_EQ(a->lineGap(), 0);
        EXPECT_FLOAT_EQ(a->scale(24) * (a->ascent() - a->descent()), 24);
    }
}

struct KernCase {
    const char* font;
    char first, second;
    int units;
};

TEST(GlyphAtlas, PairKerningComesFromThePositioningTable) {
    // The CJK font kerns only in its positioning table; DejaVu Sans has both tables, and the
    // positioning table wins as it does in other text engines.
    const KernCase cases[] = {
        {kCjkFontPath, 'A', 'V', -123}, {kCjkFontPath, '"', 'C', -82}, {kCjkFontPath, 'T', 'o', -82},
        {kCjkFontPath, 'L', 'e', 0},    {kLatinFontPath, 'A', 'V', -131}, {kLatinFontPath, '-', 'T', -188},
        {kLatinFontPath, 'T', 'o', -348}, {kLatinFontPath, 'L', 'e', -36}, {kLatinFontPath, 'e', 'L', 0},
    };
    for (const KernCase& c : cases) {
        GlyphAtlas atlas;
        std::string error;
        ASSERT_TRUE(atlas.load(c.font, &error)) << error;
        EXPECT_EQ(kernOf(atlas, c.first, c.second), c.units) << c.font << " " << c.first << c.second;
    }
}

TEST(GlyphAtlas, ADamagedKerningTableNeverReachesOutsideIt) {
    std::vector<uint8_t> font = readAll(kLatinFontPath);
    ASSERT_FALSE(font.empty());
    auto [at, length] = tableSpan(font, "GPOS");
    ASSERT_GT(length, 100u);
    std::mt19937 random(21);
    // Each round keeps the table's header and garbles a quarter of the bytes from a later point on.
    for (int round = 0; round < 8; ++round) {
        std::vector<uint8_t> bytes = font;
        size_t from = at + 10 + (length - 10) * static_cast<size_t>(round) / 8;
        for (size_t i = from; i < at + length; ++i)
            if (random() % 4 == 0) bytes[i] = static_cast<uint8_t>(random());
        GlyphAtlas atlas;
        std::string error;
        ASSERT_TRUE(atlas.loadBytes(std::move(bytes), "garbled", &error)) << error;
        for (int a = 32; a < 127; ++a)
            for (int b = 32; b < 127; ++b) {
                int k = kernOf(atlas, static_cast<char>(a), static_cast<char>(b));
                ASSERT_GE(k, -32768);
                ASSERT_LE(k, 32767);
            }
    }
}

TEST(GlyphAtlas, BytesThatAreNoFontAreRefusedWithAReason) {
    std::vector<uint8_t> latin = readAll(kLatinFontPath);
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"directory only", std::vector<uint8_t>(latin.begin(), latin.begin() + 400)},
        {"collection header only", {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16}},
    };
    for (const auto& [name, bytes] : cases) {
        GlyphAtlas atlas;
        std::string error;
        EXPECT_FALSE(atlas.loadBytes(bytes, name, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_FALSE(atlas.loaded()) << name;
        EXPECT_EQ(atlas.glyph('A', 3).bitmap, false) << name;
        EXPECT_EQ(atlas.kern(1, 2), 0) << name;
    }
}

}  // namespace
