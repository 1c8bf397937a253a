// Font files, through the glyph atlas the renderer draws text with: any bytes must load or be
// refused with a reason, and a font that loads must give glyphs, boxes that fit the atlas and
// kerning for any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/render/glyph_atlas.h"

int fuzzFont(const std::uint8_t* data, std::size_t size) {
    using bv::gfx::GlyphAtlas;
    GlyphAtlas atlas;
    std::string error;
    if (!atlas.loadBytes(std::vector<std::uint8_t>(data, data + size), "fuzz input", &error)) {
        if (error.empty()) __builtin_trap();  // a refusal must say why
        return 0;
    }
    if (!(atlas.ascent() - atlas.descent() > 0)) __builtin_trap();
    // Latin with kerned pairs, Chinese, a replacement character, a private-use codepoint, and
    // codepoints past the ASCII cache.
    static constexpr char32_t kText[] = U"Level 3 Gold: 1250 AVTo\"g-T \u7B49\u7EA7\u91D1\u5E01\uFFFD\uE000\U0001F600";
    for (int bucket : {0, 6, GlyphAtlas::kBuckets - 1}) {
        int previous = -1;
        for (char32_t cp : std::u32string_view(kText)) {
            GlyphAtlas::Glyph g = atlas.glyph(cp, bucket);
            if (g.bitmap && (g.x1 <= g.x0 || g.y1 <= g.y0 || g.u + (g.x1 - g.x0) > GlyphAtlas::kWidth ||
                             g.v + (g.y1 - g.y0) > atlas.height()))
                __builtin_trap();  // a bitmap box outside the atlas
            if (previous >= 0) (void)atlas.kern(previous, g.index);
            previous = g.index;
        }
    }
    return 0;
}

#ifndef BV_FUZZ_REGRESSION
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return fuzzFont(data, size); }
#endif
