#pragma once
// Glyphs of one TrueType font, rasterised on first use into a single-channel atlas texture.
// Internal to the renderer. Each glyph is cached per codepoint and size bucket; sizes between
// buckets are drawn from the next larger bucket, scaled down.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <stb/stb_truetype.h>

#include "platform/core/math.h"
#include "platform/render/render_types.h"

namespace bv::gfx {

class GlyphAtlas {
public:
    static constexpr int kBuckets = 16;
    static constexpr int kWidth = 1024;        // atlas width, pixels; the height grows
    static constexpr int kMaxHeight = 4096;
    static constexpr float kMaxOutline = 2.0f;  // widest text outline, atlas pixels

    struct Glyph {
        int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // padded bitmap box at the bucket size, pixels, y down from the pen
        uint16_t u = 0, v = 0;                    // atlas position of (x0, y0), pixels
        int16_t index = 0;                        // glyph index in the font
        int16_t advance = 0;                      // font units
        bool bitmap = false;                      // false for blanks such as the space
    };

    ~GlyphAtlas();
    bool load(const std::string& path, std::string* error);
    bool loaded() const { return loaded_; }

    static int bucketFor(float pixelSize);
    static float bucketPixels(int bucket);
    // Font units to pixels for text `pixelSize` tall (ascent to descent).
    float scale(float pixelSize) const;
    float ascent() const { return static_cast<float>(ascent_); }    // font units, above the baseline
    float descent() const { return static_cast<float>(descent_); }  // font units, negative
    float lineGap() const { return static_cast<float>(lineGap_); }
    int kern(int glyphA, int glyphB) const;

    // The glyph of `codepoint` in `bucket`, rasterised now if it is new. A glyph that no longer
    // fits the atlas comes back without a bitmap, so it only advances the pen.
    Glyph glyph(uint32_t codepoint, int bucket);

    // Sends newly rasterised glyphs to the texture. Needs the GL context.
    void upload();
    uint32_t texture() const { return texture_; }
    int height() const { return height_; }
    const uint8_t* pixels() const { return pixels_.data(); }
    size_t glyphCount() const { return glyphs_.size(); }

private:
    int32_t rasterise(uint32_t codepoint, int bucket);
    bool grow();
    bool place(int w, int h, int& x, int& y);

    std::vector<unsigned char> file_;
    stbtt_fontinfo font_{};
    bool loaded_ = false;
    int ascent_ = 0, descent_ = 0, lineGap_ = 0;
    bool hasKern_ = false;

    std::vector<Glyph> glyphs_;
    std::array<std::array<int32_t, 128>, kBuckets> ascii_{};
    std::unordered_map<uint64_t, int32_t> others_;
    std::vector<unsigned char> scratch_;

    struct Shelf { int y, h, x; };
    std::vector<Shelf> shelves_;
    int nextShelfY_ = 0;
    bool full_ = false;

    std::vector<uint8_t> pixels_;
    int height_ = 256;
    int dirtyMin_ = 0, dirtyMax_ = 0;  // rows waiting for upload, [min, max)
    uint32_t texture_ = 0;
    int textureHeight_ = 0;
};

// Decodes the next codepoint of `s` at `i` and advances `i`; malformed bytes give U+FFFD.
uint32_t nextCodepoint(std::string_view s, size_t& i);

}  // namespace bv::gfx
