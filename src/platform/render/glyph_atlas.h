#pragma once
// Glyphs of one font, parsed and rasterised by FreeType on first use into a single-channel
// atlas texture. Internal to the renderer. Each glyph is cached per codepoint and size bucket;
// sizes between buckets are drawn from the next larger bucket, scaled down.
//
// Fonts are outside input: a file that is not a regular file, is too large, or that FreeType
// or the checks here refuse fails `load` with the reason, and nothing in a loaded font can
// make a later call crash (a glyph that does not load only advances the pen).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/file_read.h"
#include "platform/core/math.h"
#include "platform/render/render_types.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace bv::gfx {

class GlyphAtlas {
public:
    static constexpr int kBuckets = 16;
    static constexpr int kWidth = 1024;        // atlas width, pixels; the height grows
    static constexpr int kMaxHeight = 4096;
    static constexpr float kMaxOutline = 2.0f;  // widest text outline, atlas pixels
    static constexpr size_t kMaxFontBytes = file_caps::kFont;  // the CJK font is 5 MB

    struct Glyph {
        int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // padded bitmap box at the bucket size, pixels, y down from the pen
        uint16_t u = 0, v = 0;                    // atlas position of (x0, y0), pixels
        int32_t index = 0;                        // glyph index in the font
        int32_t advance = 0;                      // font units
        bool bitmap = false;                      // false for blanks such as the space
    };

    GlyphAtlas() = default;
    ~GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    // Reads the font file at `path` (the first face of a collection). On failure `error` gets
    // the reason, without the path, and the atlas stays empty.
    bool load(const std::string& path, std::string* error);
    // The same for a font already in memory; `name` stands for it in later warnings.
    bool loadBytes(std::vector<uint8_t> bytes, const std::string& name, std::string* error);
    bool loaded() const { return loaded_; }
    const std::string& name() const { return name_; }

    static int bucketFor(float pixelSize);
    static float bucketPixels(int bucket);
    // Font units to pixels for text `pixelSize` tall (ascent to descent).
    float scale(float pixelSize) const;
    float ascent() const { return static_cast<float>(ascent_); }    // font units, above the baseline
    float descent() const { return static_cast<float>(descent_); }  // font units, negative
    float lineGap() const { return static_cast<float>(lineGap_); }
    // Font units to move glyph B by when it follows glyph A: pair kerning from the font's
    // positioning table, or its older kerning table when it has no such pairs.
    int kern(int glyphA, int glyphB) const;

    // The glyph of `codepoint` in `bucket`, rasterised now if it is new. A glyph that no longer
    // fits the atlas, or that the font cannot give, comes back without a bitmap, so it only
    // advances the pen.
    Glyph glyph(uint32_t codepoint, int bucket);

    // Sends newly rasterised glyphs to the texture. Needs the GL context.
    void upload();
    uint32_t texture() const { return texture_; }
    int height() const { return height_; }
    const uint8_t* pixels() const { return pixels_.data(); }
    size_t glyphCount() const { return glyphs_.size(); }

private:
    void reset();
    bool open(std::string* error);
    void findPairKerning();
    int pairKerning(int glyphA, int glyphB) const;
    int32_t rasterise(uint32_t codepoint, int bucket);
    bool grow();
    bool place(int w, int h, int& x, int& y);

    std::vector<unsigned char> file_;  // FreeType reads the face from here while it is open
    std::string name_;
    FT_LibraryRec_* library_ = nullptr;
    FT_FaceRec_* face_ = nullptr;
    bool loaded_ = false;
    int ascent_ = 0, descent_ = 0, lineGap_ = 0;
    bool hasKernTable_ = false;
    bool warnedGlyph_ = false;
    std::vector<uint8_t> gpos_;              // the font's positioning table, when it has pair kerning
    std::vector<uint32_t> kernSubtables_;    // its pair adjustment subtables, offsets in gpos_

    std::vector<Glyph> glyphs_;
    std::array<std::array<int32_t, 128>, kBuckets> ascii_{};
    std::unordered_map<uint64_t, int32_t> others_;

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
