// The draw sink of the physics, particle and path drawing over the draw state and the draw batch.
#include "Files/Graphics/Graphics_BatchSink.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include <cstring>

namespace {

class BatchSink final : public IDrawSink {
  public:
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
    int32_t MaxBatchVertices() const override { return kBatchMaxVerts; }
    void LineStrip(const DrawVertex* vertices, int32_t count) override {
        static_assert(sizeof(DrawVertex) == sizeof(BatchColouredVertex), "the batch's coloured layout");
        void* v = Batch_AllocVerts(PRIM_LINESTRIP, Graphics_GetWhiteTexture(), VERTEX_FORMAT_COLOURED, count);
        if (v) memcpy(v, vertices, sizeof(DrawVertex) * static_cast<size_t>(count));
    }
    void TexturedTriangles(int32_t texture, const DrawTexturedVertex* vertices, int32_t count) override {
        GPUTexture* t = Draw_DeviceTexture(texture);
        if (!t) return; // a texture that cannot be had draws nothing rather than white quads
        auto* v = static_cast<BatchTexturedVertex*>(
            Batch_AllocVerts(PRIM_TRILIST, t, VERTEX_FORMAT_TEXTURED, count));
        if (!v) return;
        for (int32_t i = 0; i < count; ++i) {
            const DrawTexturedVertex& s = vertices[i];
            v[i] = {s.u, s.v, s.colour, s.x, s.y, s.z};
        }
    }
    // Sprite frames live on texture pages, which come with the sprites' textures.
    bool FrameImage(int32_t, int32_t, DrawFrameImage*) const override { return false; }
};

BatchSink g_BatchSink;

} // namespace

void Draw_InstallSink() {
    DrawSink_Set(&g_BatchSink);
}
