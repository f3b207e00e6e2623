/*
 * Keeps the table of fonts, addressed by index, and builds its entries from the game's font chunk,
 * from font files through FreeType, or from the frames of a sprite. Each builder fills a CFontKW,
 * and AddSlot or ReplaceSlot moves it into the table if it is valid. Deleting a font empties its
 * slot without moving the others, so an index keeps its meaning until the table is cleared.
 * Drawing code asks Text_SelectFont for the current font and gets the built-in one when no live
 * font is selected. The FreeType library is shared by the file-loaded fonts and must be closed
 * after them.
 */
#include "Files/Font/Font_Main.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Font/Font_Builtin.h"
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Font/Font_SDF.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/Support_Utf8.h"
#include "Platform/FileOps.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include <memory>
#include <string>

bool g_FontAddAntialias = true;
// The side LoadFreeType starts from before halving it to suit the font; a change affects only
// fonts loaded afterwards.
int32_t g_FontTexturePageSize = 1024;

namespace {

// A null font marks an empty slot, either deleted or absent from the chunk.
struct FontSlot {
    std::unique_ptr<CFontKW> font;
    std::string name;
};

std::vector<FontSlot> s_Fonts;
// -1 selects the built-in font. The index may also outlive its font, so it is resolved through
// Font_Get at each use.
int32_t s_Current = -1;
std::unique_ptr<CFontKW> s_Builtin;
FT_Library s_FreeType = nullptr;

// Opens the library on first need. After a failure the handle stays null, so a later call tries
// again.
FT_Library FreeType() {
    if (!s_FreeType) {
        FT_Error e = FT_Init_FreeType(&s_FreeType);
        if (e) {
            DebugConsolePrintf("Error while initialising FreeType %d\n", e);
            s_FreeType = nullptr;
            return nullptr;
        }
        FT_Int spread = 8;
        // "bsdf" is FreeType's renderer that makes distance fields from bitmaps, the one
        // GlyphCache uses. If it can't be asked, g_FontDefaultSpread keeps its earlier value.
        if (FT_Property_Get(s_FreeType, "bsdf", "spread", &spread) == 0)
            g_FontDefaultSpread = spread;
        else
            DebugConsolePrintf("Couldn't get SDF spread value from FreeType %d\n", 0);
    }
    return s_FreeType;
}

// Reads one glyph record (character, x, y, w, h, shift, offset, pair count, pairs) at `at`.
bool ReadGlyph(FormReader& r, uint64_t at, FontGlyph& g) {
    g.character = r.U16(at, "glyph character");
    // The six 16-bit fields follow the character at offsets 2 to 12, the pair count is at 14 and
    // the pairs start at 16, 4 bytes each; a glyph with 2 pairs takes 24 bytes.
    int16_t* fields[] = {&g.x, &g.y, &g.w, &g.h, &g.shift, &g.offset};
    for (int i = 0; i < 6; ++i)
        *fields[i] = static_cast<int16_t>(r.U16(at + 2 + 2u * i, "glyph record"));
    int16_t pairs = static_cast<int16_t>(r.U16(at + 14, "glyph kerning count"));
    if (!r.ok()) return false;
    // Checked before the resize, so a damaged count can't make the table allocate for pairs the
    // file doesn't hold.
    if (pairs < 0 || !r.Contains(at + 16, 4ull * static_cast<uint16_t>(pairs))) {
        r.Fail("glyph %u: %d kerning pairs outside the file", g.character, pairs);
        return false;
    }
    g.kerning.resize(static_cast<size_t>(pairs));
    for (int16_t k = 0; k < pairs; ++k) {
        g.kerning[static_cast<size_t>(k)].previous = r.U16(at + 16 + 4u * k, "kerning pair");
        g.kerning[static_cast<size_t>(k)].amount =
            static_cast<int16_t>(r.U16(at + 18 + 4u * k, "kerning pair"));
    }
    return r.ok();
}

// One FONT entry of either layout.
bool LoadEntry(FormReader& r, uint64_t at, bool legacy, CFontKW& f) {
    f.Clear();
    uint32_t displayAt = r.U32(at + 4, "font display name");
    if (displayAt) {
        const char* display = r.Text(displayAt, "font display name");
        if (display) {
            f.name = display;
            f.hasName = true;
        }
    }
    // The legacy layout stores the size as an integer; the newer one stores a float whose sign is
    // dropped.
    if (legacy)
        f.size = static_cast<float>(r.S32(at + 8, "font size"));
    else
        f.size = std::fabs(r.F32(at + 8, "font size"));
    f.bold = r.U32(at + 12, "font bold") != 0;
    f.italic = r.U32(at + 16, "font italic") != 0;
    // Three values share this word: 0x03010020 gives first character 32, charset 1 and antialias 3
    // - 1 = 2. A zero charset or antialias byte means not given and leaves the value from Clear.
    uint32_t firstWord = r.U32(at + 20, "font first character");
    f.first = static_cast<int32_t>(firstWord & 0xFFFF);
    if ((firstWord >> 16) & 0xFF) f.charset = static_cast<int32_t>((firstWord >> 16) & 0xFF);
    if (firstWord >> 24) f.antialias = static_cast<int32_t>(firstWord >> 24) - 1;
    f.last = static_cast<int32_t>(r.U32(at + 24, "font last character"));
    uint32_t pageAt = r.U32(at + 28, "font page entry");
    f.scaleX = r.F32(at + 32, "font scale");
    f.scaleY = r.F32(at + 36, "font scale");
    // The newer layout puts four more 32-bit fields before the glyph list, which moves it from
    // offset 40 to 56.
    uint64_t glyphsAt = at + 40;
    if (!legacy) {
        f.ascenderOffset = r.S32(at + 40, "font ascender offset");
        f.ascender = r.S32(at + 44, "font ascender");
        f.sdfSpread = r.S32(at + 48, "font SDF spread");
        // There is no separate flag in the file: a spread above 0 is what turns distance-field
        // drawing on.
        f.sdfEnabled = f.sdfSpread > 0;
        f.lineHeight = r.S32(at + 52, "font line height");
        glyphsAt = at + 56;
    }
    // The glyph sheet's texture page record is used in place (the texture reader has bound it).
    if (pageAt) {
        const uint8_t* entry = r.Span(pageAt, sizeof(TPAGEntry), "font page entry");
        if (!entry) return false;
        // The font points into the loaded file image instead of copying the record, so the image
        // has to outlive the font.
        f.pageEntry = reinterpret_cast<TPAGEntry*>(const_cast<uint8_t*>(entry));
        f.sheetWidth = f.pageEntry->w;
        f.sheetHeight = f.pageEntry->h;
    }
    uint32_t count = r.U32(glyphsAt, "font glyph count");
    if (!r.ok()) return false;
    // Tested in 64 bits before the resize, so a huge count neither wraps around nor allocates.
    if (!r.Contains(glyphsAt + 4, 4ull * count)) {
        r.Fail("font: %u glyph offsets outside the file", count);
        return false;
    }
    f.glyphs.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t g = r.U32(glyphsAt + 4 + 4ull * i, "font glyph offset");
        if (!r.ok() || !ReadGlyph(r, g, f.glyphs[i])) return false;
    }
    // Stored in ascending order; the lookup bisects, so an unsorted damaged table is sorted once.
    if (!std::is_sorted(f.glyphs.begin(), f.glyphs.end(),
                        [](const FontGlyph& a, const FontGlyph& b) { return a.character < b.character; }))
        std::stable_sort(f.glyphs.begin(), f.glyphs.end(),
                         [](const FontGlyph& a, const FontGlyph& b) { return a.character < b.character; });
    if (legacy) {
        f.lineHeight = 0;
        f.sdfEnabled = false;
    }
    f.FinishGlyphTable();
    return true;
}

// Takes ownership; an invalid font is destroyed here and reported as -1. New fonts go at the end
// even when earlier slots are empty, and the fourth slot, index 3, is named "__newfont3".
int32_t AddSlot(std::unique_ptr<CFontKW> font) {
    if (!font || !font->valid) return -1;
    int32_t index = static_cast<int32_t>(s_Fonts.size());
    s_Fonts.push_back({std::move(font), ""});
    char name[32];
    snprintf(name, sizeof name, "__newfont%d", index);
    s_Fonts.back().name = name;
    return index;
}

bool NameIsPlainFileName(const char* name) {
    if (!name || !*name) return false;
    // Only a bare file name passes. Two dots in a row are refused anywhere, so "a..b.ttf" fails as
    // well.
    if (strchr(name, '/') || strchr(name, '\\') || strstr(name, "..")) return false;
    return true;
}

// The path of a font file fontconfig knows whose file name is `name`, or empty.
std::string FindSystemFont(const char* name) {
    if (!NameIsPlainFileName(name)) return {};
    std::string plain = name, withExt = plain + ".ttf";
    std::string found;
    if (!FcInit()) return {};
    // An empty pattern matches every font fontconfig lists, and the object set asks for the file
    // path alone.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    std::string fallback;
    for (int i = 0; set && i < set->nfont && found.empty(); ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        const char* path = reinterpret_cast<const char*>(file);
        const char* slash = strrchr(path, '/');
        const char* base = slash ? slash + 1 : path;
        // An exact file name ends the search, while the first match with ".ttf" added is only kept
        // in reserve. So "foo" finds a file called "foo" even if "foo.ttf" is listed earlier. The
        // path is copied because the set that holds it is destroyed below.
        if (plain == base)
            found = path;
        else if (withExt == base && fallback.empty())
            fallback = path;
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found.empty() ? fallback : found;
}

// Takes a block read whole (its size is read only after the call that fills it has run).
bool ReadFileBytes(uint8_t* block, const size_t& size, std::vector<uint8_t>& out) {
    if (!block) return false;
    // The block belongs to this function once passed in and is freed after the copy; a null block
    // means the read failed and leaves the output as it was.
    out.assign(block, block + size);
    MemFree(block);
    return true;
}

// The FreeType half of a run-time font: find and open the file, read every glyph's metrics and the
// kerning pairs inside [first, last], and make the glyph cache.
bool LoadFreeType(CFontKW& f) {
    const char* name = f.name.c_str();
    size_t size = 0;
    bool read = false;
    // The save area comes before the bundle, and the bundle before system fonts. The first place
    // that has the file decides: if reading it fails there, the later ones are not tried.
    if (FileExistsInSaveArea(name))
        read = ReadFileBytes(ReadSaveFile(name, &size), size, f.fontFile);
    else if (FileExistsInBundle(name))
        read = ReadFileBytes(ReadBundleFile(name, &size), size, f.fontFile);
    else if (Font_SystemFileExists(name))
        read = Font_ReadSystemFile(name, f.fontFile);
    if (!read) {
        DebugConsolePrintf("FreeType :: unable to find font file %s\n", name);
        return false;
    }
    FT_Library lib = FreeType();
    if (!lib) return false;
    FT_Face face = nullptr;
    // FreeType does not copy the bytes, so f.fontFile must stay unchanged for as long as the face
    // is open.
    FT_Error e =
        FT_New_Memory_Face(lib, f.fontFile.data(), static_cast<FT_Long>(f.fontFile.size()), 0, &face);
    if (e) {
        DebugConsolePrintf("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, name);
        return false;
    }
    // trunc(size x 64) in 26.6 units. A size that is no number (NaN, an infinity) or that no 26.6
    // height of FreeType can hold is refused as FreeType refuses a size too large for it.
    const double units = std::trunc(static_cast<double>(f.size) * 64.0);
    // The size is in points at 96 dpi: 12 becomes 768 units and 12 x 96 / 72 = 16 pixels. A width
    // of 0 means the same as the height.
    e = std::isfinite(units) && std::fabs(units) <= static_cast<double>(INT32_MAX)
            ? FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(units), 96, 96)
            : static_cast<FT_Error>(FT_Err_Invalid_Pixel_Size);
    if (e) {
        DebugConsolePrintf("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
        FT_Done_Face(face);
        return false;
    }
    e = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (e) {
        DebugConsolePrintf("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e,
                           e);
        FT_Done_Face(face);
        return false;
    }
    auto ceil64 = [](FT_Pos v) { return static_cast<int16_t>((v + 63) >> 6); };
    std::vector<std::pair<FT_ULong, FT_UInt>> codes;
    size_t allPlanes = 0;
    FT_UInt gi = 0;
    // The end of the character map is signalled by glyph index 0, not by the character code.
    // Characters above 0xFFFF don't fit a glyph's 16-bit code and are left out, but they still
    // count towards the texture size below.
    for (FT_ULong c = FT_Get_First_Char(face, &gi); gi != 0; c = FT_Get_Next_Char(face, c, &gi)) {
        ++allPlanes;
        if (c < 0x10000) codes.emplace_back(c, gi);
    }
    f.glyphs.assign(codes.size() + 1, FontGlyph{});
    // Entry 0 is a space made by hand, so the font has one even if the face maps none. Only its
    // advance is filled in.
    FontGlyph& space = f.glyphs[0];
    space.character = 32;
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0)
        space.shift = ceil64(face->glyph->advance.x);
    bool kerning = FT_HAS_KERNING(face);
    for (size_t i = 0; i < codes.size(); ++i) {
        FontGlyph& g = f.glyphs[i + 1];
        FT_ULong c = codes[i].first;
        g.character = static_cast<uint16_t>(c);
        // Marks the glyph as uncached; its image is rendered at the first GlyphCache::Use.
        g.x = g.y = -1;
        if (FT_Load_Glyph(face, codes[i].second, FT_LOAD_DEFAULT) == 0) {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            g.w = ceil64(m.width);
            // The height runs from the top of the line to the bottom of the glyph, like the cell
            // image Insert makes: ascender 15, bearing 10 and height 12 give 15 + 12 - 10 = 17
            // pixels.
            g.h = ceil64(face->size->metrics.ascender + m.height - m.horiBearingY);
            g.shift = ceil64(m.horiAdvance);
            g.offset = ceil64(m.horiBearingX);
        }
        // Both characters of a pair must lie in [first, last]. The range limits kerning only, not
        // which glyphs are loaded, and it keeps this quadratic search short.
        if (kerning && static_cast<FT_ULong>(f.first) <= c && c <= static_cast<FT_ULong>(f.last)) {
            for (const auto& t : codes) {
                if (t.first < static_cast<FT_ULong>(f.first) || t.first > static_cast<FT_ULong>(f.last))
                    continue;
                FT_Vector k;
                // The pair is stored with its right-hand glyph under the character before it, the
                // way WalkLine looks it up. Zero amounts are skipped.
                if (FT_Get_Kerning(face, t.second, codes[i].second, FT_KERNING_DEFAULT, &k) == 0 && k.x != 0)
                    g.kerning.push_back({static_cast<uint16_t>(t.first), ceil64(k.x)});
            }
        }
    }
    f.lineHeight = ceil64(face->size->metrics.height);
    f.FinishGlyphTable();
    int64_t side = std::max(1, g_FontTexturePageSize);
    int64_t cellW = ceil64(face->size->metrics.max_advance) + 4, cellH = f.lineHeight + 4;
    // Halves the texture while it would hold more than four cells per character. With 24 x 24
    // cells and 94 characters the limit is 380: side 1024 gives 1820 cells, 512 gives 455 and 256
    // gives 113, so 256 is used. The cell size is an estimate from the widest advance and the line
    // height, plus the padding of 2 on each side.
    int64_t limit = 4 * (1 + static_cast<int64_t>(allPlanes));
    while (side > 1 && side * side / std::max<int64_t>(1, cellW * cellH) > limit)
        side /= 2;
    // The cache takes over the face, so this function must not close it from here on.
    f.cache = new GlyphCache(face, static_cast<int32_t>(side), false, f.sdfSpread);
    if (f.cache->textureWidth() == 0)
        RaiseScriptError("Couldn't initialise glyph cache due to missing texture");
    return true;
}

// A sprite font: one glyph per character of the string, drawing the frame of the same number; a space
// that advances by the widest glyph is added when the string has none.
std::unique_ptr<CFontKW> FromSprite(int32_t spriteIndex, const char* characters, bool proportional,
                                    int32_t separation) {
    // A font is returned in every case; its valid flag tells the callers whether the sprite could
    // be used.
    auto f = std::make_unique<CFontKW>();
    CSprite* sprite = Sprite_Get(spriteIndex);
    if (!sprite) {
        f->valid = false;
        return f;
    }
    if (sprite->name) {
        f->name = sprite->name;
        f->hasName = true;
    }
    if (!sprite->HasPageEntries() || !sprite->pageEntries[0]) {
        f->valid = false;
        return f;
    }
    f->spriteIndex = spriteIndex;
    std::vector<uint16_t> codes;
    bool hasSpace = false;
    for (const char* p = characters ? characters : ""; *p;) {
        // Utf8_GetChar moves p on, which is why the loop has no step of its own. The code is cut
        // to 16 bits.
        uint16_t c = static_cast<uint16_t>(Utf8_GetChar(p));
        codes.push_back(c);
        hasSpace = hasSpace || c == 0x20;
    }
    size_t frames = static_cast<size_t>(std::max(sprite->frameCount, 0));
    // Characters and frames are paired in order and the longer list is cut: 5 characters on a
    // sprite of 3 frames give 3 glyphs.
    size_t n = std::min(codes.size(), frames);
    codes.resize(n);
    if (!hasSpace) codes.push_back(0x20);
    int32_t widest = -999;
    for (size_t i = 0; i < codes.size(); ++i) {
        FontGlyph g;
        g.character = codes[i];
        g.w = static_cast<int16_t>(i); // the frame drawn
        g.h = static_cast<int16_t>(sprite->height);
        const TPAGEntry* page =
            i < frames && i < sprite->pageEntries.size() ? sprite->pageEntries[i] : nullptr;
        // A proportional glyph advances by its cropped width and is shifted left by the crop
        // offset, so its visible part starts at the pen. A frame cropped to 10 pixels at xOffset 5
        // with separation 2 gets shift 12 and offset -5; at full width 32 it would advance 34.
        if (i < n && proportional) {
            float left = page ? page->xOffset : 0.0f;
            float right = page ? left + page->cropWidth : static_cast<float>(sprite->width);
            g.shift = static_cast<int16_t>(Font_Trunc(right - left + static_cast<float>(separation)));
            g.offset = static_cast<int16_t>(Font_Trunc(-left));
        } else {
            g.shift = static_cast<int16_t>(static_cast<int64_t>(sprite->width) + separation);
        }
        // The added space lies at index n and is left out here, since its own advance is set from
        // this maximum after the loop.
        if (i < n) widest = std::max<int32_t>(widest, g.shift);
        f->glyphs.push_back(std::move(g));
    }
    if (!hasSpace) f->glyphs.back().shift = static_cast<int16_t>(widest);
    f->FinishGlyphTable();
    f->first = f->glyphs.empty() ? 0 : f->glyphs.front().character;
    f->last = f->first + static_cast<int32_t>(f->glyphs.size());
    return f;
}

// The characters first, first + 1, ... for every frame of a sprite, as UTF-8.
std::string FrameCharacters(int32_t spriteIndex, int32_t first) {
    // First character 65 on a sprite of 3 frames gives "ABC"; a missing sprite gives an empty
    // string.
    std::string out;
    CSprite* sprite = Sprite_Get(spriteIndex);
    int32_t frames = sprite ? std::max(sprite->frameCount, 0) : 0;
    for (int32_t i = 0; i < frames; ++i) {
        char buf[8];
        char* p = buf;
        // Counted on in 32 bits: a first character near the top of the range wraps, it does not overflow.
        Utf8_PutChar(p, (static_cast<uint32_t>(first) + static_cast<uint32_t>(i)) & 0x1FFFFF);
        out.append(buf, p);
    }
    return out;
}

// Moving the new font in destroys the old one, while the slot keeps its index and name. With an
// invalid font the old one stays in place.
bool ReplaceSlot(int32_t index, std::unique_ptr<CFontKW> font) {
    if (index < 0 || index >= Font_Count() || !font->valid) return false;
    s_Fonts[static_cast<size_t>(index)].font = std::move(font);
    return true;
}

} // namespace

int32_t Font_AddFromSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation) {
    // The temporary string lives until the whole statement ends, so the pointer from c_str() is
    // good throughout FromSprite.
    return AddSlot(FromSprite(sprite, FrameCharacters(sprite, first).c_str(), proportional, separation));
}

int32_t Font_AddFromSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation) {
    return AddSlot(FromSprite(sprite, characters, proportional, separation));
}

bool Font_ReplaceFromSprite(int32_t index, int32_t sprite, int32_t first, bool proportional,
                            int32_t separation) {
    // ReplaceSlot checks the index too; testing it here avoids building a font that has nowhere to
    // go.
    if (index < 0 || index >= Font_Count()) return false;
    return ReplaceSlot(index,
                       FromSprite(sprite, FrameCharacters(sprite, first).c_str(), proportional, separation));
}

bool Font_ReplaceFromSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                               int32_t separation) {
    if (index < 0 || index >= Font_Count()) return false;
    return ReplaceSlot(index, FromSprite(sprite, characters, proportional, separation));
}

// Returns null both for an index outside the table and for an empty slot, so callers need one test
// for the two. The table keeps ownership.
CFontKW* Font_Get(int32_t index) {
    if (index < 0 || index >= Font_Count()) return nullptr;
    return s_Fonts[static_cast<size_t>(index)].font.get();
}

bool Font_Exists(int32_t index) {
    return Font_Get(index) != nullptr;
}

int32_t Font_Count() {
    return static_cast<int32_t>(s_Fonts.size());
}

// Unlike Font_Count, which also counts empty slots and so serves as the bound for indexes, this
// counts the fonts that exist.
int32_t Font_CountLive() {
    return static_cast<int32_t>(
        std::count_if(s_Fonts.begin(), s_Fonts.end(), [](const FontSlot& s) { return s.font != nullptr; }));
}

// The pointer leads into the slot's own string, so it must not be kept across calls that add,
// delete or reload fonts.
const char* Font_GetName(int32_t index) {
    return Font_Exists(index) ? s_Fonts[static_cast<size_t>(index)].name.c_str() : "<undefined>";
}

int32_t Font_FindByName(const char* name) {
    if (!name) return -1;
    // Names need not be unique; the lowest index wins. Empty slots are passed over.
    for (size_t i = 0; i < s_Fonts.size(); ++i)
        if (s_Fonts[i].font && s_Fonts[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

// Appends in ascending order and does not clear what the caller's vector already holds.
void Font_GetIds(std::vector<int32_t>& out) {
    for (size_t i = 0; i < s_Fonts.size(); ++i)
        if (s_Fonts[i].font) out.push_back(static_cast<int32_t>(i));
}

bool Font_Delete(int32_t index) {
    if (!Font_Exists(index)) return false;
    // The slot itself stays, so later indexes do not shift. s_Current may still name it, in which
    // case Text_SelectFont falls back to the built-in font.
    s_Fonts[static_cast<size_t>(index)].font.reset();
    s_Fonts[static_cast<size_t>(index)].name.clear();
    return true;
}

// An index without a font selects the built-in one and makes it at once if it does not exist yet.
void Font_SetCurrent(int32_t index) {
    if (Font_Exists(index)) {
        s_Current = index;
        return;
    }
    s_Current = -1;
    Font_BuiltinDefault();
}

void Font_ClearCurrent() {
    s_Current = -1;
}

int32_t Font_GetCurrent() {
    return s_Current;
}

// Made on first use and kept through Font_Init and chunk loads; Font_Shutdown is what releases it.
CFontKW* Font_BuiltinDefault() {
    if (!s_Builtin) s_Builtin = Font_MakeBuiltin();
    return s_Builtin.get();
}

CFontKW* Text_SelectFont() {
    if (CFontKW* f = Font_Get(s_Current)) return f;
    return Font_BuiltinDefault();
}

bool Font_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    // The old table goes first, so fonts added at run time are lost as well. A payload shorter
    // than 4 bytes counts as an empty table, not as an error.
    s_Fonts.clear();
    FormReader r(image, imageSize);
    uint64_t base = r.OffsetOf(payload);
    if (length < 4) return true;
    uint32_t count = r.U32(base, "font count");
    // The payload is a count followed by one 4-byte offset per font: 20 bytes can hold at most (20
    // - 4) / 4 = 4 fonts.
    if (!r.ok() || static_cast<uint64_t>(count) > (length - 4) / 4) {
        fprintf(stderr, "FONT: %u fonts do not fit a chunk of %u bytes\n", count, length);
        return false;
    }
    bool legacy = g_GameHeader.version < 17;
    s_Fonts.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = r.U32(base + 4 + 4ull * i, "font offset");
        // A zero offset leaves an empty slot, so the fonts after it keep their indexes.
        if (at == 0) continue;
        const char* name = r.Text(r.U32(at, "font name"), "font name");
        auto f = std::make_unique<CFontKW>();
        if (!name || !LoadEntry(r, at, legacy, *f)) {
            fprintf(stderr, "FONT: font %u: %s\n", i, r.error());
            s_Fonts.clear(); // a damaged chunk leaves no half-made table
            return false;
        }
        s_Fonts[i].font = std::move(f);
        s_Fonts[i].name = name;
    }
    return true;
}

void Font_Init() {
    // Opened here so that g_FontDefaultSpread is read before fonts are loaded. A failure is not
    // fatal, since LoadFreeType asks for the library again.
    FreeType();
    s_Fonts.clear();
    s_Current = -1;
    Font_ResetSDFShaders();
}

// Changes how later distance images are rendered. Glyphs already cached keep their old images
// until their cache is rebuilt, for instance through GlyphCache::SetSDF.
bool Font_SetLibrarySpread(int32_t spread) {
    FT_Library lib = FreeType();
    FT_Int value = spread;
    return lib && FT_Property_Set(lib, "bsdf", "spread", &value) == 0;
}

void Font_Shutdown() {
    // The fonts go before FreeType is closed: a glyph cache closes its face when destroyed, and
    // FT_Done_FreeType closes all faces that are still open, so the other order would close them
    // twice.
    s_Fonts.clear();
    s_Fonts.shrink_to_fit();
    s_Builtin.reset();
    s_Current = -1;
    Font_ResetSDFShaders();
    if (s_FreeType) FT_Done_FreeType(s_FreeType);
    // Cleared so that a later FreeType() opens the library again.
    s_FreeType = nullptr;
    FcFini(); // the font list a system-font lookup loaded
}

int32_t Font_AddFromFile(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last) {
    auto f = std::make_unique<CFontKW>();
    f->name = name ? name : "";
    f->hasName = name != nullptr;
    f->size = size;
    f->bold = bold;
    f->italic = italic;
    // The range is clamped to 0..255, so -5 to 300 becomes 0 to 255.
    f->first = std::max(first, 0);
    f->last = std::min(last, 255);
    f->charset = 0;
    // Insert tests only for nonzero: 3 renders glyphs in grey levels, 0 in plain black and white.
    f->antialias = g_FontAddAntialias ? 3 : 0;
    // A null name or a failed load leaves the font invalid, and AddSlot then drops it and returns
    // -1.
    f->valid = name && LoadFreeType(*f);
    return AddSlot(std::move(f));
}

bool Font_SystemFileExists(const char* name) {
    return !FindSystemFont(name).empty();
}

bool Font_ReadSystemFile(const char* name, std::vector<uint8_t>& out) {
    // Searches again rather than relying on an earlier Font_SystemFileExists, so it can be called
    // alone and returns false if the file is not found.
    std::string path = FindSystemFont(name);
    if (path.empty()) return false;
    size_t size = 0;
    return ReadFileBytes(ReadWholeFile(path.c_str(), &size), size, out);
}
