// The 2D primitives: points, lines, wide lines, arrows, rectangles, rounded rectangles, ellipses and
// circles, triangles, buttons, health bars and the primitive built vertex by vertex. Each turns its
// arguments into vertices reserved in the draw batch (one or two Batch_AllocVerts calls), with z the
// draw depth; none clips, culls or changes render state. Colour arguments are script colours
// (0xBBGGRR) composed with the draw alpha; the General forms take colour words as they are.
#pragma once
#include <cstdint>
#include "Files/Graphics/Graphics_DrawState.h"

void Draw_Point(float x, float y);
void Draw_PointColour(float x, float y, int32_t colour);
void Draw_Line(float x1, float y1, float x2, float y2);
void Draw_LineColour(float x1, float y1, float x2, float y2, int32_t colour1, int32_t colour2);
void Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, int32_t colour1,
                          int32_t colour2);
void Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline);
void Draw_RectangleColour(float x1, float y1, float x2, float y2, int32_t colour1, int32_t colour2,
                          int32_t colour3, int32_t colour4, bool outline);
void Draw_RoundRect(float x1, float y1, float x2, float y2, float xRadius, float yRadius, bool outline);
void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float xRadius, float yRadius,
                          int32_t centreColour, int32_t edgeColour, bool outline);
void Draw_RoundRectGeneral(float x1, float y1, float x2, float y2, float xRadius, float yRadius,
                           uint32_t centreWord, uint32_t edgeWord, bool outline);
void Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline);
void Draw_EllipseColour(float x1, float y1, float x2, float y2, int32_t centreColour, int32_t edgeColour,
                        bool outline);
void Draw_EllipseGeneral(float x1, float y1, float x2, float y2, uint32_t centreWord, uint32_t edgeWord,
                         bool outline);
void Draw_Circle(float x, float y, float radius, bool outline);
void Draw_CircleColour(float x, float y, float radius, int32_t centreColour, int32_t edgeColour,
                       bool outline);
void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, int32_t colour1,
                         int32_t colour2, int32_t colour3, bool outline);
void Draw_Button(float x1, float y1, float x2, float y2, bool up);
void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, int32_t backColour,
                    int32_t minColour, int32_t midColour, int32_t maxColour, int32_t direction, bool showBack,
                    bool showBorder);

// The primitive in progress. The texture is a texture id, a page-entry address (as the texture
// builtins hand out) or -1; anything else raises "Illegal texture supplied.".
void Draw_PrimitiveBegin(int32_t kind, intptr_t texture);
void Draw_Vertex(float x, float y);
void Draw_VertexColour(float x, float y, int32_t colour, float alpha);
void Draw_VertexTexture(float x, float y, float u, float v);
// Texture coordinates of a primitive begun on a page entry, mapped onto its page.
inline void Draw_PrimitiveMapUV(float& u, float& v) {
    const DrawState& s = g_DrawState;
    u = (static_cast<float>(s.primPage.cropWidth) * u + static_cast<float>(s.primPage.x)) /
        s.primTextureWidth;
    v = (static_cast<float>(s.primPage.cropHeight) * v + static_cast<float>(s.primPage.y)) /
        s.primTextureHeight;
}
// Inline: a routine's strip takes one per vertex, thousands a frame.
inline void Draw_VertexTextureColour(float x, float y, float u, float v, int32_t colour, float alpha) {
    DrawState& s = g_DrawState;
    if (s.primHasPage) Draw_PrimitiveMapUV(u, v);
    if (s.primCount >= kPrimitiveMaxVertices) return;
    s.primVertices[s.primCount++] = {
        u, v, Colour_ComposeARGB(static_cast<uint32_t>(colour), Alpha_ToByte(alpha)), x, y, s.depth};
}
// Draws the vertices gathered since the begin (they stay: a second end draws them again).
void Draw_PrimitiveEnd();
