/*
 * Loads one font, draws its glyphs on demand into a single grey image, and keeps a GL texture in
 * step with that image. Loading checks and opens the file, finds the pair kerning and empties the
 * caches; a lookup by code point and size bucket then returns a cached glyph or rasterises it into
 * space found on a shelf. Rasterising touches the image in memory and widens a range of dirty
 * rows, which upload() later sends to GL, so upload() has to run after the lookups and before
 * drawing with the texture. Metrics, advances and kerning are in font units; scale() gives the
 * factor to pixels.
 */
#include "platform/render/glyph_atlas.h"

#include <epoxy/gl.h>
#include <fcntl.h>
#include <ft2build.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_ADVANCES_H
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace bv::gfx {

namespace {
// Must stay in ascending order: bucketFor() takes the first entry that is large enough.
constexpr float kBucketPixels[GlyphAtlas::kBuckets] = {10, 12, 14, 16, 18, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 128};
// Empty pixels around each glyph, so that filtering and the outline's reach never pick up a neighbour.
constexpr int kPad = 3;
// A glyph wider or taller than this many line heights is not drawn: no real one is, and a
// damaged font could otherwise fill the atlas with one.
constexpr int kMaxGlyphLines = 4;
// Advances beyond this many font units are cut to it, so that a line's width stays finite.
constexpr FT_Fixed kMaxAdvance = 1 << 20;
// Pair adjustment subtables read from a positioning table, and the steps spent finding them.
constexpr size_t kMaxKernSubtables = 64;
constexpr int kKernWalkSteps = 1 << 16;

// FreeType's error header is a list of macro calls. With the macros defined as below, including it
// expands to a switch that returns the message for the code; undefining its guard lets it be
// included again here.
const char* freetypeError(FT_Error code) {
#undef FTERRORS_H_
#define FT_ERROR_START_LIST switch (FT_ERROR_BASE(code)) {
#define FT_ERRORDEF(e, v, s) \
    case v:                  \
        return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
    return "unknown FreeType error";
}

// Reads a whole regular file of at most `cap` bytes.
bool readRegularFile(const std::string& path, size_t cap, std::vector<unsigned char>& out, std::string& why) {
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer. The type and size
    // checks then use the open descriptor, so they concern the same file that is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        why = "is a folder, not a font file";
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_size <= 0) {
        why = "empty file";
    } else if (static_cast<unsigned long long>(st.st_size) > cap) {
        why = "larger than the " + std::to_string(cap >> 20) + " MiB a font may have";
    } else {
        out.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        int readError = 0;
        // A read may deliver less than asked for, so it repeats until the buffer is full. An
        // interrupted read is retried; a result of 0 before that point means the file became
        // shorter after fstat().
        while (got < out.size()) {
            ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) readError = errno;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got == out.size()) {
            ok = true;
        } else {
            why = readError ? std::string("read failed: ") + std::strerror(readError) : "file shrank while being read";
            out.clear();
        }
    }
    ::close(fd);
    return ok;
}

// Big-endian reads from a font table. Reads past its end give 0, so a damaged table can make
// kerning wrong but never reaches outside the table.
struct TableReader {
    const uint8_t* data;
    size_t size;
    uint32_t u16(size_t at) const {
        // Written as a subtraction because at + 2 could wrap for a huge offset; the first test
        // keeps size - at from wrapping.
        return at < size && size - at >= 2 ? (uint32_t{data[at]} << 8) | data[at + 1] : 0;
    }
    uint32_t u32(size_t at) const { return (u16(at) << 16) | u16(at + 2); }
    // The narrowing restores the sign: 0xFFCE reads as -50.
    int s16(size_t at) const { return static_cast<int16_t>(static_cast<uint16_t>(u16(at))); }
};

// Index of `glyph` in a coverage table, or -1.
long coverageIndex(const TableReader& t, size_t at, uint32_t glyph) {
    // Both formats are sorted by glyph, so one binary search serves them. Format 1 is a plain list
    // of glyphs, where the position found is the index itself.
    uint32_t format = t.u16(at), count = t.u16(at + 2);
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (format == 1) {
            uint32_t g = t.u16(at + 4 + 2 * size_t{mid});
            if (glyph < g) hi = mid;
            else if (glyph > g) lo = mid + 1;
            else return mid;
        } else if (format == 2) {
            // A range record has 6 bytes: first glyph, last glyph, and the index of the first. For
            // a range 40 to 45 starting at index 7, glyph 42 gives 7 + 2 = 9.
            size_t r = at + 4 + 6 * size_t{mid};
            uint32_t first = t.u16(r), last = t.u16(r + 2);
            if (glyph < first) hi = mid;
            else if (glyph > last) lo = mid + 1;
            else return static_cast<long>(t.u16(r + 4)) + (glyph - first);
        } else {
            return -1;
        }
    }
    return -1;
}

// Class of `glyph` in a class definition table; 0 for glyphs it does not list.
uint32_t glyphClass(const TableReader& t, size_t at, uint32_t glyph) {
    uint32_t format = t.u16(at);
    if (format == 1) {
        // Format 1 is an array of classes for consecutive glyphs starting at first; format 2,
        // below, is a sorted list of ranges that share a class.
        uint32_t first = t.u16(at + 2), count = t.u16(at + 4);
        return glyph >= first && glyph - first < count ? t.u16(at + 6 + 2 * size_t{glyph - first}) : 0;
    }
    if (format != 2) return 0;
    uint32_t lo = 0, hi = t.u16(at + 2);
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        size_t r = at + 4 + 6 * size_t{mid};
        if (glyph < t.u16(r)) hi = mid;
        else if (glyph > t.u16(r + 2)) lo = mid + 1;
        else return t.u16(r + 4);
    }
    return 0;
}

// Bytes of a value record, and where in it the horizontal advance sits (-1: not there).
size_t valueRecordSize(uint32_t format) { return 2 * static_cast<size_t>(__builtin_popcount(format & 0xFFu)); }
// Fields are two bytes each and stored in bit order, so the advance (bit 2) follows whichever
// placements (bits 0 and 1) are present. Format 4 gives offset 0, format 5 gives 2.
long xAdvanceOffset(uint32_t format) {
    return format & 4u ? 2 * static_cast<long>(__builtin_popcount(format & 3u)) : -1;
}

// A TrueType or OpenType file, or a collection of them, lists its tables with their offsets
// and lengths up front. FreeType quietly drops tables that lie past the end of the file and
// may still open what is left; a font cut short is refused here instead, naming the table.
bool tablesInsideFile(const std::vector<unsigned char>& file, std::string& why) {
    TableReader t{file.data(), file.size()};
    uint32_t tag = t.u32(0);
    size_t font = 0;
    if (tag == 0x74746366u) {  // 'ttcf': the first font of the collection
        // The count of fonts is at byte 8 and the first font's offset at bytes 12 to 15, hence the
        // 16 bytes needed.
        if (t.u32(8) == 0 || file.size() < 16) {
            why = "cut short: its collection header is incomplete";
            return false;
        }
        font = t.u32(12);
        tag = t.u32(font);
    }
    if (tag != 0x00010000u && tag != 0x4F54544Fu && tag != 0x74727565u) return true;  // not sfnt: FreeType judges it
    // The directory is a 12-byte header and 16 bytes per table: a font at offset 0 with 10 tables
    // needs 172 bytes.
    size_t tables = t.u16(font + 4), directoryEnd = font + 12 + 16 * tables;
    if (font + 12 > file.size() || directoryEnd > file.size()) {
        why = "cut short: its table directory ends past the end of the file (" + std::to_string(file.size()) + " bytes)";
        return false;
    }
    for (size_t i = 0; i < tables; ++i) {
        size_t record = font + 12 + 16 * i;
        // Summed in 64 bits, since a 32-bit offset plus a 32-bit length could wrap to a small
        // number and pass the check.
        uint64_t end = uint64_t{t.u32(record + 8)} + t.u32(record + 12);
        if (end <= file.size()) continue;
        char name[5] = {};
        for (int k = 0; k < 4; ++k) {
            char c = static_cast<char>(file[record + static_cast<size_t>(k)]);
            // Tag bytes outside printable ASCII become '?', so that a damaged tag cannot put
            // control characters into the message.
            name[k] = c >= 0x20 && c < 0x7F ? c : '?';
        }
        why = std::string("cut short: its '") + name + "' table ends at byte " + std::to_string(end) +
              ", past the end of the file (" + std::to_string(file.size()) + " bytes)";
        return false;
    }
    return true;
}

}  // namespace

// If upload() has made a texture, the GL context must still be current here. reset() does not
// delete the texture, because it is reused for the next font.
GlyphAtlas::~GlyphAtlas() {
    if (texture_) glDeleteTextures(1, &texture_);
    reset();
}

// Returns to the state with no font. The face goes before the library that owns it, and both
// before file_, whose bytes the face reads in place. Setting textureHeight_ to 0 makes the next
// upload() reallocate the kept texture.
void GlyphAtlas::reset() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
    face_ = nullptr;
    library_ = nullptr;
    loaded_ = false;
    file_.clear();
    name_.clear();
    ascent_ = descent_ = lineGap_ = 0;
    hasKernTable_ = false;
    warnedGlyph_ = false;
    gpos_.clear();
    kernSubtables_.clear();
    glyphs_.clear();
    others_.clear();
    shelves_.clear();
    nextShelfY_ = 0;
    full_ = false;
    pixels_.clear();
    height_ = 256;
    dirtyMin_ = dirtyMax_ = 0;
    textureHeight_ = 0;
}

bool GlyphAtlas::load(const std::string& path, std::string* error) {
    std::vector<unsigned char> bytes;
    std::string why;
    if (!readRegularFile(path, kMaxFontBytes, bytes, why)) {
        // A file that cannot be read also drops the font loaded before, just as a failure in
        // loadBytes() does.
        reset();
        if (error) *error = why;
        return false;
    }
    return loadBytes(std::move(bytes), path, error);
}

bool GlyphAtlas::loadBytes(std::vector<uint8_t> bytes, const std::string& name, std::string* error) {
    reset();
    // The face opened below keeps pointing into this buffer, so file_ must not change until
    // reset() has released the face.
    file_ = std::move(bytes);
    name_ = name;
    std::string why;
    if (!open(&why)) {
        reset();
        if (error) *error = why;
        return false;
    }
    // -1 marks a glyph not yet rasterised. reset() leaves old indexes in this table, and they
    // would point into the emptied glyphs_ if they were not overwritten here.
    for (auto& row : ascii_) row.fill(-1);
    pixels_.assign(static_cast<size_t>(kWidth) * static_cast<size_t>(height_), 0);
    dirtyMin_ = 0;
    dirtyMax_ = height_;
    glyphs_.reserve(512);
    shelves_.reserve(64);
    loaded_ = true;
    return true;
}

// May return false with the library or the face already open; the caller then runs reset() to
// release them.
bool GlyphAtlas::open(std::string* why) {
    if (file_.empty()) {
        *why = "empty file";
        return false;
    }
    if (file_.size() > kMaxFontBytes) {
        *why = "larger than the " + std::to_string(kMaxFontBytes >> 20) + " MiB a font may have";
        return false;
    }
    if (!tablesInsideFile(file_, *why)) return false;
    if (FT_Error e = FT_Init_FreeType(&library_)) {
        // Cleared so that reset() does not try to free a library that failed to start.
        library_ = nullptr;
        *why = std::string("FreeType did not start: ") + freetypeError(e);
        return false;
    }
    if (FT_Error e = FT_New_Memory_Face(library_, file_.data(), static_cast<FT_Long>(file_.size()), 0, &face_)) {
        face_ = nullptr;
        *why = std::string("FreeType cannot read it: ") + freetypeError(e);
        return false;
    }
    if (!FT_IS_SCALABLE(face_)) {
        *why = "it holds no outline glyphs";
        return false;
    }
    if ((!face_->charmap || face_->charmap->encoding != FT_ENCODING_UNICODE) &&
        FT_Select_Charmap(face_, FT_ENCODING_UNICODE) != 0) {
        *why = "it has no Unicode character map";
        return false;
    }
    ascent_ = face_->ascender;
    descent_ = face_->descender;
    // The descent is negative below the baseline. With ascent 1900, descent -500 and height 2500,
    // the gap is 2500 - 2400 = 100 font units.
    lineGap_ = face_->height - (ascent_ - descent_);
    // scale() divides by this difference, so it must be positive.
    if (ascent_ - descent_ <= 0) {
        *why = "its ascent " + std::to_string(ascent_) + " and descent " + std::to_string(descent_) +
               " leave no height for a line";
        return false;
    }
    // A font whose everyday glyphs do not load would draw nothing: refuse it now, so that the
    // next font is tried, instead of finding out letter by letter.
    FT_UInt probe = 0;
    // Index 0 stands for a missing glyph, so the loop stops at the first character the font really
    // maps.
    for (FT_ULong cp : {FT_ULong{'A'}, FT_ULong{'a'}, FT_ULong{'0'}, FT_ULong{0x7B49}})
        if ((probe = FT_Get_Char_Index(face_, cp)) != 0) break;
    if (probe == 0) {
        *why = "it has none of the letters A, a, 0 or \xe7\xad\x89";
        return false;
    }
    if (FT_Error e = FT_Load_Glyph(face_, probe, FT_LOAD_NO_SCALE)) {
        *why = std::string("its glyphs do not load: ") + freetypeError(e);
        return false;
    }
    findPairKerning();
    hasKernTable_ = FT_HAS_KERNING(face_);
    return true;
}

// Collects the offsets of the pair adjustment subtables used for kerning. It marks the lookups
// that 'kern' features name, then gathers their subtables. Counts come from the font and can reach
// 65535 at nested levels, so both walks draw on one budget of steps. If nothing is found, kern()
// falls back to FreeType's own kerning.
void GlyphAtlas::findPairKerning() {
    FT_ULong length = 0;
    // With a null buffer and length 0, FreeType just reports the table's length.
    if (FT_Load_Sfnt_Table(face_, TTAG_GPOS, 0, nullptr, &length) != 0 || length == 0 || length > kMaxFontBytes) return;
    gpos_.resize(length);
    if (FT_Load_Sfnt_Table(face_, TTAG_GPOS, 0, gpos_.data(), &length) != 0) {
        gpos_.clear();
        return;
    }
    TableReader t{gpos_.data(), gpos_.size()};
    if (t.u16(0) != 1) return;
    size_t features = t.u16(6), lookups = t.u16(8);
    uint32_t lookupCount = t.u16(lookups);
    // Flags rather than a list: several features may name the same lookup, and this way its
    // subtables are gathered once and in lookup order.
    std::vector<bool> kernLookup(lookupCount, false);
    int steps = kKernWalkSteps;
    uint32_t featureCount = t.u16(features);
    for (uint32_t f = 0; f < featureCount && steps > 0; ++f, --steps) {
        // Feature records follow a 2-byte count and take 6 bytes: a 4-byte tag and an offset from
        // the start of the feature list.
        size_t record = features + 2 + 6 * size_t{f};
        if (t.u32(record) != 0x6B65726Eu) continue;  // 'kern'
        size_t feature = features + t.u16(record + 4);
        uint32_t n = t.u16(feature + 2);
        for (uint32_t k = 0; k < n && steps > 0; ++k, --steps) {
            uint32_t index = t.u16(feature + 4 + 2 * size_t{k});
            if (index < lookupCount) kernLookup[index] = true;
        }
    }
    for (uint32_t l = 0; l < lookupCount && steps > 0; ++l) {
        if (!kernLookup[l]) continue;
        size_t lookup = lookups + t.u16(lookups + 2 + 2 * size_t{l});
        uint32_t type = t.u16(lookup), subtables = t.u16(lookup + 4);
        for (uint32_t k = 0; k < subtables && steps > 0; ++k, --steps) {
            size_t sub = lookup + t.u16(lookup + 6 + 2 * size_t{k});
            if (type == 9) {  // an extension: a 32-bit offset to the real subtable
                if (t.u16(sub) != 1 || t.u16(sub + 2) != 2) continue;
                // The offset counts from the extension subtable itself. It can point anywhere,
                // which is why the range is checked after this.
                sub += t.u32(sub + 4);
            } else if (type != 2) {
                continue;
            }
            if (sub >= gpos_.size()) continue;
            kernSubtables_.push_back(static_cast<uint32_t>(sub));
            if (kernSubtables_.size() == kMaxKernSubtables) return;
        }
    }
    if (kernSubtables_.empty()) gpos_.clear();
}

// Takes glyph indexes and returns font units, 0 when no subtable has the pair. A pair missing from
// a format 1 subtable moves the search on to the next one, while a format 2 subtable that covers
// the first glyph and has both classes settles the result, even with 0.
int GlyphAtlas::pairKerning(int a, int b) const {
    TableReader t{gpos_.data(), gpos_.size()};
    uint32_t first = static_cast<uint32_t>(a), second = static_cast<uint32_t>(b);
    // The first subtable that holds the pair gives its adjustment.
    for (uint32_t sub : kernSubtables_) {
        uint32_t format = t.u16(sub);
        long covered = coverageIndex(t, sub + t.u16(sub + 2), first);
        if (covered < 0) continue;
        uint32_t format1 = t.u16(sub + 4), format2 = t.u16(sub + 6);
        size_t size1 = valueRecordSize(format1), record = size1 + valueRecordSize(format2);
        long advance = xAdvanceOffset(format1);
        if (format == 1) {
            if (static_cast<unsigned long>(covered) >= t.u16(sub + 8)) continue;
            size_t set = sub + t.u16(sub + 10 + 2 * static_cast<size_t>(covered));
            // A pair record is the second glyph followed by both value records. If the first value
            // holds just an advance and the second is empty, the stride is 2 + 2 = 4, and record 2
            // starts at set + 10.
            size_t stride = 2 + record;
            uint32_t lo = 0, hi = t.u16(set);
            while (lo < hi) {
                uint32_t mid = lo + (hi - lo) / 2;
                size_t at = set + 2 + stride * mid;
                uint32_t g = t.u16(at);
                if (second < g) hi = mid;
                else if (second > g) lo = mid + 1;
                else return advance < 0 ? 0 : t.s16(at + 2 + static_cast<size_t>(advance));
            }
        } else if (format == 2) {
            uint32_t class1 = glyphClass(t, sub + t.u16(sub + 8), first);
            uint32_t class2 = glyphClass(t, sub + t.u16(sub + 10), second);
            uint32_t count1 = t.u16(sub + 12), count2 = t.u16(sub + 14);
            if (class1 >= count1 || class2 >= count2) continue;
            // The values form a matrix with a row per first class and a column per second class.
            // With count2 = 5, classes 2 and 3 and 2-byte records, the offset is 16 + (2 * 5 + 3)
            // * 2 = 42.
            size_t at = sub + 16 + (size_t{class1} * count2 + class2) * record;
            return advance < 0 ? 0 : t.s16(at + static_cast<size_t>(advance));
        }
    }
    return 0;
}

// Picks the smallest bucket not below the size: 17 gives the 18-pixel bucket. The slack lets
// 16.005 still use 16 instead of jumping to 18. Sizes above 128 get the last bucket.
int GlyphAtlas::bucketFor(float pixelSize) {
    for (int b = 0; b < kBuckets; ++b)
        if (pixelSize <= kBucketPixels[b] + 0.01f) return b;
    return kBuckets - 1;
}

float GlyphAtlas::bucketPixels(int bucket) { return kBucketPixels[std::clamp(bucket, 0, kBuckets - 1)]; }

// The pixel size spans ascent to descent, not the em square: 24 pixels with ascent 1900 and
// descent -500 gives 24 / 2400 = 0.01 pixels per font unit.
float GlyphAtlas::scale(float pixelSize) const {
    return loaded_ ? pixelSize / static_cast<float>(ascent_ - descent_) : 0.0f;
}

// Takes glyph indexes, not code points, and returns font units. Pair subtables take precedence;
// FreeType is asked when none were found.
int GlyphAtlas::kern(int a, int b) const {
    if (!loaded_ || a < 0 || b < 0) return 0;
    if (!kernSubtables_.empty()) return pairKerning(a, b);
    if (!hasKernTable_) return 0;
    FT_Vector v{};
    if (FT_Get_Kerning(face_, static_cast<FT_UInt>(a), static_cast<FT_UInt>(b), FT_KERNING_UNSCALED, &v) != 0) return 0;
    return static_cast<int>(std::clamp<FT_Pos>(v.x, -kMaxAdvance, kMaxAdvance));
}

// Returns a copy, since a later lookup can append to glyphs_ and move its storage.
GlyphAtlas::Glyph GlyphAtlas::glyph(uint32_t cp, int bucket) {
    if (!loaded_) return {};
    bucket = std::clamp(bucket, 0, kBuckets - 1);
    if (cp < 128) {
        int32_t& slot = ascii_[static_cast<size_t>(bucket)][cp];
        if (slot < 0) slot = rasterise(cp, bucket);
        return glyphs_[static_cast<size_t>(slot)];
    }
    // The bucket fits in the low 8 bits, so keys cannot collide: U+00E9 in bucket 3 becomes
    // 0xE903.
    uint64_t key = (static_cast<uint64_t>(cp) << 8) | static_cast<uint64_t>(bucket);
    auto it = others_.find(key);
    if (it != others_.end()) return glyphs_[static_cast<size_t>(it->second)];
    int32_t slot = rasterise(cp, bucket);
    // Blank results are stored too, so a glyph that failed is not tried again at this size.
    others_.emplace(key, slot);
    return glyphs_[static_cast<size_t>(slot)];
}

// Appends one entry to glyphs_ on each path and returns its index, so callers can cache the result
// whether or not there is a bitmap.
int32_t GlyphAtlas::rasterise(uint32_t cp, int bucket) {
    Glyph g;
    FT_UInt index = FT_Get_Char_Index(face_, cp);
    g.index = static_cast<int32_t>(std::min<FT_UInt>(index, INT32_MAX));
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face_, index, FT_LOAD_NO_SCALE, &advance) == 0)
        g.advance = static_cast<int32_t>(std::clamp(advance, -kMaxAdvance, kMaxAdvance));

    // A blank entry keeps its glyph index and whatever advance was found, so text around it can
    // still be spaced.
    auto blank = [&] {
        glyphs_.push_back(g);
        return static_cast<int32_t>(glyphs_.size() - 1);
    };
    auto complain = [&](const char* what) {
        // One message per loaded font; reset() rearms it.
        if (warnedGlyph_) return;
        warnedGlyph_ = true;
        std::fprintf(stderr, "render: font %s: glyph %u (U+%04X) %s; glyphs like it stay blank\n", name_.c_str(), index,
                     cp, what);
    };
    if (FT_Error e = FT_Load_Glyph(face_, index, FT_LOAD_NO_SCALE)) {
        complain((std::string("does not load: ") + freetypeError(e)).c_str());
        return blank();
    }
    FT_GlyphSlot slot = face_->glyph;
    FT_Outline& outline = slot->outline;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || outline.n_points <= 0) return blank();

    // The box of whole pixels the glyph covers at this size, y down from the pen.
    float s = scale(kBucketPixels[bucket]);
    FT_BBox box;
    // The control box also encloses off-curve points, so it may be larger than the shape but does
    // not cut it off.
    FT_Outline_Get_CBox(&outline, &box);
    // Rounded outward to whole pixels. At 0.01 pixels per unit, x from 55 to 1130 gives 0 to 12,
    // and y from -20 to 1400 gives -14 to 1 once flipped.
    float fx0 = std::floor(static_cast<float>(box.xMin) * s), fx1 = std::ceil(static_cast<float>(box.xMax) * s);
    float fy0 = std::floor(static_cast<float>(-box.yMax) * s), fy1 = std::ceil(static_cast<float>(-box.yMin) * s);
    float limit = kBucketPixels[bucket] * kMaxGlyphLines;
    // Phrased as a negated "fits" so that a NaN is refused as well. It must precede the conversion
    // to int, and it keeps the corners within int16_t: the limit is at most 128 * 4 = 512.
    if (!(fx1 - fx0 <= limit && fy1 - fy0 <= limit && std::fabs(fx0) <= limit && std::fabs(fy0) <= limit)) {
        complain("is far larger than its line");
        return blank();
    }
    int x0 = static_cast<int>(fx0), x1 = static_cast<int>(fx1), y0 = static_cast<int>(fy0), y1 = static_cast<int>(fy1);
    int w = x1 - x0, h = y1 - y0;
    int ax = 0, ay = 0;
    // Glyphs without area, such as a space, end here with their advance. Once full_ is set,
    // place() is not called again, so its message appears once.
    if (w <= 0 || h <= 0 || full_ || !place(w + 2 * kPad, h + 2 * kPad, ax, ay)) return blank();

    // Font units to 26.6 pixels in the bitmap's frame: y up from its bottom row.
    double s64 = static_cast<double>(s) * 64.0;
    // Rewrites the loaded outline in place. Continuing the example, y = 1400 becomes 896, plus 64
    // for y1 = 1, giving 960, which is 15 pixels: the top of a bitmap 15 rows high.
    for (short i = 0; i < outline.n_points; ++i) {
        FT_Vector& p = outline.points[i];
        p.x = static_cast<FT_Pos>(std::lround(static_cast<double>(p.x) * s64)) - FT_Pos{x0} * 64;
        p.y = static_cast<FT_Pos>(std::lround(static_cast<double>(p.y) * s64)) + FT_Pos{y1} * 64;
    }
    // Taken after place(), which may grow pixels_ and move its storage.
    unsigned char* out = &pixels_[static_cast<size_t>(ay + kPad) * kWidth + static_cast<size_t>(ax + kPad)];
    FT_Bitmap target{};
    target.rows = static_cast<unsigned>(h);
    target.width = static_cast<unsigned>(w);
    // Using the atlas width as pitch makes FreeType draw straight into the atlas; a positive pitch
    // puts the top row first.
    target.pitch = kWidth;
    target.buffer = out;
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Error e = FT_Outline_Get_Bitmap(library_, &outline, &target)) {
        // Wipes whatever was drawn before the failure. The shelf space stays taken.
        for (int row = 0; row < h; ++row) std::memset(out + static_cast<size_t>(row) * kWidth, 0, static_cast<size_t>(w));
        complain((std::string("does not draw: ") + freetypeError(e)).c_str());
        return blank();
    }
    // The corners include the padding, to match u and v, which name the padded cell's corner. A
    // glyph from 0 to 12 is stored as -3 to 15, the 18 pixels that were placed.
    g.x0 = static_cast<int16_t>(x0 - kPad);
    g.y0 = static_cast<int16_t>(y0 - kPad);
    g.x1 = static_cast<int16_t>(x1 + kPad);
    g.y1 = static_cast<int16_t>(y1 + kPad);
    g.u = static_cast<uint16_t>(ax);
    g.v = static_cast<uint16_t>(ay);
    g.bitmap = true;
    dirtyMin_ = std::min(dirtyMin_, ay);
    dirtyMax_ = std::max(dirtyMax_, ay + h + 2 * kPad);
    glyphs_.push_back(g);
    return static_cast<int32_t>(glyphs_.size() - 1);
}

// Reserves a w by h cell, padding included. It tries the existing shelves, then a new shelf below
// them, then a taller atlas, and repeats until the cell fits or grow() refuses.
bool GlyphAtlas::place(int w, int h, int& x, int& y) {
    if (w > kWidth) return false;
    for (;;) {
        // A shelf may be somewhat taller than the cell, but not so much that space is wasted: a
        // cell 20 high accepts shelves of 20 to 27.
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

// The width stays fixed, so adding rows leaves drawn glyphs at the same positions, and the u and v
// already handed out remain valid in pixels.
bool GlyphAtlas::grow() {
    if (height_ * 2 > kMaxHeight) return false;
    height_ *= 2;
    pixels_.resize(static_cast<size_t>(kWidth) * static_cast<size_t>(height_), 0);
    // upload() will reallocate the texture for the new height, which discards its contents, so all
    // rows count as dirty.
    dirtyMin_ = 0;
    dirtyMax_ = height_;
    return true;
}

// Needs a current GL context. When there is something to send, it leaves the texture bound to the
// active unit.
void GlyphAtlas::upload() {
    if (!loaded_) return;
    if (dirtyMin_ >= dirtyMax_ && textureHeight_ == height_) return;
    // Rows are packed one byte per pixel without padding, whereas GL assumes 4-byte row alignment
    // by default.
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
    // An inverted range means nothing is dirty; the min and max in rasterise() then take on the
    // rows of the next glyph.
    dirtyMin_ = height_;
    dirtyMax_ = 0;
}

// Decodes one UTF-8 character at i and moves i past it. i must be less than s.size(). At least one
// byte is consumed, so a loop over the string ends even on bad input.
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
        // The byte that breaks a sequence is not consumed: E2 82 41 gives U+FFFD, then 'A'.
        if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return kBad;
        // Appends six bits per continuation byte: E7 AD 89 goes 0x7, 0x1ED, 0x7B49.
        cp = (cp << 6) | (byte(i++) & 0x3Fu);
    }
    // The smallest value each length may encode. It rejects overlong forms such as C0 80, which
    // would otherwise decode to 0.
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
    return cp;
}

}  // namespace bv::gfx
