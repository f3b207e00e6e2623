/*
 * Turns font files into glyph records and a glyph sheet, moves the sheets onto texture pages and
 * writes the FONT chunk. RenderFont fills a FontDesc through FreeType, PlaceFontSheets turns its
 * sheet into a page and records the page entry, and WriteFONT refers to that entry through the
 * labels in the build state. Sheets therefore have to be placed before the chunk is written: a
 * font without a page entry gets a zero word there.
 */
#include "builder/Builder_Fonts.h"
#include "builder/Builder_Graphics.h"
#include "builder/GameData.h"
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

namespace kiln {

namespace {
// Converts FreeType's 26.6 fixed point (64 units a pixel) to whole pixels, rounding up: 64 gives
// 1, 65 gives 2, -65 gives -1.
int16_t Ceil64(FT_Pos v) {
    return static_cast<int16_t>((v + 63) >> 6);
}
} // namespace

// Collects glyph images first, packs them, and touches the font only once the sheet is known to
// fit, so a false return leaves it as it was.
bool RenderFont(const std::vector<uint8_t>& file, FontDesc& font, std::string& error) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib)) {
        error = "FreeType does not start";
        return false;
    }
    FT_Face face = nullptr;
    bool ok = false;
    // The loop runs once; it exists so that break can leave from any failure and still reach the
    // FreeType cleanup below.
    do {
        // FreeType reads from this memory without copying it, so the file bytes must stay in place
        // until the face is released.
        if (FT_New_Memory_Face(lib, file.data(), static_cast<FT_Long>(file.size()), 0, &face)) {
            error = font.name + ": not a font file FreeType reads";
            break;
        }
        // The size is in 1/64 points: 12 points pass 768, which at 96 dpi is 16 pixels per em.
        if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(font.size * 64.0f), 96, 96) ||
            FT_Select_Charmap(face, FT_ENCODING_UNICODE)) {
            error = font.name + ": the size or the Unicode map cannot be set";
            break;
        }
        // Hides the Image type that PlaceFontSheets uses. Here alpha is rows * cols bytes without
        // padding, and top is the number of clear rows between the line's top and the bitmap.
        struct Image {
            FontGlyphDesc g;
            int32_t top = 0, rows = 0, cols = 0;
            std::vector<uint8_t> alpha;
        };
        std::vector<Image> images;
        int32_t ascender = static_cast<int32_t>((face->size->metrics.ascender + 63) >> 6);
        // Distance-field fonts: each image is the glyph's distance field, grown by the spread on
        // every side; offset and top stay those of the glyph itself (the runner moves the quad back).
        const int32_t spread = std::max(font.sdfSpread, 0);
        // The field is made from an already rendered bitmap, which is the work of FreeType's
        // "bsdf" module, so the spread is set on that one.
        if (spread > 0) {
            FT_Int value = spread;
            if (FT_Property_Set(lib, "bsdf", "spread", &value)) {
                error = font.name + ": the distance-field spread cannot be set";
                break;
            }
        }
        // Characters are stored in 16 bits; the second bound also ends the loop when last is the
        // largest 32-bit value.
        for (uint32_t c = font.first; c <= font.last && c < 0x10000; ++c) {
            FT_UInt gi = FT_Get_Char_Index(face, c);
            // A character the font lacks (index 0), or one that fails to load or render, is left
            // out without an error and gets no record.
            if (gi == 0 || FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT) ||
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
                continue;
            // A blank glyph such as a space has no bitmap to make a field from; it keeps its
            // record for the sake of its advance.
            if (spread > 0 && face->glyph->bitmap.width > 0 &&
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF))
                continue;
            FT_GlyphSlot s = face->glyph;
            const bool field = spread > 0 && s->bitmap.width > 0;
            Image im;
            im.g.character = static_cast<uint16_t>(c);
            // The field bitmap starts one spread higher, so adding the spread back gives the
            // glyph's own top. With ascender 15 and bitmap_top 12 this is 3; with spread 4,
            // bitmap_top is 16 and 15 - 16 + 4 is 3 again. Glyphs rising above the ascender are
            // clamped to 0.
            im.top = std::max(0, ascender - s->bitmap_top + (field ? spread : 0));
            im.rows = static_cast<int32_t>(s->bitmap.rows);
            im.cols = static_cast<int32_t>(s->bitmap.width);
            im.g.w = static_cast<int16_t>(im.cols);
            // The height includes the clear rows above the bitmap, so rectangles share the line's
            // top: top 3 and 12 rows give 15.
            im.g.h = static_cast<int16_t>(im.top + im.rows);
            im.g.shift = Ceil64(s->metrics.horiAdvance);
            im.g.offset = static_cast<int16_t>(s->bitmap_left + (field ? spread : 0));
            im.alpha.resize(static_cast<size_t>(im.rows) * im.cols);
            // Copies row by row because FreeType's pitch may be wider than the bitmap.
            for (int32_t r = 0; r < im.rows; ++r)
                memcpy(im.alpha.data() + static_cast<size_t>(r) * im.cols,
                       s->bitmap.buffer + r * s->bitmap.pitch, static_cast<size_t>(im.cols));
            images.push_back(std::move(im));
        }
        if (FT_HAS_KERNING(face)) {
            // Here b is the previous character and a the one that holds the pair. Images are in
            // ascending character order, so each kerning list comes out ascending too. The cost is
            // quadratic: 100 glyphs take 10,000 lookups.
            for (Image& a : images)
                for (const Image& b : images) {
                    FT_Vector k;
                    if (FT_Get_Kerning(face, FT_Get_Char_Index(face, b.g.character),
                                       FT_Get_Char_Index(face, a.g.character), FT_KERNING_DEFAULT, &k) == 0 &&
                        k.x != 0)
                        a.g.kerning.emplace_back(b.g.character, Ceil64(k.x));
                }
        }
        // Shelf packing, one texel of clear border around each glyph rectangle (drawing samples one
        // texel beyond it on every side). The sheet is 256 texels wide unless a glyph needs more (a
        // wider glyph would run past its row, and past the sheet's end on the last one) or the
        // shelves would stack past the largest texture a device makes (16384 on a side).
        int32_t width = 256, height = 1;
        for (const Image& im : images)
            while (im.cols + 2 > width)
                width *= 2;
        // Returns the height needed, rounded up to a power of two, and sets each glyph's x and y
        // on the way. The positions belong to the latest call, so the sheet must use that call's
        // width.
        auto pack = [&images](int32_t across) {
            int32_t x = 1, y = 1, shelf = 0;
            for (Image& im : images) {
                // The extra 1 keeps the last column clear: in a width of 256, a 20-column glyph
                // fits at x = 235 (up to 254) but starts a new shelf at 236.
                if (x + im.cols + 1 > across) {
                    x = 1;
                    y += shelf + 2;
                    shelf = 0;
                }
                im.g.x = static_cast<int16_t>(x);
                im.g.y = static_cast<int16_t>(y);
                x += im.cols + 2;
                shelf = std::max<int32_t>(shelf, im.g.h);
            }
            int32_t down = 1;
            while (down < y + shelf + 1)
                down *= 2;
            return down;
        };
        // Repacks after each doubling, so the positions match the final width when the loop ends.
        while ((height = pack(width)) > 16384 && width < 16384)
            width *= 2;
        if (width > 16384 || height > 16384) {
            error = font.name + ": the glyph sheet would be " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels, past 16384: give fewer characters or a smaller size";
            break;
        }
        font.sheetWidth = width;
        font.sheetHeight = height;
        // Clear texels are white with zero alpha, so filtering at a glyph's edge does not darken
        // its colour.
        font.sheet.assign(static_cast<size_t>(width) * height, 0x00FFFFFFu);
        font.glyphs.clear();
        for (Image& im : images) {
            for (int32_t r = 0; r < im.rows; ++r)
                for (int32_t c = 0; c < im.cols; ++c)
                    font.sheet[static_cast<size_t>(im.g.y + im.top + r) * width + im.g.x + c] =
                        0x00FFFFFFu |
                        (static_cast<uint32_t>(im.alpha[static_cast<size_t>(r) * im.cols + c]) << 24);
            font.glyphs.push_back(std::move(im.g));
        }
        ok = true;
    } while (false);
    // The face goes first: closing the library also destroys the faces still open in it.
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ok;
}

void PlaceFontSheets(GameDescription& g) {
    for (size_t i = 0; i < g.fonts.size(); ++i) {
        FontDesc& f = g.fonts[i];
        // Fonts that already have a page entry are skipped, so a second call does not place them
        // again.
        if (f.empty || f.pageEntry >= 0 || f.sheetWidth <= 0 || f.sheetHeight <= 0 ||
            f.sheet.size() != static_cast<size_t>(f.sheetWidth) * static_cast<size_t>(f.sheetHeight))
            continue;
        Image image;
        image.width = f.sheetWidth;
        image.height = f.sheetHeight;
        image.rgba.resize(f.sheet.size() * 4);
        for (size_t k = 0; k < f.sheet.size(); ++k) {
            const uint32_t texel = f.sheet[k];
            uint8_t* to = &image.rgba[k * 4];
            // The lowest byte of a texel is red and the highest alpha: 0x80FFFFFF becomes FF FF FF
            // 80.
            to[0] = static_cast<uint8_t>(texel), to[1] = static_cast<uint8_t>(texel >> 8);
            to[2] = static_cast<uint8_t>(texel >> 16), to[3] = static_cast<uint8_t>(texel >> 24);
        }
        // This copy's sheet is placed: its texels are the image's now (a sheet takes up to a gigabyte).
        std::vector<uint32_t>().swap(f.sheet);
        // The page is not in the list yet; this is the index the push_back below gives it, so no
        // other page may be added in between.
        uint32_t pageIndex = static_cast<uint32_t>(g.graphics.pages.size());
        try {
            // The sheet fills its page: the image is the page's pixels.
            f.pageEntry =
                static_cast<int32_t>(AddPageEntry(g.graphics, pageIndex, 0, 0, image, false, false, image));
        } catch (const std::exception& ex) {
            // The page limit is the game's as a whole: the font that reached it is the one to name.
            throw std::runtime_error("fonts[" + std::to_string(i) + "] " + f.name + ": " + ex.what());
        }
        TexturePage p;
        p.width = static_cast<uint32_t>(image.width);
        p.height = static_cast<uint32_t>(image.height);
        p.data = EncodePNG(image, true);
        g.graphics.pages.push_back(std::move(p));
    }
}

bool FontSheetsPending(const GameDescription& g) {
    for (const FontDesc& f : g.fonts)
        if (!f.empty && f.pageEntry < 0 && f.sheetWidth > 0 && f.sheetHeight > 0 && !f.sheet.empty())
            return true;
    return false;
}

void WriteFONT(DataFileWriter& w, const GameDescription& g, BuildState& s) {
    if (g.fonts.empty()) return;
    // Below version 17 the size is stored as an integer (12.5 becomes 12) and the four words after
    // the scales are left out.
    bool legacy = g.version < 17;
    w.Chunk("FONT", [&](DataFileWriter& w) {
        w.ResourceList(
            g.fonts.size(), [&](size_t i) { return !g.fonts[i].empty; },
            [&](DataFileWriter& w, size_t i) {
                const FontDesc& f = g.fonts[i];
                w.StringRef(f.name);
                if (f.displayName.empty())
                    w.U32(0);
                else
                    w.StringRef(f.displayName);
                if (legacy)
                    w.S32(static_cast<int32_t>(f.size));
                else
                    w.F32(f.size);
                w.U32(f.bold ? 1 : 0);
                w.U32(f.italic ? 1 : 0);
                // First character 32, charset 1 and antialias 3 give 0x04010020. Storing level + 1
                // keeps level 0 distinct from an unset level, which leaves the top byte 0.
                uint32_t firstWord = (f.first & 0xFFFF) | ((f.charset & 0xFF) << 16);
                if (f.antialias >= 0) firstWord |= static_cast<uint32_t>((f.antialias + 1) & 0xFF) << 24;
                w.U32(firstWord);
                w.U32(f.last);
                if (f.pageEntry >= 0 && static_cast<size_t>(f.pageEntry) < s.pageEntries.size())
                    w.LabelRef(s.pageEntries[static_cast<size_t>(f.pageEntry)]); // the glyph sheet
                else
                    w.U32(0);
                w.F32(f.scaleX);
                w.F32(f.scaleY);
                if (!legacy) {
                    w.S32(f.ascenderOffset);
                    w.S32(f.ascender);
                    w.S32(f.sdfSpread);
                    w.S32(f.lineHeight);
                }
                w.U32(static_cast<uint32_t>(f.glyphs.size()));
                std::vector<DataFileWriter::Label> records;
                for (size_t k = 0; k < f.glyphs.size(); ++k) {
                    records.push_back(w.NewLabel());
                    w.LabelRef(records.back());
                }
                for (size_t k = 0; k < f.glyphs.size(); ++k) {
                    const FontGlyphDesc& gl = f.glyphs[k];
                    w.Bind(records[k]);
                    w.U16(gl.character);
                    // The cast keeps the bit pattern of negative values: an offset of -1 is stored
                    // as 0xFFFF.
                    for (int16_t v : {gl.x, gl.y, gl.w, gl.h, gl.shift, gl.offset})
                        w.U16(static_cast<uint16_t>(v));
                    w.U16(static_cast<uint16_t>(gl.kerning.size()));
                    for (const auto& [previous, amount] : gl.kerning) {
                        w.U16(previous);
                        w.U16(static_cast<uint16_t>(amount));
                    }
                }
            });
    });
}

} // namespace kiln
