#include "platform/render/glyph_atlas.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>

namespace bv::gfx {

namespace {
constexpr float kBucketPixels[GlyphAtlas::kBuckets] = {10, 12, 14, 16, 18, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 128};
// Empty pixels around each glyph, so that filtering and the outline's reach never pick up a neighbour.
constexpr int kPad = 3;
}  // namespace

GlyphAtlas::~GlyphAtlas() {
    if (texture_) glDeleteTextures(1, &texture_);
}

bool GlyphAtlas::load(const std::string& path, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (error) *error = "cannot open font " + path;
        return false;
    }
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    file_.assign(size > 0 ? static_cast<size_t>(size) : 0, 0);
    size_t got = size > 0 ? std::fread(file_.data(), 1, file_.size(), f) : 0;
    std::fclose(f);
    int offset = got == file_.size() && got > 0 ? stbtt_GetFontOffsetForIndex(file_.data(), 0) : -1;
    if (offset < 0 || !stbtt_InitFont(&font_, file_.data(), offset)) {
        if (error) *error = "not a TrueType font: " + path;
        file_.clear();
        return false;
    }
    stbtt_GetFontVMetrics(&font_, &ascent_, &descent_, &lineGap_);
    hasKern_ = font_.kern != 0 || font_.gpos != 0;
    for (auto& row : ascii_) row.fill(-1);
    pixels_.assign(static_cast<size_t>(kWidth) * static_cast<size_t>(height_), 0);
    dirtyMin_ = 0;
    dirtyMax_ = height_;
    glyphs_.reserve(512);
    shelves_.reserve(64);
    loaded_ = true;
    return true;
}

int GlyphAtlas::bucketFor(float pixelSize) {
    for (int b = 0; b < kBuckets; ++b)
        if (pixelSize <= kBucketPixels[b] + 0.01f) return b;
    return kBuckets - 1;
}

float GlyphAtlas::bucketPixels(int bucket) { return kBucketPixels[std::clamp(bucket, 0, kBuckets - 1)]; }

float GlyphAtlas::scale(float pixelSize) const {
    return loaded_ ? stbtt_ScaleForPixelHeight(&font_, pixelSize) : 0.0f;
}

int GlyphAtlas::kern(int a, int b) const {
    return hasKern_ ? stbtt_GetGlyphKernAdvance(&font_, a, b) : 0;
}

GlyphAtlas::Glyph GlyphAtlas::glyph(uint32_t cp, int bucket) {
    if (!loaded_) return {};
    bucket = std::clamp(bucket, 0, kBuckets - 1);
    if (cp < 128) {
        int32_t& slot = ascii_[static_cast<size_t>(bucket)][cp];
        if (slot < 0) slot = rasterise(cp, bucket);
        return glyphs_[static_cast<size_t>(slot)];
    }
    uint64_t key = (static_cast<uint64_t>(cp) << 8) | static_cast<uint64_t>(bucket);
    auto it = others_.find(key);
    if (it != others_.end()) return glyphs_[static_cast<size_t>(it->second)];
    int32_t slot = rasterise(cp, bucket);
    others_.emplace(key, slot);
    return glyphs_[static_cast<size_t>(slot)];
}

int32_t GlyphAtlas::rasterise(uint32_t cp, int bucket) {
    Glyph g;
    int index = stbtt_FindGlyphIndex(&font_, static_cast<int>(cp));
    g.index = static_cast<int16_t>(index);
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&font_, index, &advance, &lsb);
    g.advance = static_cast<int16_t>(advance);
    float s = stbtt_ScaleForPixelHeight(&font_, kBucketPixels[bucket]);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBox(&font_, index, s, s, &x0, &y0, &x1, &y1);
    int w = x1 - x0, h = y1 - y0;
    int ax = 0, ay = 0;
    if (w > 0 && h > 0 && !full_ && place(w + 2 * kPad, h + 2 * kPad, ax, ay)) {
        unsigned char* out = &pixels_[static_cast<size_t>(ay + kPad) * kWidth + static_cast<size_t>(ax + kPad)];
        stbtt_MakeGlyphBitmap(&font_, out, w, h, kWidth, s, s, index);
        g.x0 = static_cast<int16_t>(x0 - kPad);
        g.y0 = static_cast<int16_t>(y0 - kPad);
        g.x1 = static_cast<int16_t>(x1 + kPad);
        g.y1 = static_cast<int16_t>(y1 + kPad);
        g.u = static_cast<uint16_t>(ax);
        g.v = static_cast<uint16_t>(ay);
        g.bitmap = true;
        dirtyMin_ = std::min(dirtyMin_, ay);
        dirtyMax_ = std::max(dirtyMax_, ay + h + 2 * kPad);
    }
    glyphs_.push_back(g);
    return static_cast<int32_t>(glyphs_.size() - 1);
}

bool GlyphAtlas::place(int w, int h, int& x, int& y) {
    if (w > kWidth) return false;
    for (;;) {
        for (Shelf& s : shelves_)
            if (s.h >= h && s.h <= h + h / 4 + 2 && s.x + w <= kWidth) {
                x = s.x;
                y = s.y;
                s.x += w;
                return true;
            }
        if (nextShelfY_ + h <= height_) {
            shelves_.push_back({nextShelfY_, h, w});
            x = 0;
            y = nextShelfY_;
            nextShelfY_ += h;
            return true;
        }
        if (!grow()) {
            full_ = true;
            std::fprintf(stderr, "render: glyph atlas is full; new glyphs will not show\n");
            return false;
        }
    }
}

bool GlyphAtlas::grow() {
    if (height_ * 2 > kMaxHeight) return false;
    height_ *= 2;
    pixels_.resize(static_cast<size_t>(kWidth) * static_cast<size_t>(height_), 0);
    dirtyMin_ = 0;
    dirtyMax_ = height_;
    return true;
}

void GlyphAtlas::upload() {
    if (!loaded_) return;
    if (dirtyMin_ >= dirtyMax_ && textureHeight_ == height_) return;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!texture_) {
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        glBindTexture(GL_TEXTURE_2D, texture_);
    }
    if (textureHeight_ != height_) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kWidth, height_, 0, GL_RED, GL_UNSIGNED_BYTE, pixels_.data());
        textureHeight_ = height_;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, dirtyMin_, kWidth, dirtyMax_ - dirtyMin_, GL_RED, GL_UNSIGNED_BYTE,
                        &pixels_[static_cast<size_t>(dirtyMin_) * kWidth]);
    }
    dirtyMin_ = height_;
    dirtyMax_ = 0;
}

uint32_t nextCodepoint(std::string_view s, size_t& i) {
    constexpr uint32_t kBad = 0xFFFD;
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = byte(i++);
    if (c < 0x80) return c;
    int extra;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1Fu; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0Fu; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07u; }
    else return kBad;
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return kBad;
        cp = (cp << 6) | (byte(i++) & 0x3Fu);
    }
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
    return cp;
}

}  // namespace bv::gfx
