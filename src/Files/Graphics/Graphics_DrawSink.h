// What the physics debug drawing, the particle drawing and the path drawing hand to the drawing layer:
// the draw state they read (colour, alpha, depth), the drawing routines' primitives (one-pixel line,
// ellipse, triangle), vertices for the draw batch (untextured line strips, textured triangle lists
// taken in chunks of at most the batch's limit) and the texture-page placement of a sprite frame.
//
// The drawing layer installs its own sink. Until it does, a stand-in keeps the draw state and drops
// every primitive, so the callers build their geometry and nothing reaches the screen.
#pragma once
#include <cstdint>

// An untextured batch vertex (16 bytes): position and colour 0xAABBGGRR.
struct DrawVertex {
    float x, y, z;
    uint32_t colour;
};

// A textured batch vertex (24 bytes).
struct DrawTexturedVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// Where a sprite frame's image sits on its texture page: the texture, the page rectangle in texture
// coordinates, and the drawn part's offset and size inside the frame (pixels).
struct DrawFrameImage {
    int32_t texture = -1;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float xOffset = 0, yOffset = 0;
    float width = 0, height = 0;
};

class IDrawSink {
  public:
    virtual ~IDrawSink() = default;

    // Draw state: colour 0xBBGGRR, alpha 0..1, depth (the z of new vertices).
    virtual uint32_t Colour() const = 0;
    virtual void SetColour(uint32_t colour) = 0;
    virtual float Alpha() const = 0;
    virtual float Depth() const = 0;
    // The four corner colours (top-left, top-right, bottom-right, bottom-left) of a quad of one
    // colour 0xAABBGGRR, with corner marks when the back end wants them. The default marks nothing.
    virtual void QuadColours(uint32_t colour, uint32_t out[4]) const;

    // Primitives in the draw colour.
    virtual void Line(float x1, float y1, float x2, float y2) = 0;
    virtual void Ellipse(float x1, float y1, float x2, float y2, bool outline) = 0;
    virtual void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) = 0;

    // Batch submissions. One call carries at most MaxBatchVertices() vertices.
    virtual int32_t MaxBatchVertices() const { return 16384; }
    virtual void LineStrip(const DrawVertex* vertices, int32_t count) = 0;
    virtual void TexturedTriangles(int32_t texture, const DrawTexturedVertex* vertices, int32_t count) = 0;

    // The texture-page placement of a sprite frame; false when the frame has no texture.
    virtual bool FrameImage(int32_t sprite, int32_t frame, DrawFrameImage* out) const = 0;
};

// The installed sink (never null) and installing one (null puts the stand-in back).
IDrawSink* DrawSink_Get();
void DrawSink_Set(IDrawSink* sink);

// 0xAABBGGRR from a colour 0xBBGGRR and an alpha 0..1 (clamped, truncated).
uint32_t DrawSink_PackColour(uint32_t colour, float alpha);
