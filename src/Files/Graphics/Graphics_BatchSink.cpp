// The draw sink of the physics, particle and path drawing over the draw state and the draw batch.
#include "Files/Graphics/Graphics_BatchSink.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Sprite/Sprite_Table.h"
#include <cstring>

namespace {

// Holds no data of its own: state is read from and written to the global draw state, and geometry
// goes to the 2D primitives or straight into the draw batch. Its vertices therefore queue in the
// same order as other immediate drawing.
class BatchSink final : public IDrawSink {
  public:
    // The mask drops the top byte, so callers get three colour bytes and must ask Alpha() for
    // opacity.
    uint32_t Colour() const override { return g_DrawState.colour & 0xFFFFFFu; }
    void SetColour(uint32_t colour) override { Draw_SetColour(static_cast<int32_t>(colour)); }
    float Alpha() const override { return Draw_GetAlpha(); }
    float Depth() const override { return g_DrawState.depth; }
    void QuadColours(uint32_t colour, uint32_t out[4]) const override {
        Draw_FillCornerSet(colour, g_DrawState.cornerId, out);
    }
    void Line(float x1, float y1, float x2, float y2) override { Draw_Line(x1, y1, x2, y2); }
    void Ellipse(float x1, float y1, float x2, float y2, bool outline) override {
        Draw_Ellipse(x1, y1, x2, y2, outline);
    }
    void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) override {
        Draw_Triangle(x1, y1, x2, y2, x3, y3, outline);
    }
    // A caller with more vertices has to split them. For triangle lists the split must also be a
    // multiple of three: 16384 leaves a remainder of 1, so the largest whole-triangle chunk is
    // 16383.
    int32_t MaxBatchVertices() const override { return kBatchMaxVerts; }
    void LineStrip(const DrawVertex* vertices, int32_t count) override {
        // The assertion compares sizes alone, while the copy below is bytewise, so the field order
        // of the two structs must be kept equal by hand.
        static_assert(sizeof(DrawVertex) == sizeof(BatchColouredVertex), "the batch's coloured layout");
        void* v = Batch_AllocVerts(PRIM_LINESTRIP, Graphics_GetWhiteTexture(), VERTEX_FORMAT_COLOURED, count);
        // A count of zero or less gets null from the batch, so the cast to size_t never sees a
        // negative number.
        if (v) memcpy(v, vertices, sizeof(DrawVertex) * static_cast<size_t>(count));
    }
    void TexturedTriangles(int32_t texture, const DrawTexturedVertex* vertices, int32_t count) override {
        GPUTexture* t = Draw_DeviceTexture(texture);
        if (!t) return; // a texture that cannot be had draws nothing rather than white quads
        auto* v = static_cast<BatchTexturedVertex*>(
            Batch_AllocVerts(PRIM_TRILIST, t, VERTEX_FORMAT_TEXTURED, count));
        if (!v) return;
        // The batch wants texture coordinates first, then colour, then position, so fields are
        // placed one by one. The loop fills exactly the count requested, as the batch will draw
        // all of them.
        for (int32_t i = 0; i < count; ++i) {
            const DrawTexturedVertex& s = vertices[i];
            v[i] = {s.u, s.v, s.colour, s.x, s.y, s.z};
        }
    }
    // A frame's page entry (its trimmed picture on the page), else the frame's own texture whole.
    bool FrameImage(int32_t sprite, int32_t frame, DrawFrameImage* out) const override {
        // The out structure is written only on success; after false the caller must not use it.
        const CSprite* s = Sprite_Get(sprite);
        if (!s || s->kind != SPRITE_KIND_BITMAP || s->frameCount <= 0) return false;
        const int32_t f = s->WrapFrame(frame);
        if (s->HasPageEntries()) {
            // A sprite with page entries never falls back to its own texture: a missing entry or
            // an invalid page texture means no image.
            const TPAGEntry* e = (size_t)f < s->pageEntries.size() ? s->pageEntries[(size_t)f] : nullptr;
            const TextureEntry* t = e ? GR_Texture_GetIfValid(TPAGEntry_GetTexture(e)) : nullptr;
            if (!t) return false;
            out->texture = TPAGEntry_GetTexture(e);
            // Page texels become texture coordinates. With a texelWidth of 1/1024, x = 64 and w =
            // 32 give u0 = 0.0625 and u1 = 0.09375.
            out->u0 = e->x * t->texelWidth;
            out->v0 = e->y * t->texelHeight;
            out->u1 = (e->x + e->w) * t->texelWidth;
            out->v1 = (e->y + e->h) * t->texelHeight;
            out->xOffset = e->xOffset;
            out->yOffset = e->yOffset;
            // The size comes from the crop fields, not from w and h, which measure the area on the
            // page.
            out->width = e->cropWidth;
            out->height = e->cropHeight;
            return true;
        }
        const int32_t id = s->TextureOf(f);
        // Here the coordinates span the texture's width and height while the reported size is the
        // sprite's, so the two may differ.
        const TextureEntry* t = GR_Texture_GetIfValid(id);
        if (!t) return false;
        *out = DrawFrameImage{id,
                              0,
                              0,
                              t->width * t->texelWidth,
                              t->height * t->texelHeight,
                              0,
                              0,
                              (float)s->width,
                              (float)s->height};
        return true;
    }
};

BatchSink g_BatchSink;

} // namespace

// The sink receives the address of an object with static lifetime, so the pointer stays valid
// until program exit. Calling again passes the same object.
void Draw_InstallSink() {
    DrawSink_Set(&g_BatchSink);
}
