/*
 * Renders a font's glyphs through FreeType into cells of one texture, from which text is then
 * drawn as quads. Use is the way in: it calls Insert for a glyph whose x and y are both -1, and
 * Insert calls Rebuild when the new image outgrows the cells. The cell list, the fill order, the
 * glyph-to-cell table and the x and y of the font's glyphs describe one placement, so they have to
 * change together. Queued draws are flushed before a cell they may still sample is given new
 * pixels.
 */
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Code/Code_Console.h"
#include "Files/Font/Font_Class.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include <algorithm>
#include <cstring>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace {
// With the colour kept white where alpha is 0, texture filtering at a glyph's edge blends alpha
// alone and brings in no dark fringe.
constexpr uint32_t kClearTexel = 0x00FFFFFFu; // white, transparent

// Rounds 26.6 fixed point up to whole pixels: 64 gives 1, and 65 gives (65 + 63) >> 6 = 2.
int32_t Ceil64(FT_Pos v) {
    return static_cast<int32_t>((v + 63) >> 6);
}

uint32_t Texel(uint8_t alpha) {
    return 0x00FFFFFFu | (static_cast<uint32_t>(alpha) << 24);
}
} // namespace

int64_t GlyphCache_CurrentFrame() {
    return static_cast<int64_t>(g_Batch.frameNumber);
}

GlyphCache::GlyphCache(FT_FaceRec_* face, int32_t side, bool sdf, int32_t spread)
    : m_face(face), m_sdf(sdf), m_spread(spread) {
    // A texture of the texture table (not a render target: its pixels live in the CPU copy).
    m_textureId = GR_Texture_CreateRenderTarget(side, side, false, false, SURFACE_RGBA8UNORM);
    m_texture = GR_Texture_GetGPUTexture(m_textureId);
    // Without a texture or its CPU copy the size stays 0 x 0, which LoadFreeType tests for, and
    // Insert then turns glyphs away with -1.
    if (m_texture && m_texture->cpuCopy) {
        m_textureWidth = m_texture->width;
        m_textureHeight = m_texture->height;
        FillCell(0, 0, m_textureWidth, m_textureHeight);
    }
}

GlyphCache::~GlyphCache() {
    if (m_textureId >= 0) GR_Texture_Free(m_textureId);
    // The cache owns the face, so FreeType must still be open here and the file bytes the face was
    // opened over must still exist.
    if (m_face) FT_Done_Face(m_face);
}

uint32_t GlyphCache::Pixel(int32_t x, int32_t y) const {
    if (!m_texture || !m_texture->cpuCopy || x < 0 || y < 0 || x >= m_textureWidth || y >= m_textureHeight)
        return 0;
    uint32_t v;
    memcpy(&v, m_texture->cpuCopy + 4 * (static_cast<size_t>(y) * m_textureWidth + x), 4);
    return v;
}

// Clips to the texture, but relies on the caller to have checked the texture and its CPU copy.
// Only the CPU copy changes; the upload is a separate step.
void GlyphCache::FillCell(int32_t x, int32_t y, int32_t w, int32_t h) {
    uint8_t* px = m_texture->cpuCopy;
    for (int32_t r = std::max(0, y); r < std::min(m_textureHeight, y + h); ++r)
        for (int32_t c = std::max(0, x); c < std::min(m_textureWidth, x + w); ++c)
            memcpy(px + 4 * (static_cast<size_t>(r) * m_textureWidth + c), &kClearTexel, 4);
}

void GlyphCache::Use(CFontKW& font, int32_t index) {
    m_font = &font;
    if (m_cellOf.size() != font.glyphs.size()) m_cellOf.assign(font.glyphs.size(), -1);
    FontGlyph& g = font.glyphs[static_cast<size_t>(index)];
    int64_t frame = GlyphCache_CurrentFrame();
    // An x and y of -1 mark a glyph as uncached; one without width or height has no image and
    // never takes a cell.
    if (g.w > 0 && g.h > 0 && g.x == -1 && g.y == -1)
        m_cellOf[static_cast<size_t>(index)] = Insert(font, index, frame);
    int32_t cell = m_cellOf[static_cast<size_t>(index)];
    if (cell >= 0) m_cells[static_cast<size_t>(cell)].lastUse = frame;
}

void GlyphCache::SetSDF(bool sdf, int32_t spread) {
    // A new spread matters only while distance images are on. Before the first Use m_font is null,
    // but then there are no cells to uncache either.
    bool rebuild = sdf != m_sdf || (sdf && spread != m_spread);
    m_sdf = sdf;
    m_spread = spread;
    if (rebuild) Rebuild(m_font);
}

void GlyphCache::Rebuild(CFontKW* font) {
    // Batched quads hold texture coordinates of the old grid, so they must be drawn before its
    // cells get new images.
    Batch_Flush();
    for (GlyphCacheCell& c : m_cells)
        if (c.glyph >= 0 && font && static_cast<size_t>(c.glyph) < font->glyphs.size()) {
            font->glyphs[static_cast<size_t>(c.glyph)].x = -1;
            font->glyphs[static_cast<size_t>(c.glyph)].y = -1;
        }
    std::fill(m_cellOf.begin(), m_cellOf.end(), -1);
    m_cells.clear();
    m_order.clear();
    // The content size is -1 until a glyph has been rendered, so there is no grid to lay out yet.
    // It is not reset here: cells grow but do not shrink.
    if (m_contentWidth <= 0 || m_contentHeight <= 0) return;
    int32_t stepX = m_contentWidth + 2 * kPadX, stepY = m_contentHeight + 2 * kPadY;
    // A 128 x 128 texture with 20 x 20 content has steps of 24 and 5 x 5 = 25 cells, at x = 2, 26,
    // 50, 74 and 98. A texture too small for one cell still gets one, which Insert's bounds check
    // then refuses.
    int32_t count = std::max(1, (m_textureHeight / stepY) * (m_textureWidth / stepX));
    int32_t x = kPadX, y = kPadY;
    for (int32_t i = 0; i < count; ++i) {
        m_cells.push_back({-1, x, y, -1});
        x += stepX;
        if (x > m_textureWidth - kPadX - m_contentWidth) {
            x = kPadX;
            y += stepY;
        }
    }
    // Linked head to tail in grid order: the first glyph placed takes the grid's last cell.
    for (int32_t i = 0; i < count; ++i)
        m_order.push_back(i);
}

int32_t GlyphCache::Insert(CFontKW& font, int32_t index, int64_t frame) {
    if (!m_texture || !m_texture->cpuCopy) return -1;
    uint16_t character = font.glyphs[static_cast<size_t>(index)].character;
    FT_UInt gi = FT_Get_Char_Index(m_face, character);
    bool rendered =
        FT_Load_Glyph(m_face, gi, FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(m_face->glyph, font.antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0;
    // The second render turns the finished bitmap into a distance field, which is larger by the
    // spread, so the size is measured only after it.
    if (rendered && m_sdf) FT_Render_Glyph(m_face->glyph, FT_RENDER_MODE_SDF);
    FT_GlyphSlot slot = m_face->glyph;
    int32_t top = 0;
    if (rendered) {
        // Rows between the top of the line and the top of the image. They are part of the cell, so
        // glyphs can be drawn from a common line top without a vertical offset of their own.
        top = std::max(0, Ceil64(m_face->size->metrics.ascender - slot->metrics.horiBearingY));
        int32_t needW = static_cast<int32_t>(slot->bitmap.width);
        int32_t needH = top + static_cast<int32_t>(slot->bitmap.rows);
        if (needW > m_contentWidth || needH > m_contentHeight) {
            m_contentWidth = std::max(m_contentWidth, needW);
            m_contentHeight = std::max(m_contentHeight, needH);
            Rebuild(&font);
        }
    }
    if (m_cells.empty()) return -1; // no cell yet: the glyph stays uncached and is not drawn
    // The tail (least recently filled) moves to the head.
    int32_t cellIndex = m_order.back();
    m_order.pop_back();
    m_order.insert(m_order.begin(), cellIndex);
    GlyphCacheCell& cell = m_cells[static_cast<size_t>(cellIndex)];
    if (cell.glyph >= 0) {
        if (cell.lastUse == frame) Batch_Flush(); // quads of this frame still sample the old image
        // The evicted glyph gets its -1 marks back, so its next Use renders it again.
        FontGlyph& old = font.glyphs[static_cast<size_t>(cell.glyph)];
        old.x = old.y = -1;
        m_cellOf[static_cast<size_t>(cell.glyph)] = -1;
    }
    cell.glyph = index;
    FontGlyph& g = font.glyphs[static_cast<size_t>(index)];
    g.x = static_cast<int16_t>(cell.x);
    g.y = static_cast<int16_t>(cell.y);
    int32_t left = cell.x - kPadX, topEdge = cell.y - kPadY;
    int32_t w = m_contentWidth + 2 * kPadX, h = m_contentHeight + 2 * kPadY;
    // The cell must fit with its padding. On failure both the glyph and the cell are marked empty
    // again, so the next Use tries once more.
    if (left < 0 || topEdge < 0 || left + w > m_textureWidth || topEdge + h > m_textureHeight) {
        DebugConsolePrintf(
            "ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph bounds are "
            "%d,%d to %d,%d\n",
            m_textureWidth, m_textureHeight, left, topEdge, left + w, topEdge + h);
        g.x = g.y = -1;
        cell.glyph = -1;
        return -1;
    }
    FillCell(left, topEdge, w, h);
    if (rendered) {
        const FT_Bitmap& bm = slot->bitmap;
        // The rendered size replaces the metrics measured at load, since a distance image is
        // larger than the plain outline. If rendering failed, the old metrics stay and the cell is
        // left blank.
        g.w = static_cast<int16_t>(bm.width);
        g.shift = static_cast<int16_t>(Ceil64(slot->metrics.horiAdvance));
        g.offset = static_cast<int16_t>(Ceil64(slot->metrics.horiBearingX));
        g.h = static_cast<int16_t>(top + static_cast<int32_t>(bm.rows));
        int32_t rows = std::min(static_cast<int32_t>(bm.rows), m_contentHeight - top);
        int32_t cols = std::min(static_cast<int32_t>(bm.width), m_contentWidth);
        for (int32_t r = 0; r < rows; ++r) {
            const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
            uint8_t* dst =
                m_texture->cpuCopy + 4 * (static_cast<size_t>(cell.y + top + r) * m_textureWidth + cell.x);
            for (int32_t c = 0; c < cols; ++c) {
                uint8_t a;
                switch (bm.pixel_mode) {
                case FT_PIXEL_MODE_MONO:
                    // One bit per pixel, highest bit first: column 10 reads byte 1 with mask 0x80
                    // >> 2 = 0x20.
                    a = (src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
                    break;
                case FT_PIXEL_MODE_GRAY:
                case FT_PIXEL_MODE_LCD:
                case FT_PIXEL_MODE_LCD_V:
                    a = src[c];
                    break;
                case FT_PIXEL_MODE_GRAY2:
                    a = static_cast<uint8_t>(((src[c >> 2] >> (6 - 2 * (c & 3))) & 3) * 63);
                    break;
                case FT_PIXEL_MODE_GRAY4:
                    a = static_cast<uint8_t>(((src[c >> 1] >> (4 - 4 * (c & 1))) & 15) * 7);
                    break;
                default:
                    a = 0;
                    break;
                }
                uint32_t t = Texel(a);
                memcpy(dst + 4 * c, &t, 4);
            }
        }
    }
    GPUTexture_WriteRect(m_texture, left, topEdge, w, h);
    return cellIndex;
}
