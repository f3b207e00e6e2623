/*
 * Holds the current draw sink and falls back to a built-in one that remembers its colour but draws
 * nothing, so DrawSink_Get never returns null.
 */
#include "Files/Graphics/Graphics_DrawSink.h"

namespace {

// Keeps the draw state, draws nothing.
class StateOnlySink final : public IDrawSink {
  public:
    uint32_t Colour() const override { return m_colour; }
    void SetColour(uint32_t colour) override { m_colour = colour; }
    float Alpha() const override { return 1.0f; }
    float Depth() const override { return 0.0f; }
    void Line(float, float, float, float) override {}
    void Ellipse(float, float, float, float, bool) override {}
    void Triangle(float, float, float, float, float, float, bool) override {}
    void LineStrip(const DrawVertex*, int32_t) override {}
    void TexturedTriangles(int32_t, const DrawTexturedVertex*, int32_t) override {}
    bool FrameImage(int32_t, int32_t, DrawFrameImage*) const override { return false; }

  private:
    uint32_t m_colour = 0xFFFFFF;
};

StateOnlySink g_StandIn;
IDrawSink* g_Sink = &g_StandIn;

} // namespace

uint32_t DrawSink_PackColour(uint32_t colour, float alpha) {
    // The alpha byte is truncated, not rounded: 0.5 gives 127. It replaces the top byte of the
    // colour.
    float a = alpha > 0 ? (alpha < 1 ? alpha : 1) : 0; // NaN goes to 0
    return (static_cast<uint32_t>(a * 255.0f) << 24) | (colour & 0xFFFFFF);
}

// By default all four corners share one colour; a sink may override this.
void IDrawSink::QuadColours(uint32_t colour, uint32_t out[4]) const {
    out[0] = out[1] = out[2] = out[3] = colour;
}

IDrawSink* DrawSink_Get() {
    return g_Sink;
}

void DrawSink_Set(IDrawSink* sink) {
    g_Sink = sink ? sink : &g_StandIn;
}
