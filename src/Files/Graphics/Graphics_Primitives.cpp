/*
 * Turns 2D shapes into vertices written straight into space reserved in the draw batch. The public
 * functions settle the colour words, then hand over to shared helpers that add the pixel offset,
 * work out the corners and reserve the vertices. A reservation that yields null drops that piece
 * of the shape. Colour, depth, offset and the circle tables come from the global draw state at the
 * moment of the call. A primitive built by hand is gathered in that same state instead: begin
 * resets it, the vertex calls append, and end copies the result into the batch.
 */
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

DrawState& S() {
    return g_DrawState;
}

// The white texture leaves the vertex colour unchanged when the two are multiplied. The pointer
// type must match the vertex format asked for, and the result may be null, so callers test it
// before writing.
BatchColouredVertex* Coloured(int32_t type, int32_t n) {
    return static_cast<BatchColouredVertex*>(
        Batch_AllocVerts(type, Graphics_GetWhiteTexture(), VERTEX_FORMAT_COLOURED, n));
}

BatchTexturedVertex* Textured(int32_t type, int32_t n) {
    return static_cast<BatchTexturedVertex*>(
        Batch_AllocVerts(type, Graphics_GetWhiteTexture(), VERTEX_FORMAT_TEXTURED, n));
}

// Untextured primitives that write textured vertices sample the white texel wherever u and v
// point; they are written as 0 so that the batch holds no stale bytes.
void Put(BatchTexturedVertex& v, float x, float y, uint32_t colour) {
    v = {0.0f, 0.0f, colour, x, y, S().depth};
}

void Put(BatchColouredVertex& v, float x, float y, uint32_t colour) {
    v = {x, y, S().depth, colour};
}

// Points and one-pixel lines are rasterised by pixel centres. With the pixel offset their vertices
// fall on pixel corners, a tie that OpenGL drivers settle the other way from Direct3D (llvmpipe lights
// the row below); half a pixel back puts each vertex on the centre of the pixel its coordinates name.
constexpr float kToPixelCentre = 0.5f;

void PointWord(float x, float y, uint32_t colour) {
    if (BatchColouredVertex* v = Coloured(PRIM_POINTLIST, 1))
        Put(v[0], x + S().offsetX - kToPixelCentre, y + S().offsetY - kToPixelCentre, colour);
}

void LineWords(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2) {
    const float ox = S().offsetX - kToPixelCentre, oy = S().offsetY - kToPixelCentre;
    if (BatchColouredVertex* v = Coloured(PRIM_LINELIST, 2)) {
        Put(v[0], x1 + ox, y1 + oy, c1);
        Put(v[1], x2 + ox, y2 + oy, c2);
    }
}

// The quad A, B, C, C, D, A of a line of the given width between two already offset points.
void WideLineWords(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2) {
    const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    // Two equal points give no direction, and the division below would be by zero.
    if (length == 0.0f) return;
    const float h = width * 0.5f;
    // (dx, dy) is the line's direction scaled to half the width, so (-dy, dx) points sideways.
    // From (0, 0) to (10, 0) with width 4 it is (2, 0), and the corners A to D are (0, 2), (10,
    // 2), (10, -2) and (0, -2).
    const float dx = (x2 - x1) * h / length, dy = (y2 - y1) * h / length;
    BatchColouredVertex* v = Coloured(PRIM_TRILIST, 6);
    if (!v) return;
    Put(v[0], x1 - dy, y1 + dx, c1);
    Put(v[1], x2 - dy, y2 + dx, c2);
    Put(v[2], x2 + dy, y2 - dx, c2);
    Put(v[3], x2 + dy, y2 - dx, c2);
    Put(v[4], x1 + dy, y1 - dx, c1);
    Put(v[5], x1 - dy, y1 + dx, c1);
}

// A whole number gets 0.01 added, so that the far edge covers its last pixel.
float Nudge(float v) {
    return std::floor(v) == v ? v + 0.01f : v;
}

void RectangleWords(float x1, float y1, float x2, float y2, const uint32_t c[4], bool outline) {
    x2 += S().offsetX;
    y2 += S().offsetY;
    // Ordering comes before the nudge, so that the larger edge is the one that grows. The colours
    // are not swapped along: c[0] belongs to the corner with the smaller x and y, c[1] to the
    // larger x, c[2] to the corner with both larger and c[3] to the larger y, whichever way round
    // the corners were given.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    x2 = Nudge(x2);
    y2 = Nudge(y2);
    const float xs[4] = {x1, x2, x2, x1}, ys[4] = {y1, y1, y2, y2};
    if (outline) {
        // Five points close the loop: k & 3 turns the last index, 4, back into 0.
        if (BatchTexturedVertex* v = Textured(PRIM_LINESTRIP, 5))
            for (int k = 0; k < 5; ++k)
                Put(v[k], xs[k & 3], ys[k & 3], c[k & 3]);
        // The corners are sent again as points in a second reservation, which is independent of
        // the first, so either can be drawn without the other.
        if (BatchTexturedVertex* v = Textured(PRIM_POINTLIST, 4))
            for (int k = 0; k < 4; ++k)
                Put(v[k], xs[k], ys[k], c[k]);
        return;
    }
    // Two triangles, 0-1-2 and 2-3-0, share the diagonal between corners 0 and 2.
    static const int kOrder[6] = {0, 1, 2, 2, 3, 0};
    if (BatchTexturedVertex* v = Textured(PRIM_TRILIST, 6))
        for (int k = 0; k < 6; ++k)
            Put(v[k], xs[kOrder[k]], ys[kOrder[k]], c[kOrder[k]]);
}

void RectangleOneWord(float x1, float y1, float x2, float y2, uint32_t word, bool outline) {
    const uint32_t c[4] = {word, word, word, word};
    RectangleWords(x1, y1, x2, y2, c, outline);
}

void TriangleWords(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                   uint32_t c3, bool outline) {
    const float ox = S().offsetX, oy = S().offsetY;
    // An outline needs a fourth vertex, a repeat of the first, to close the strip; a filled
    // triangle needs just three.
    BatchTexturedVertex* v = Textured(outline ? PRIM_LINESTRIP : PRIM_TRILIST, outline ? 4 : 3);
    if (!v) return;
    Put(v[0], x1 + ox, y1 + oy, c1);
    Put(v[1], x2 + ox, y2 + oy, c2);
    Put(v[2], x3 + ox, y3 + oy, c3);
    if (outline) Put(v[3], x1 + ox, y1 + oy, c1);
}

// Corners ordered smaller first, far corner nudged when whole (the round rectangle's preparation).
void OrderAndNudge(float& x1, float& y1, float& x2, float& y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    x2 = Nudge(x2);
    y2 = Nudge(y2);
}

} // namespace

// The state's colour is used as a finished colour word, whereas a script colour first goes through
// Draw_Compose. This is the difference between the plain and the Colour form of the shapes below.
void Draw_Point(float x, float y) {
    PointWord(x, y, S().colour);
}

void Draw_PointColour(float x, float y, int32_t colour) {
    PointWord(x, y, Draw_Compose(colour));
}

void Draw_Line(float x1, float y1, float x2, float y2) {
    LineWords(x1, y1, x2, y2, S().colour, S().colour);
}

void Draw_LineColour(float x1, float y1, float x2, float y2, int32_t colour1, int32_t colour2) {
    LineWords(x1, y1, x2, y2, Draw_Compose(colour1), Draw_Compose(colour2));
}

void Draw_LineWidth(float x1, float y1, float x2, float y2, float width) {
    // WideLineWords expects points that are already offset. The half-pixel shift of thin lines is
    // left out, because a wide line is filled as triangles.
    const float ox = S().offsetX, oy = S().offsetY;
    WideLineWords(x1 + ox, y1 + oy, x2 + ox, y2 + oy, width, S().colour, S().colour);
}

void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, int32_t colour1,
                          int32_t colour2) {
    const float ox = S().offsetX, oy = S().offsetY;
    WideLineWords(x1 + ox, y1 + oy, x2 + ox, y2 + oy, width, Draw_Compose(colour1), Draw_Compose(colour2));
}

void Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
    const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    // Returns before the line is drawn too, so an arrow of zero length leaves nothing at all.
    if (length == 0.0f) return;
    Draw_Line(x1, y1, x2, y2);
    // The head is never longer than the arrow. (a, b) is the direction scaled to the head's
    // length.
    const float s = std::min(length, size);
    const float a = (x2 - x1) * s / length, b = (y2 - y1) * s / length;
    const float ox = S().offsetX, oy = S().offsetY;
    BatchTexturedVertex* v = Textured(PRIM_TRILIST, 3);
    if (!v) return;
    // The two rear corners lie s behind the tip and s / 3 to either side. From (0, 0) to (30, 0)
    // with size 12, before the offset, they are (18, 4) and (18, -4), with the tip at (30, 0).
    Put(v[0], x2 - a - b / 3.0f + ox, y2 - b + a / 3.0f + oy, S().colour);
    Put(v[1], x2 + ox, y2 + oy, S().colour);
    Put(v[2], x2 - a + b / 3.0f + ox, y2 - b - a / 3.0f + oy, S().colour);
}

void Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline) {
    RectangleOneWord(x1, y1, x2, y2, S().colour, outline);
}

void Draw_RectangleColour(float x1, float y1, float x2, float y2, int32_t colour1, int32_t colour2,
                          int32_t colour3, int32_t colour4, bool outline) {
    const uint32_t c[4] = {Draw_Compose(colour1), Draw_Compose(colour2), Draw_Compose(colour3),
                           Draw_Compose(colour4)};
    RectangleWords(x1, y1, x2, y2, c, outline);
}

void Draw_RoundRect(float x1, float y1, float x2, float y2, float xRadius, float yRadius, bool outline) {
    // Done here because Draw_RoundRectGeneral does not nudge. The general form takes its corners
    // as they are and adds just the pixel offset.
    OrderAndNudge(x1, y1, x2, y2);
    Draw_RoundRectGeneral(x1, y1, x2, y2, xRadius, yRadius, S().colour, S().colour, outline);
}

void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float xRadius, float yRadius,
                          int32_t centreColour, int32_t edgeColour, bool outline) {
    OrderAndNudge(x1, y1, x2, y2);
    Draw_RoundRectGeneral(x1, y1, x2, y2, xRadius, yRadius, Draw_Compose(centreColour),
                          Draw_Compose(edgeColour), outline);
}

void Draw_RoundRectGeneral(float x1, float y1, float x2, float y2, float xRadius, float yRadius,
                           uint32_t centreWord, uint32_t edgeWord, bool outline) {
    const DrawState& s = S();
    x1 += s.offsetX;
    x2 += s.offsetX;
    y1 += s.offsetY;
    y2 += s.offsetY;
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    const float w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
    // The radii act as full widths and heights of the corner ellipses: they are halved where the
    // arcs are made. Capping them at the rectangle's size keeps ix and iy from going below 0.
    const float rx = std::min(w, xRadius), ry = std::min(h, yRadius);
    // Distance from the middle to the arc centres. With w = 100 and rx = 20, ix is 40, and the arc
    // adds 10 to reach the edge at 50.
    const float ix = w / 2.0f - rx / 2.0f, iy = h / 2.0f - ry / 2.0f;
    const int32_t p = s.circlePrecision, q = p / 4, half = p / 2;
    // Four arcs, each run including both of its ends: P + 4 points, then the first again.
    struct Point {
        float x, y;
    } ring[kCircleTableSize + 4];
    // Each run is one quarter of the circle table with its own centre, starting at the corner with
    // larger x and y. Neighbouring runs share a table index but not a centre, so the step from one
    // run to the next forms the straight side.
    const struct {
        int32_t from, to;
        float cx, cy;
    } runs[4] = {{0, q, cx + ix, cy + iy},
                 {q, half, cx - ix, cy + iy},
                 {half, 3 * q, cx - ix, cy - iy},
                 {3 * q, p, cx + ix, cy - iy}};
    int32_t n = 0;
    for (const auto& run : runs)
        for (int32_t i = run.from; i <= run.to; ++i)
            ring[n++] = {run.cx + rx / 2.0f * s.cosine[i], run.cy + ry / 2.0f * s.sine[i]};
    // The closing copy lets both loops below use ring[j + 1] without wrapping. With a precision of
    // 24, n is 28 and this is entry 28. The table size must be at least p + 1, both for this array
    // and for reading cosine[p].
    ring[n] = ring[0];
    if (outline) {
        if (BatchTexturedVertex* v = Textured(PRIM_LINESTRIP, n + 1))
            for (int32_t j = 0; j <= n; ++j)
                Put(v[j], ring[j].x, ring[j].y, edgeWord);
        return;
    }
    // One triangle per ring segment, each with the centre as its first vertex: 28 segments take 84
    // vertices. Centre and edge colours blend across each triangle.
    BatchTexturedVertex* v = Textured(PRIM_TRILIST, 3 * n);
    if (!v) return;
    for (int32_t j = 0; j < n; ++j) {
        Put(v[3 * j], cx, cy, centreWord);
        Put(v[3 * j + 1], ring[j].x, ring[j].y, edgeWord);
        Put(v[3 * j + 2], ring[j + 1].x, ring[j + 1].y, edgeWord);
    }
}

void Draw_EllipseGeneral(float x1, float y1, float x2, float y2, uint32_t centreWord, uint32_t edgeWord,
                         bool outline) {
    const DrawState& s = S();
    x1 += s.offsetX;
    x2 += s.offsetX;
    y1 += s.offsetY;
    y2 += s.offsetY;
    // Absolute values make the order of the corners irrelevant, so the circle functions also
    // accept a negative radius.
    const float rx = std::fabs(x1 - x2) / 2.0f, ry = std::fabs(y1 - y2) / 2.0f;
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    const int32_t p = s.circlePrecision;
    if (outline) {
        // The strip has p + 1 points and reads table entry p, which has to repeat entry 0 for the
        // outline to close.
        if (BatchColouredVertex* v = Coloured(PRIM_LINESTRIP, p + 1))
            for (int32_t i = 0; i <= p; ++i)
                Put(v[i], cx + rx * s.cosine[i], cy + ry * s.sine[i], edgeWord);
        return;
    }
    // The ellipse is filled as p separate triangles around the centre; a precision of 24 takes 72
    // vertices.
    BatchColouredVertex* v = Coloured(PRIM_TRILIST, 3 * p);
    if (!v) return;
    for (int32_t i = 0; i < p; ++i) {
        Put(v[3 * i], cx, cy, centreWord);
        Put(v[3 * i + 1], cx + rx * s.cosine[i], cy + ry * s.sine[i], edgeWord);
        Put(v[3 * i + 2], cx + rx * s.cosine[i + 1], cy + ry * s.sine[i + 1], edgeWord);
    }
}

void Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline) {
    Draw_EllipseGeneral(x1, y1, x2, y2, S().colour, S().colour, outline);
}

void Draw_EllipseColour(float x1, float y1, float x2, float y2, int32_t centreColour, int32_t edgeColour,
                        bool outline) {
    Draw_EllipseGeneral(x1, y1, x2, y2, Draw_Compose(centreColour), Draw_Compose(edgeColour), outline);
}

void Draw_Circle(float x, float y, float r, bool outline) {
    Draw_EllipseGeneral(x - r, y - r, x + r, y + r, S().colour, S().colour, outline);
}

void Draw_CircleColour(float x, float y, float r, int32_t centreColour, int32_t edgeColour, bool outline) {
    Draw_EllipseGeneral(x - r, y - r, x + r, y + r, Draw_Compose(centreColour), Draw_Compose(edgeColour),
                        outline);
}

void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
    TriangleWords(x1, y1, x2, y2, x3, y3, S().colour, S().colour, S().colour, outline);
}

void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, int32_t colour1,
                         int32_t colour2, int32_t colour3, bool outline) {
    TriangleWords(x1, y1, x2, y2, x3, y3, Draw_Compose(colour1), Draw_Compose(colour2), Draw_Compose(colour3),
                  outline);
}

void Draw_Button(float x1, float y1, float x2, float y2, bool up) {
    const int32_t light = up ? 0xFFFFFF : 0x808080, dark = up ? 0x808080 : 0xFFFFFF;
    // The two triangles split the button along the diagonal from (x2, y1) to (x1, y2). The face is
    // drawn last, 2 units in from each side, so that just a bevel of them stays visible.
    Draw_TriangleColour(x1, y1, x2, y1, x1, y2, light, light, light, false);
    Draw_TriangleColour(x1, y2, x2, y1, x2, y2, dark, dark, dark, false);
    // The top byte is masked off because Draw_RectangleColour takes a script colour and composes
    // the alpha itself.
    const int32_t c = static_cast<int32_t>(S().colour & 0xFFFFFFu);
    Draw_RectangleColour(x1 + 2, y1 + 2, x2 - 2, y2 - 2, c, c, c, c, false);
}

void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, int32_t backColour,
                    int32_t minColour, int32_t midColour, int32_t maxColour, int32_t direction, bool showBack,
                    bool showBorder) {
    if (showBack) {
        Draw_RectangleColour(x1, y1, x2, y2, backColour, backColour, backColour, backColour, false);
        if (showBorder) Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, true);
    }
    // Clamped before use, so the bar cannot leave its box. At 0 the function stops after the
    // backing, with no bar or second border.
    amount = std::min(100.0f, std::max(0.0f, amount));
    if (amount == 0.0f) return;
    const float f = amount / 100.0f;
    // The direction picks the edge that stays fixed: 1 the x2 side, 2 the y1 side, 3 the y2 side
    // and other values the x1 side. For x from 0 to 200 and an amount of 25, the default covers 0
    // to 50 and direction 1 covers 150 to 200.
    switch (direction) {
    case 1:
        x1 = x2 - (x2 - x1) * f;
        break;
    case 2:
        y2 = y1 + (y2 - y1) * f;
        break;
    case 3:
        y1 = y2 - (y2 - y1) * f;
        break;
    default:
        x2 = x1 + (x2 - x1) * f;
        break;
    }
    // The colour runs from min to mid over the lower half and from mid to max over the upper half.
    // An amount of 25 merges min and mid with weight 0.5; 75 merges mid and max with weight 0.5.
    const int32_t c = static_cast<int32_t>(
        amount <= 50.0f
            ? Colour_Merge(static_cast<uint32_t>(minColour), static_cast<uint32_t>(midColour), amount / 50.0f)
            : Colour_Merge(static_cast<uint32_t>(midColour), static_cast<uint32_t>(maxColour),
                           (amount - 50.0f) / 50.0f));
    Draw_RectangleColour(x1, y1, x2, y2, c, c, c, c, false);
    // This border encloses the filled part, since the coordinates were shortened above; the one
    // drawn with the backing encloses the full box.
    if (showBorder) Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, true);
}

// ---------------------------------------------------------------------------------------------
// The primitive in progress

void Draw_PrimitiveBegin(int32_t kind, intptr_t texture) {
    DrawState& s = S();
    const DrawTextureServices& t = g_DrawTextureServices;
    s.primKind = kind;
    s.primTexture = static_cast<int32_t>(texture);
    s.primCount = 0;
    s.primHasPage = false;
    // The range test comes before the narrowing cast, so a page-entry address too large for 32
    // bits is not mistaken for a texture id. Ids are tried first; an address is considered only
    // when prepare refuses the value.
    if (texture >= 0 && texture <= INT32_MAX && t.prepare && t.prepare(static_cast<int32_t>(texture))) return;
    if (texture == -1) return;
    DrawPageEntry entry;
    if (texture > 16384 && t.pageEntry && t.pageEntry(texture, &entry)) {
        s.primHasPage = true;
        s.primPage = entry;
        // Replaces the truncated address stored above with the id of the texture that holds the
        // page.
        s.primTexture = entry.texture;
        int32_t w = 0, h = 0;
        if (!t.originalSize || !t.originalSize(entry.texture, &w, &h)) w = h = 0;
        // Kept with the primitive so that mapping each vertex's coordinates needs no further
        // lookup.
        s.primTextureWidth = static_cast<float>(w);
        s.primTextureHeight = static_cast<float>(h);
        return;
    }
    // Neither a usable id, -1 nor a page entry: nothing that could be sampled.
    s.primTexture = -1;
    // Raised last, when the state already describes an empty, untextured primitive.
    RaiseScriptError("Illegal texture supplied.");
}

namespace {

// Vertices beyond the limit are dropped silently, so the count never passes the array. The
// position is stored as given, without the pixel offset that the shapes above add.
void AddVertex(float x, float y, float u, float v, uint32_t colour) {
    DrawState& s = S();
    if (s.primCount >= kPrimitiveMaxVertices) return;
    s.primVertices[s.primCount++] = {u, v, colour, x, y, s.depth};
}

// For a page with cropWidth 32 at x = 64 on a texture 256 wide, u = 0.5 becomes (16 + 64) / 256 =
// 0.3125. Without a page entry the coordinates stay as they are.
void MapUV(float& u, float& v) {
    if (S().primHasPage) Draw_PrimitiveMapUV(u, v);
}

} // namespace

void Draw_Vertex(float x, float y) {
    AddVertex(x, y, 0, 0, S().colour);
}

// Here alpha comes from the argument, not from the draw state as in the other Colour forms.
void Draw_VertexColour(float x, float y, int32_t colour, float alpha) {
    AddVertex(x, y, 0, 0, Colour_ComposeARGB(static_cast<uint32_t>(colour), Alpha_ToByte(alpha)));
}

void Draw_VertexTexture(float x, float y, float u, float v) {
    MapUV(u, v);
    AddVertex(x, y, u, v, S().colour);
}

void Draw_PrimitiveEnd() {
    const DrawState& s = S();
    const int32_t n = s.primCount;
    // Number of complete primitives, used just to decide whether there is anything to draw. A
    // strip of 5 line points makes 4; an empty one makes -1, which is why the test below is for
    // less than 1.
    int32_t whole = 0;
    switch (s.primKind) {
    case PRIM_POINTLIST:
        whole = n;
        break;
    case PRIM_LINELIST:
        whole = n / 2;
        break;
    case PRIM_LINESTRIP:
        whole = n - 1;
        break;
    case PRIM_TRILIST:
        whole = n / 3;
        break;
    case PRIM_TRISTRIP:
    case PRIM_TRIFAN:
        whole = n - 2;
        break;
    default:
        return;
    }
    if (whole < 1) return;
    void* v = Batch_AllocVerts(s.primKind, Draw_DeviceTexture(s.primTexture), VERTEX_FORMAT_TEXTURED, n);
    // A raw copy, so the gathered vertices must have exactly the layout of BatchTexturedVertex.
    if (v) memcpy(v, s.primVertices, sizeof(BatchTexturedVertex) * static_cast<size_t>(n));
}
