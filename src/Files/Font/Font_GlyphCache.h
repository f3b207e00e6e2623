// The glyph cache of a run-time font: a grid of equal cells on one RGBA texture whose glyph images
// FreeType renders on demand. Cells are reused oldest-filled first; a glyph taller or wider than the
// cells rebuilds the grid, which uncaches every glyph. The pixels live in the texture's CPU copy
// (always present: it is made without a device) and each filled cell is uploaded on its own.
#pragma once
#include <cstdint>
#include <vector>

class CFontKW;
class GPUTexture;
struct FT_FaceRec_;

struct GlyphCacheCell {
    int32_t glyph = -1; // index into the font's glyph table, -1 when empty
    int32_t x = 0, y = 0;
    int64_t lastUse = -1;
};

class GlyphCache {
  public:
    // Takes the face (opened by the font over its own file bytes) and makes a side x side texture.
    GlyphCache(FT_FaceRec_* face, int32_t side, bool sdf, int32_t spread);
    ~GlyphCache();
    GlyphCache(const GlyphCache&) = delete;
    GlyphCache& operator=(const GlyphCache&) = delete;

    // Brings glyph `index` of the font into a cell when it has an image and is not cached, then
    // stamps its cell with the current frame.
    void Use(CFontKW& font, int32_t index);
    // Switches distance images on or off or changes their spread; rebuilds when that changes them.
    void SetSDF(bool sdf, int32_t spread);
    bool sdf() const { return m_sdf; }

    GPUTexture* texture() const { return m_texture; }
    int32_t textureId() const { return m_textureId; }
    int32_t textureWidth() const { return m_textureWidth; }
    int32_t textureHeight() const { return m_textureHeight; }
    int32_t cellCount() const { return static_cast<int32_t>(m_cells.size()); }
    int32_t contentWidth() const { return m_contentWidth; }
    int32_t contentHeight() const { return m_contentHeight; }
    // The RGBA pixel at (x, y) of the CPU copy (0 outside).
    uint32_t Pixel(int32_t x, int32_t y) const;
    FT_FaceRec_* face() const { return m_face; }

    static constexpr int32_t kPadX = 2, kPadY = 2;

  private:
    int32_t Insert(CFontKW& font, int32_t index, int64_t frame);
    void Rebuild(CFontKW* font);
    void FillCell(int32_t x, int32_t y, int32_t w, int32_t h);

    FT_FaceRec_* m_face;
    GPUTexture* m_texture = nullptr;
    int32_t m_textureId = -1;
    std::vector<GlyphCacheCell> m_cells;
    std::vector<int32_t> m_order;  // cell indexes, most recently filled first
    std::vector<int32_t> m_cellOf; // per glyph: its cell, -1 when not cached
    CFontKW* m_font = nullptr;
    int32_t m_contentWidth = -1, m_contentHeight = -1;
    int32_t m_textureWidth = 0, m_textureHeight = 0;
    bool m_sdf;
    int32_t m_spread;
};

// The frame counter glyph stamps compare with (the batch's frame number).
int64_t GlyphCache_CurrentFrame();
