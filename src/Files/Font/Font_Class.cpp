/*
 * Looks up glyphs in a table sorted by character and measures text from their advances.
 * FinishGlyphTable sorts the table, and the binary search in FindIndex depends on that order.
 * Measuring goes through FindGlyph and leaves the cache alone, while CacheGlyph also tells the
 * glyph cache that a glyph is in use. Clear releases what the font holds, and the destructor
 * relies on it.
 */
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Graphics/Graphics_Texture.h"
#include <algorithm>

// The constructor copies this value, so a change affects only fonts made afterwards.
int32_t g_FontDefaultSpread = 8;

namespace {
constexpr uint32_t kFallbackCharacter = 0x25AF;
}

CFontKW::CFontKW() : sdfSpread(g_FontDefaultSpread) {}

CFontKW::~CFontKW() {
    Clear();
}

// Pointers are nulled and the texture id is reset after release, so a second call, such as the
// destructor's, frees nothing twice.
void CFontKW::Clear() {
    delete cache; // closes the face before the file it reads from goes
    cache = nullptr;
    fontFile.clear();
    fontFile.shrink_to_fit();
    glyphs.clear();
    glyphs.shrink_to_fit();
    // An entry from the data file belongs to someone else and is not deleted. An owned one is
    // forgotten while its pointer is still valid.
    if (ownsPageEntry) {
        TPAGEntry_Forget(pageEntry);
        delete pageEntry;
        pageEntry = nullptr;
        ownsPageEntry = false;
    }
    if (texture >= 0) GR_Texture_Free(texture);
    texture = -1;
    name.clear();
    hasName = false;
    size = 12.0f;
    ascenderOffset = 0;
    ascender = 0;
    bold = false;
    italic = false;
    first = 32;
    last = 128;
    spriteIndex = -1;
    scaleX = 1.0f;
    scaleY = 1.0f;
    lineHeight = 0;
    valid = true;
}

int32_t CFontKW::FindIndex(uint32_t character) const {
    // Signed bounds make an empty table work: hi starts at -1 and the loop is skipped. With glyphs
    // 32 to 127, character 65 is found at index 33.
    int32_t lo = 0, hi = static_cast<int32_t>(glyphs.size()) - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        uint32_t c = glyphs[static_cast<size_t>(mid)].character;
        if (c == character) return mid;
        if (character > c)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

const FontGlyph* CFontKW::FindGlyph(uint32_t character) const {
    int32_t i = FindIndex(character);
    // The second test avoids repeating the same failed search when the fallback itself was asked
    // for.
    if (i < 0 && character != kFallbackCharacter) i = FindIndex(kFallbackCharacter);
    return i < 0 ? nullptr : &glyphs[static_cast<size_t>(i)];
}

FontGlyph* CFontKW::CacheGlyph(uint32_t character) {
    int32_t i = FindIndex(character);
    if (i < 0 && character != kFallbackCharacter) i = FindIndex(kFallbackCharacter);
    if (i < 0) return nullptr;
    FontGlyph* g = &glyphs[static_cast<size_t>(i)];
    // After a fallback, i is the fallback's index, so that glyph is the one marked as used. The
    // returned pointer is into glyphs and lasts only until that vector is reallocated.
    if (cache) cache->Use(*this, i);
    return g;
}

int32_t CFontKW::GetAdvance(uint32_t character) {
    const FontGlyph* g = FindGlyph(character);
    return g ? g->shift : 0;
}

// Binary search again, so the pairs must be in ascending order of previous.
const FontKerning* CFontKW::FindKerning(const FontGlyph* glyph, uint32_t previous) {
    if (!glyph || glyph->kerning.empty()) return nullptr;
    int32_t lo = 0, hi = static_cast<int32_t>(glyph->kerning.size()) - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        const FontKerning& k = glyph->kerning[static_cast<size_t>(mid)];
        if (k.previous == previous) return &k;
        if (previous > k.previous)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

int32_t CFontKW::LineWidth(const uint32_t* line, float spacing) {
    if (!line || !*line) return 0;
    int32_t w = 0;
    for (const uint32_t* p = line; *p; ++p) {
        const FontGlyph* g = FindGlyph(*p);
        float shift = g ? static_cast<float>(g->shift) : 0.0f;
        // The width is truncated after every step, so fractions do not add up. Three glyphs of
        // shift 5 at scale 1.5 without spacing give 7, 14, 21, where RunWidth gives 22.5.
        w = Font_Trunc(static_cast<float>(w) + shift * scaleX);
        if (p[1]) w = Font_Trunc(static_cast<float>(w) + spacing);
    }
    return w;
}

float CFontKW::RunWidth(const uint32_t* run, int32_t count, float spacing) {
    if (!run || count <= 0) return 0.0f;
    float w = 0.0f;
    // A zero ends the run early. Since run[i + 1] is read for the last character too, the run
    // needs a readable code point after it, such as the line's terminator.
    for (int32_t i = 0; i < count && run[i]; ++i) {
        const FontGlyph* g = FindGlyph(run[i]);
        w += (g ? static_cast<float>(g->shift) : 0.0f) * scaleX;
        // The code point after the run counts too: a word followed by a space gets its spacing.
        if (run[i + 1]) w += spacing;
    }
    return w;
}

void CFontKW::FinishGlyphTable() {
    // A stable sort keeps glyphs with the same character in the order they were loaded.
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [](const FontGlyph& a, const FontGlyph& b) { return a.character < b.character; });
    if (lineHeight == 0)
        for (const FontGlyph& g : glyphs)
            lineHeight = std::max<int32_t>(lineHeight, g.h);
}

void CFontKW::EnableSDF(bool on) {
    // Without a cache the call changes nothing, not even sdfEnabled.
    if (!cache) return;
    sdfEnabled = on;
    cache->SetSDF(on, sdfSpread);
}

void CFontKW::SetSDFSpread(int32_t spread) {
    if (!cache) return;
    sdfSpread = spread;
    // The cache's current mode is passed back, so only the spread changes.
    cache->SetSDF(cache->sdf(), spread);
}
