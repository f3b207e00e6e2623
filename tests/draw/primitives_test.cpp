// The vertices each primitive reserves in the draw batch, against their geometry: type, format,
// positions (with the one-pixel offset) and colour words. Read from the batch before it is
// submitted, on the recording device.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Register.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "builtins/builtins_support.h"
#include "graphics/graphics_fixture.h"
#include <cmath>
#include <limits>
#include <string>

using namespace graphics_test;

namespace draw_primitives_test {

// The part of a vertex that the table comparisons look at. Take fills it from either batch format,
// so texture coordinates are left out here; the vertex colour test reads those straight from
// g_DrawState.primVertices.
struct V {
    float x, y;
    // Alpha sits in the top byte above the 24-bit colour, so colour 0x0000FF at full alpha is
    // 0xFF0000FF.
    uint32_t colour;
};

// The tests draw, then look at what is still pending in the global g_Batch. That batch and
// g_DrawState are shared by all tests, so set-up and tear-down both bring them back to a known
// state.
class Primitives : public GraphicsTest {
  protected:
    void SetUp() override {
        RegisterAllBuiltins();
        EnsureBuiltinWorld();
        GraphicsTest::SetUp();
        Draw_InitCircleTable();
        Draw_ResetColour();
        // The circle test counts on 24 segments: 24 x 3 = 72 vertices when filled, 24 + 1 = 25
        // points when outlined.
        Draw_SetCirclePrecision(24);
        // The batch must start empty, or the first Take would also return vertices the test did
        // not draw.
        Batch_Flush();
    }
    void TearDown() override {
        Batch_Flush();
        Draw_ResetColour();
        GraphicsTest::TearDown();
    }
    // The batch's pending vertices (then submitted), with their type and stride.
    std::vector<V> Take(int32_t* type = nullptr, int32_t* stride = nullptr) {
        std::vector<V> out;
        // Type and stride are read before the flush below, while they still describe the pending
        // vertices.
        if (type) *type = g_Batch.type;
        if (stride) *stride = g_Batch.stride;
        for (int32_t i = 0; i < g_Batch.count; ++i) {
            // The store is raw bytes and count is in vertices, so vertex i starts at i x stride.
            // Each one is copied into a struct of its own format rather than read through a cast
            // pointer.
            const uint8_t* p = g_Batch.store + static_cast<size_t>(i) * g_Batch.stride;
            if (g_Batch.formatId == VERTEX_FORMAT_TEXTURED) {
                BatchTexturedVertex t;
                memcpy(&t, p, sizeof t);
                out.push_back({t.x, t.y, t.colour});
            } else {
                BatchColouredVertex c;
                memcpy(&c, p, sizeof c);
                out.push_back({c.x, c.y, c.colour});
            }
        }
        // Emptying the batch here means the next Take returns only what is drawn after this call.
        Batch_Flush();
        return out;
    }
    static void ExpectVertices(const std::vector<V>& got, const std::vector<V>& want, const char* what) {
        // A size mismatch leaves this helper at once, which keeps the loop from indexing past the
        // end of got. The calling test still carries on.
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i) {
            // Positions get a tolerance for float rounding, small enough that the 0.01 added to
            // far edges still shows. Colours must match exactly.
            EXPECT_NEAR(got[i].x, want[i].x, 1e-4) << what << " vertex " << i;
            EXPECT_NEAR(got[i].y, want[i].y, 1e-4) << what << " vertex " << i;
            EXPECT_EQ(got[i].colour, want[i].colour) << what << " vertex " << i;
        }
    }
};

constexpr uint32_t W = 0xFFFFFFFFu;

TEST_F(Primitives, VerticesOfEachPrimitive) {
    Draw_SetColour(0xFFFFFF);
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture locals such as n.
        void (*draw)();
        int32_t type, stride;
        std::vector<V> want;
    };
    // Far edge of a filled rectangle whose second corner is at 10: one pixel of offset plus 0.01.
    // A corner at 10.5 gets the pixel but not the 0.01, giving 11.5. With swapped corners the
    // pixel still goes to the second corner as passed (0 becomes 1), while the 0.01 goes to the
    // larger edge (10 becomes 10.01).
    const float n = 11.01f;
    // Worked by hand from the arguments. The wide line has its axis at y = 1 and half its width,
    // 2, on either side, hence 3 and -1. The arrow's tip is at (11, 1) and its base 4 back at x =
    // 7, spread by 4/3 each way. The health bar fills 50% of 20, so it ends at 10 + 1.01, in the
    // middle one of the colours 1, 2 and 3.
    const Case cases[] = {
        // Points and lines: the pixel offset, then half a pixel back to the pixel's centre.
        {"point", [] { Draw_Point(3, 4); }, PRIM_POINTLIST, 16, {{3.5f, 4.5f, W}}},
        {"line", [] { Draw_Line(0, 0, 10, 5); }, PRIM_LINELIST, 16, {{0.5f, 0.5f, W}, {10.5f, 5.5f, W}}},
        {"filled rectangle",
         [] { Draw_Rectangle(0, 0, 10, 10, false); },
         PRIM_TRILIST,
         24,
         {{0, 0, W}, {n, 0, W}, {n, n, W}, {n, n, W}, {0, n, W}, {0, 0, W}}},
        {"half-pixel corner",
         [] { Draw_Rectangle(0, 0, 10.5f, 10.5f, false); },
         PRIM_TRILIST,
         24,
         {{0, 0, W}, {11.5f, 0, W}, {11.5f, 11.5f, W}, {11.5f, 11.5f, W}, {0, 11.5f, W}, {0, 0, W}}},
        {"swapped corners",
         [] { Draw_RectangleColour(10, 10, 0, 0, 1, 2, 3, 4, false); },
         PRIM_TRILIST,
         24,
         {{1, 1, 0xFF000001u},
          {10.01f, 1, 0xFF000002u},
          {10.01f, 10.01f, 0xFF000003u},
          {10.01f, 10.01f, 0xFF000003u},
          {1, 10.01f, 0xFF000004u},
          {1, 1, 0xFF000001u}}},
        {"wide line",
         [] { Draw_LineWidth(0, 0, 10, 0, 4); },
         PRIM_TRILIST,
         16,
         {{1, 3, W}, {11, 3, W}, {11, -1, W}, {11, -1, W}, {1, -1, W}, {1, 3, W}}},
        {"arrow head",
         [] { Draw_Arrow(0, 0, 10, 0, 4); },
         PRIM_TRILIST,
         24,
         {{7, 1 + 4.0f / 3, W}, {11, 1, W}, {7, 1 - 4.0f / 3, W}}},
        {"filled triangle",
         [] { Draw_Triangle(0, 0, 10, 0, 0, 10, false); },
         PRIM_TRILIST,
         24,
         {{1, 1, W}, {11, 1, W}, {1, 11, W}}},
        {"outline triangle",
         [] { Draw_TriangleColour(0, 0, 10, 0, 0, 10, 1, 2, 3, true); },
         PRIM_LINESTRIP,
         24,
         {{1, 1, 0xFF000001u}, {11, 1, 0xFF000002u}, {1, 11, 0xFF000003u}, {1, 1, 0xFF000001u}}},
        {"health bar at 50",
         [] { Draw_Healthbar(0, 0, 20, 10, 50, 0, 1, 2, 3, 0, false, false); },
         PRIM_TRILIST,
         24,
         {{0, 0, 0xFF000002u},
          {11.01f, 0, 0xFF000002u},
          {11.01f, 11.01f, 0xFF000002u},
          {11.01f, 11.01f, 0xFF000002u},
          {0, 11.01f, 0xFF000002u},
          {0, 0, 0xFF000002u}}},
    };
    for (const Case& c : cases) {
        c.draw();
        int32_t type = 0, stride = 0;
        // Taking after every draw keeps the cases apart. Only vertices still pending are seen, so
        // the arrow case compares just its head.
        std::vector<V> got = Take(&type, &stride);
        EXPECT_EQ(type, c.type) << c.what;
        EXPECT_EQ(stride, c.stride) << c.what;
        ExpectVertices(got, c.want, c.what);
    }
}

TEST_F(Primitives, CirclesEllipsesAndRoundRectangles) {
    Draw_SetColour(0x0000FF);
    const uint32_t red = 0xFF0000FFu;
    Draw_Circle(10, 20, 5, false);
    int32_t type = 0;
    std::vector<V> v = Take(&type);
    EXPECT_EQ(type, PRIM_TRILIST);
    ASSERT_EQ(v.size(), 72u) << "three vertices for each of 24 segments";
    // The expected rim point comes from the same table the drawing uses, so this checks how the
    // table is applied, not its accuracy.
    const float c1 = g_DrawState.cosine[1], s1 = g_DrawState.sine[1];
    ExpectVertices({v[0], v[1], v[2]}, {{11, 21, red}, {16, 21, red}, {11 + 5 * c1, 21 + 5 * s1, red}},
                   "first segment: centre (x + 1, y + 1), points 0 and 1");
    // Segment 24 starts at vertex 23 x 3 = 69 with the centre; vertex 71 is its second rim point
    // and has to land on point 0 again.
    ExpectVertices({v[69], v[71]}, {{11, 21, red}, {16, 21, red}}, "the last segment closes the circle");

    Draw_EllipseColour(0, 0, 20, 10, 0x00FF00, 0xFF0000, true);
    v = Take(&type);
    EXPECT_EQ(type, PRIM_LINESTRIP);
    ASSERT_EQ(v.size(), 25u);
    for (const V& p : v)
        EXPECT_EQ(p.colour, 0xFFFF0000u) << "an outline uses the edge colour only";
    // The box gives centre (10, 5) and radii 10 and 5, moved by one pixel to (11, 6). Point 6 of
    // 24 is at 90 degrees, so it lies at (11, 6 + 5).
    EXPECT_NEAR(v[6].x, 11, 1e-4);
    EXPECT_NEAR(v[6].y, 11, 1e-4) << "a quarter turn: the bottom of the ellipse";

    Draw_SetCirclePrecision(8);
    // The two 10s are corner diameters, which is why the arcs have radius 5. With precision 8 the
    // fan has 8 + 4 = 12 triangles.
    Draw_RoundRect(0, 0, 40, 20, 10, 10, false);
    v = Take(&type);
    ASSERT_EQ(v.size(), 36u) << "3 x (P + 4)";
    // Centre of the box, corner arcs of radius 5 about (cx +- ix, cy +- iy).
    const float cx = (1 + 41.01f) / 2, cy = (1 + 21.01f) / 2, ix = 40.01f / 2 - 5, iy = 20.01f / 2 - 5;
    // The first rim point is at x = 21.005 + 15.005 + 5 = 41.01, on the right edge, and y = 11.005
    // + 5.005 = 16.01, where the lower right arc begins.
    ExpectVertices({v[0], v[1]}, {{cx, cy, red}, {cx + ix + 5, cy + iy, red}}, "the first fan triangle");
    Draw_RoundRect(0, 0, 40, 20, 10, 10, true);
    EXPECT_EQ(Take(&type).size(), 13u) << "P + 5 outline points";
    EXPECT_EQ(type, PRIM_LINESTRIP);
    Draw_SetCirclePrecision(24);
}

TEST_F(Primitives, OutlineRectangleIsAStripThenCornerPoints) {
    Draw_SetColour(0xFFFFFF);
    Draw_Rectangle(0, 0, 4, 4, true);
    int32_t type = 0;
    // Only the corner points are still pending: the strip has another primitive type and has
    // already been submitted, so it has to be looked up in the device's record.
    std::vector<V> points = Take(&type);
    EXPECT_EQ(type, PRIM_POINTLIST);
    EXPECT_EQ(points.size(), 4u);
    const std::vector<std::string> draws = device->Lines("draw");
    ASSERT_GE(draws.size(), 2u);
    // The last recorded draw is the points that Take just flushed; the strip is the one before it.
    // Its five vertices are the four corners and the first again.
    EXPECT_TRUE(Has(draws[draws.size() - 2], "linestrip") || Has(draws[draws.size() - 2], "count=5"))
        << draws[draws.size() - 2];
}

TEST_F(Primitives, ThePrimitiveBuiltVertexByVertex) {
    ErrorCapture errors;
    Draw_PrimitiveBegin(PRIM_TRILIST, -1);
    Draw_Vertex(0, 0);
    Draw_Vertex(1, 0);
    Draw_PrimitiveEnd();
    EXPECT_EQ(g_Batch.count, 0) << "two vertices make no triangle";
    // There is no new begin, so these two join the two vertices the failed end left in the list,
    // making four.
    Draw_Vertex(0, 1);
    Draw_VertexColour(1, 1, 0x00FF00, 0.5f);
    Draw_PrimitiveEnd();
    std::vector<V> v = Take();
    ASSERT_EQ(v.size(), 4u) << "all four vertices, not cut to whole triangles";
    // Alpha 0.5 is 127.5 of 255, cut to 127 (0x7F).
    EXPECT_EQ(v[3].colour, 0x7F00FF00u);
    EXPECT_EQ(v[0].x, 0) << "no pixel offset";
    // Ending does not empty the list; a new begin does.
    Draw_PrimitiveEnd();
    EXPECT_EQ(Take().size(), 4u) << "a second end draws the list again";

    Draw_PrimitiveBegin(PRIM_POINTLIST, -1);
    for (int i = 0; i < 1005; ++i)
        Draw_Vertex(static_cast<float>(i), 0);
    Draw_PrimitiveEnd();
    EXPECT_EQ(Take().size(), 1001u) << "vertices beyond the 1001st are dropped";

    Call("draw_primitive_begin_texture", {Num(PRIM_TRILIST), Num(5)});
    EXPECT_EQ(errors.Take(), "Illegal texture supplied.");
    Call("draw_primitive_begin_texture", {Num(PRIM_TRILIST), Num(-7)});
    EXPECT_EQ(errors.Take(), "Illegal texture supplied.") << "a negative number is no page entry";
}

// A vertex's colour is read as every integer argument is (ArgInt32): numbers of every size, sign and
// kind of value (NaN, infinities, past 32 bits, fractions toward zero, signed zero), the other numeric
// kinds and the kinds that raise an error give the same bits, and the error when ArgInt32 raises one;
// the alpha is clamped to a byte, NaN to 0.
TEST_F(Primitives, VertexColoursOfEveryKindAsIntegerArgumentsReadThem) {
    ErrorCapture errors;
    ValueKeeper keep;
    const double kInf = std::numeric_limits<double>::infinity(), kNaN = std::nan("");
    const RValue colours[] = {Num(0x123456),
                              Num(-1),
                              Num(4294967295.0),
                              Num(1099511627781.0),
                              Num(-2147483649.0),
                              Num(9.3e18),
                              Num(-9.3e18),
                              Num(kNaN),
                              Num(kInf),
                              Num(-kInf),
                              Num(-0.0),
                              Num(0xABCDEF + 0.99),
                              Num(-0.99),
                              Bool(1),
                              I32(0x654321),
                              I64(0x7000000012345678),
                              keep(Str("255")),
                              keep(Str("red")),
                              Undef()};
    // These cover a fraction, both sides of the valid range, NaN, and 1/255, which sits right at
    // the step between bytes 0 and 1.
    const double alphas[] = {0.5, 1.5, -0.1, kNaN, 1.0 / 255.0};
    for (const RValue& c : colours) {
        for (double a : alphas) {
            RValue copy = c;
            // ArgInt32 serves as the reference. It runs first and its error is taken on the next
            // line, so the later check sees only what the builtin raised.
            const uint32_t want = static_cast<uint32_t>(ArgInt32(&copy, 0));
            const bool wantError = !errors.Take().empty();
            // Each round starts a fresh list, so the vertex is at index 0 and the count must be
            // exactly 1, even for colours that raise an error.
            Draw_PrimitiveBegin(PRIM_TRILIST, -1);
            Call("draw_vertex_texture_color", {Num(3), Num(-4.5), Num(0.25), Num(0.75), c, Num(a)});
            const std::string what = "colour " + std::to_string(c.val) + " kind " + std::to_string(c.kind) +
                                     ", alpha " + std::to_string(a);
            EXPECT_EQ(!errors.Take().empty(), wantError) << what;
            ASSERT_EQ(g_DrawState.primCount, 1) << what;
            const BatchTexturedVertex& v = g_DrawState.primVertices[0];
            EXPECT_EQ(v.colour, Colour_ComposeARGB(want, Alpha_ToByte(static_cast<float>(a)))) << what;
            EXPECT_EQ(v.x, 3.0f);
            EXPECT_EQ(v.y, -4.5f);
            EXPECT_EQ(v.u, 0.25f);
            EXPECT_EQ(v.v, 0.75f);
        }
    }
    // Drops the last round's vertex, so the shared list is left empty for the next test.
    Draw_PrimitiveBegin(PRIM_TRILIST, -1);
}

TEST_F(Primitives, QuadColoursAndCornerIds) {
    const uint32_t* q = Draw_GetQuadColours(0xFFFFFF, 0.5f);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(q[k], 0x7FFFFFFFu);
    Call("shader_enable_corner_id", {Num(1)});
    q = Draw_GetQuadColours(0x123456, 1.0f);
    // Corner ids use bit 0 and bit 16 of the colour word, the lowest bits of red and blue. Both
    // are cleared first, then corner 1 sets bit 0, corner 2 sets bit 16 and corner 3 sets both,
    // giving 0xFF133457 here.
    const uint32_t w = 0xFF123456u & ~0x10001u;
    EXPECT_EQ(q[0], w);
    EXPECT_EQ(q[1], w | 1);
    EXPECT_EQ(q[2], w | 0x10000);
    EXPECT_EQ(q[3], 0xFF123456u | 0x10001);
    // The switch outlives the call, so it is turned off again; otherwise later quads would carry
    // ids in their colours.
    Call("shader_enable_corner_id", {Num(0)});
}

} // namespace draw_primitives_test
