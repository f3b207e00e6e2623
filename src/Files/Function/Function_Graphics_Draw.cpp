// The primitive, draw-state and colour builtins: thin routines that fetch their arguments and call
// the draw state, the primitives and the colour maths.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_Body.h"

namespace {

float F(RValue* a, int i) {
    return ArgFloat(a, i);
}
// A colour given as a number: its whole part, as ArgInt32 truncates a number.
inline int32_t Colour(double d) {
    // Going through 64 bits keeps colours with a high top byte, which do not fit a signed 32-bit
    // integer: 4278190335 (0xFF0000FF) keeps its bit pattern and becomes -16776961. A direct cast
    // from double would be undefined for it.
    return static_cast<int32_t>(static_cast<uint32_t>(TruncToInt64(d)));
}
// A colour or kind: a plain number (nearly every call) is truncated here as ArgInt32 truncates it,
// without the call; every other kind, and every error, goes ArgInt32's way.
inline int32_t I(RValue* a, int i) {
    if (a[i].kind == KIND_NUMBER) return Colour(a[i].val);
    return ArgInt32(a, i);
}
bool B(RValue* a, int i) {
    return ArgBool(a, i);
}
// "outline (real, true when > 0)" of draw_triangle and draw_roundrect_ext.
bool Positive(RValue* a, int i) {
    // The comparison is made on the untruncated real, so 0.3 counts as true, while 0, negative
    // numbers and NaN count as false.
    return ArgReal(a, i) > 0.0;
}

} // namespace

// ---- primitives ----

GFX_BUILTIN(F_DrawPoint) {
    Draw_Point(F(args, 0), F(args, 1));
}
GFX_BUILTIN(F_DrawPointColour) {
    Draw_PointColour(F(args, 0), F(args, 1), I(args, 2));
}
GFX_BUILTIN(F_DrawLine) {
    Draw_Line(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
GFX_BUILTIN(F_DrawLineColour) {
    Draw_LineColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), I(args, 4), I(args, 5));
}
GFX_BUILTIN(F_DrawLineWidth) {
    Draw_LineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
GFX_BUILTIN(F_DrawLineWidthColour) {
    Draw_LineWidthColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), I(args, 5), I(args, 6));
}
GFX_BUILTIN(F_DrawArrow) {
    Draw_Arrow(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
GFX_BUILTIN(F_DrawRectangle) {
    Draw_Rectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4));
}
GFX_BUILTIN(F_DrawRectangleColour) {
    Draw_RectangleColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), I(args, 4), I(args, 5), I(args, 6),
                         I(args, 7), B(args, 8));
}
GFX_BUILTIN(F_DrawRoundRect) {
    // The fixed 10, 10 stand where the extended forms pass arguments 4 and 5, so this form's flag
    // moves up to argument 4.
    Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10, B(args, 4));
}
GFX_BUILTIN(F_DrawRoundRectColour) {
    Draw_RoundRectColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10, I(args, 4), I(args, 5),
                         B(args, 6));
}
GFX_BUILTIN(F_DrawRoundRectExt) {
    // Reads its last argument with Positive, while the coloured form below uses B. Keep the two
    // apart, as they need not agree on every value.
    Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Positive(args, 6));
}
GFX_BUILTIN(F_DrawRoundRectColourExt) {
    Draw_RoundRectColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), I(args, 6),
                         I(args, 7), B(args, 8));
}
GFX_BUILTIN(F_DrawEllipse) {
    Draw_Ellipse(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4));
}
GFX_BUILTIN(F_DrawEllipseColour) {
    Draw_EllipseColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), I(args, 4), I(args, 5), B(args, 6));
}
GFX_BUILTIN(F_DrawCircle) {
    Draw_Circle(F(args, 0), F(args, 1), F(args, 2), B(args, 3));
}
GFX_BUILTIN(F_DrawCircleColour) {
    Draw_CircleColour(F(args, 0), F(args, 1), F(args, 2), I(args, 3), I(args, 4), B(args, 5));
}
GFX_BUILTIN(F_DrawTriangle) {
    Draw_Triangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Positive(args, 6));
}
GFX_BUILTIN(F_DrawTriangleColour) {
    Draw_TriangleColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), I(args, 6),
                        I(args, 7), I(args, 8), B(args, 9));
}
GFX_BUILTIN(F_DrawButton) {
    Draw_Button(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4));
}
GFX_BUILTIN(F_DrawHealthbar) {
    // The script gives only the two end colours. They are read once into locals because each is
    // used twice, for the merge and for the call itself.
    const int32_t minColour = I(args, 6), maxColour = I(args, 7);
    // Draw_Healthbar takes a low, a middle and a high colour, so the middle one is made here by
    // merging the ends with a weight of one half.
    const int32_t mid = static_cast<int32_t>(
        Colour_Merge(static_cast<uint32_t>(minColour), static_cast<uint32_t>(maxColour), 0.5f));
    // Argument 5 is a colour too and goes ahead of the three bar colours, and argument 8 follows
    // them, so the order here matches the script's order with mid inserted.
    Draw_Healthbar(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), I(args, 5), minColour, mid,
                   maxColour, I(args, 8), B(args, 9), B(args, 10));
}
GFX_BUILTIN(F_DrawPrimitiveBegin) {
    // Passes -1 in the place where the textured form passes its texture.
    Draw_PrimitiveBegin(I(args, 0), -1);
}
GFX_BUILTIN(F_DrawPrimitiveBeginTexture) {
    // Kind and texture are given once, at the start. The vertex builtins carry neither, so they
    // depend on a begin call before them and an end call after them.
    const int32_t kind = I(args, 0);
    Draw_PrimitiveBegin(kind, ArgPtrOrNumber(args, 1));
}
GFX_BUILTIN(F_DrawPrimitiveEnd) {
    Draw_PrimitiveEnd();
}
GFX_BUILTIN(F_DrawVertex) {
    Draw_Vertex(F(args, 0), F(args, 1));
}
GFX_BUILTIN(F_DrawVertexColour) {
    Draw_VertexColour(F(args, 0), F(args, 1), I(args, 2), F(args, 3));
}
GFX_BUILTIN(F_DrawVertexTexture) {
    Draw_VertexTexture(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
GFX_BUILTIN(F_DrawVertexTextureColour) {
    Draw_VertexTextureColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), I(args, 4), F(args, 5));
}
// The same on numbers: each read as F and I read a number.
void K_DrawVertex(const double* a) {
    Draw_Vertex(static_cast<float>(a[0]), static_cast<float>(a[1]));
}
void K_DrawVertexColour(const double* a) {
    // The colour sits at index 2 and goes through Colour, so it is truncated exactly as the
    // builtin does it and both routes give the same colour bits.
    Draw_VertexColour(static_cast<float>(a[0]), static_cast<float>(a[1]), Colour(a[2]),
                      static_cast<float>(a[3]));
}
void K_DrawVertexTexture(const double* a) {
    Draw_VertexTexture(static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2]),
                       static_cast<float>(a[3]));
}
void K_DrawVertexTextureColour(const double* a) {
    // Here the colour is at index 4, after the four floats, and one more float follows it.
    Draw_VertexTextureColour(static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2]),
                             static_cast<float>(a[3]), Colour(a[4]), static_cast<float>(a[5]));
}
GFX_BUILTIN(F_DrawPath) {
    CPath* path = Path_Get(ArgRefChecked(args, 0, REF_PATH, Path_Count(), nullptr, true, false));
    // Path_Get can come back null, so the error is raised and the routine leaves before path is
    // used.
    if (!path) {
        RaiseScriptError("Trying to drawn non-existing path.");
        return;
    }
    // With the flag set, arguments 1 and 2 are not read at all and zeros are passed, so the
    // position a script gives has no effect.
    if (B(args, 3))
        path->Draw(0, 0, true);
    else
        path->Draw(F(args, 1), F(args, 2), false);
}

// ---- draw state and clearing ----

GFX_BUILTIN(F_DrawSetColour) {
    Draw_SetColour(I(args, 0));
}
GFX_BUILTIN(F_DrawGetColour) {
    // Drops the top byte, so the script gets a number from 0 to 16777215 even if the stored colour
    // has higher bits set.
    InitReal(&result, Draw_GetColour() & 0xFFFFFFu);
}
GFX_BUILTIN(F_DrawSetAlpha) {
    Draw_SetAlpha(F(args, 0));
}
GFX_BUILTIN(F_DrawGetAlpha) {
    InitReal(&result, Draw_GetAlpha());
}
GFX_BUILTIN(F_DrawSetCirclePrecision) {
    Draw_SetCirclePrecision(I(args, 0));
}
GFX_BUILTIN(F_DrawGetCirclePrecision) {
    InitReal(&result, Draw_GetCirclePrecision());
}
GFX_BUILTIN(F_DrawClear) {
    // Sets the top byte to 255 whatever the script passed, so this clear is opaque: 0x0000FF
    // becomes 0xFF0000FF. Use the alpha form below for any other alpha.
    Draw_Clear(static_cast<uint32_t>(I(args, 0)) | 0xFF000000u);
}
GFX_BUILTIN(F_DrawClearAlpha) {
    // Read ahead of the call so that the colour is converted before the alpha; inside the call the
    // order would be left open.
    const int32_t colour = I(args, 0);
    Draw_ClearAlpha(colour, F(args, 1));
}
GFX_BUILTIN(F_DrawSetHAlign) {
    Text_SetHAlign(I(args, 0));
}
GFX_BUILTIN(F_DrawGetHAlign) {
    InitReal(&result, Text_GetHAlign());
}
GFX_BUILTIN(F_DrawSetVAlign) {
    Text_SetVAlign(I(args, 0));
}
GFX_BUILTIN(F_DrawGetVAlign) {
    InitReal(&result, Text_GetVAlign());
}
GFX_BUILTIN(F_ShaderEnableCornerId) {
    // Only stores the flag in the shared draw state and draws nothing itself. The draw event and
    // antialias switches below are plain stores of the same sort.
    g_DrawState.cornerId = B(args, 0);
}
GFX_BUILTIN(F_DrawEnableDrawEvent) {
    g_DrawEventEnabled = B(args, 0);
}
GFX_BUILTIN(F_DrawEnableSwfAA) {
    g_DrawSwitches.swfAntialias = B(args, 0);
}
GFX_BUILTIN(F_DrawSetSwfAALevel) {
    const float level = F(args, 0);
    // Clamps to 0 to 1: 1.5 is stored as 1 and -2 as 0. NaN fails the first comparison and so is
    // also stored as 0.
    g_DrawSwitches.swfAntialiasLevel = level > 0.0f ? (level < 1.0f ? level : 1.0f) : 0.0f;
}
GFX_BUILTIN(F_DrawGetSwfAALevel) {
    InitReal(&result, g_DrawSwitches.swfAntialiasLevel);
}
GFX_BUILTIN(F_DrawEnableSkeletonBlendModes) {
    g_DrawSwitches.skeletonBlendModes = B(args, 0);
    // Unlike the other switches here, this one also answers a value, and it is -1 whichever way
    // the flag was set.
    InitReal(&result, -1);
}
GFX_BUILTIN(F_DrawGetEnableSkeletonBlendModes) {
    InitReal(&result, g_DrawSwitches.skeletonBlendModes ? 1 : 0);
}
// Answers 0 without looking at its arguments, so it can serve any builtin name that needs just
// that result.
GFX_BUILTIN(F_ResultZero) {
    InitReal(&result, 0);
}

// ---- colours ----

GFX_BUILTIN(F_ColourGetRed) {
    InitReal(&result, Colour_GetRed(static_cast<uint32_t>(I(args, 0))));
}
GFX_BUILTIN(F_ColourGetGreen) {
    InitReal(&result, Colour_GetGreen(static_cast<uint32_t>(I(args, 0))));
}
GFX_BUILTIN(F_ColourGetBlue) {
    InitReal(&result, Colour_GetBlue(static_cast<uint32_t>(I(args, 0))));
}
GFX_BUILTIN(F_ColourGetHue) {
    // Converts the whole colour and keeps one component. The saturation and value getters do the
    // same, so a script that asks for all three pays for three conversions.
    InitReal(&result, Colour_RGBToHSV(static_cast<uint32_t>(I(args, 0))).hue);
}
GFX_BUILTIN(F_ColourGetSaturation) {
    InitReal(&result, Colour_RGBToHSV(static_cast<uint32_t>(I(args, 0))).saturation);
}
GFX_BUILTIN(F_ColourGetValue) {
    InitReal(&result, Colour_RGBToHSV(static_cast<uint32_t>(I(args, 0))).value);
}
GFX_BUILTIN(F_MakeColourRGB) {
    // The three components are truncated to integers but not limited to 0 to 255 here; whatever
    // the script gives is handed on.
    InitReal(&result, Colour_FromBytes(I(args, 0), I(args, 1), I(args, 2)));
}
GFX_BUILTIN(F_MakeColourHSV) {
    // The components stay floats on the way in, so fractions are not cut off before the
    // conversion.
    InitReal(&result, Colour_HSVToRGB(Colour_MakeHSV(F(args, 0), F(args, 1), F(args, 2))));
}
GFX_BUILTIN(F_MergeColour) {
    const uint32_t c1 = static_cast<uint32_t>(I(args, 0)), c2 = static_cast<uint32_t>(I(args, 1));
    // The merge weight is passed on without clamping, and the result is not masked to 24 bits
    // here.
    InitReal(&result, Colour_Merge(c1, c2, F(args, 2)));
}
