// Registration of the drawing and GPU builtins: three tables (graphics, shaders, matrices and GPU
// state) whose order fixes every builtin's index. Each row names the script name, the routine and
// the registered argument count. A routine reads at least the registered number of arguments (a
// few read more, given beside the count): a call with fewer reads the missing ones as undefined
// rather than past the caller's arguments, and meets the routine's own argument errors.
//
// Builtins of the sprite, text and font, skeleton and texture areas hold their places here with a
// routine that reports them unavailable until their area replaces it.
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_Graphics.h"
#include <cstddef>

// The routines are declared at global scope, ahead of the unnamed namespace, because inside it
// each name would stand for a separate function private to this unit. A table row uses its routine
// as a template argument, so a new routine has to be declared here before a row can name it.
GFX_BUILTIN(F_ColourGetBlue);
GFX_BUILTIN(F_ColourGetGreen);
// Like the other colour component getters, this one is registered under both the color and the
// colour spelling. The two rows name the same Padded instance, so both scripts names lead to one
// function pointer.
GFX_BUILTIN(F_ColourGetHue);
GFX_BUILTIN(F_ColourGetRed);
GFX_BUILTIN(F_ColourGetSaturation);
GFX_BUILTIN(F_ColourGetValue);
// Goes into the tables without the Padded wrapper, so it receives the caller's arguments exactly
// as they are and cannot count on a minimum number being readable. The three registration
// functions also store it in g_PlaceholderBuiltin.
GFX_BUILTIN(F_NotAvailable);
// The dbg_ routines that take a variable number of arguments are registered with -1 and padded to
// eight slots. They can look at positions 0 to 7 freely, but must use the count to tell an omitted
// argument from one passed as undefined.
GFX_BUILTIN(F_DbgAddFontGlyphs);
GFX_BUILTIN(F_DbgButton);
GFX_BUILTIN(F_DbgCheckbox);
GFX_BUILTIN(F_DbgColour);
GFX_BUILTIN(F_DbgDropDown);
// Registered with no arguments, so its wrapper forwards the call untouched and nothing is padded.
GFX_BUILTIN(F_DbgSameLine);
GFX_BUILTIN(F_DbgSection);
GFX_BUILTIN(F_DbgSectionDelete);
GFX_BUILTIN(F_DbgSectionExists);
GFX_BUILTIN(F_DbgSlider);
GFX_BUILTIN(F_DbgSliderInt);
GFX_BUILTIN(F_DbgSprite);
// Has a fixed count of one, unlike the dbg_ routines padded to eight: only position 0 is
// guaranteed readable, and reading further needs a check of the count or a READS row.
GFX_BUILTIN(F_DbgText);
GFX_BUILTIN(F_DbgTextInput);
GFX_BUILTIN(F_DbgView);
GFX_BUILTIN(F_DbgViewDelete);
GFX_BUILTIN(F_DbgViewExists);
GFX_BUILTIN(F_DbgWatch);
// Both overlay queries have -1 in a plain ROW, which makes the padding size -1 too. They get no
// padding at all, so neither may read an argument without checking the count.
GFX_BUILTIN(F_IsMouseOverDebugOverlay);
GFX_BUILTIN(F_IsKeyboardUsedDebugOverlay);
GFX_BUILTIN(F_DisplayGetFrequency);
GFX_BUILTIN(F_DisplayGetHeight);
GFX_BUILTIN(F_DisplayGetOrientation);
GFX_BUILTIN(F_DisplayGetSleepMargin);
GFX_BUILTIN(F_DisplayGetTimingMethod);
GFX_BUILTIN(F_DisplayGetWidth);
GFX_BUILTIN(F_DisplayMouseGetX);
GFX_BUILTIN(F_DisplayMouseGetY);
GFX_BUILTIN(F_DisplayMouseSet);
// Registered with one argument but padded to two. A script that passes one value reaches the
// routine with a count of 1 and an undefined second slot.
GFX_BUILTIN(F_DisplayReset);
GFX_BUILTIN(F_DisplaySetSleepMargin);
GFX_BUILTIN(F_DisplaySetTimingMethod);
GFX_BUILTIN(F_DrawArrow);
GFX_BUILTIN(F_DrawButton);
GFX_BUILTIN(F_DrawCircle);
// Takes six arguments where the plain circle takes four. As with the other coloured shapes, the
// color and colour names share one wrapper.
GFX_BUILTIN(F_DrawCircleColour);
GFX_BUILTIN(F_DrawClear);
GFX_BUILTIN(F_DrawClearAlpha);
GFX_BUILTIN(F_DrawEllipse);
GFX_BUILTIN(F_DrawEllipseColour);
GFX_BUILTIN(F_DrawEnableDrawEvent);
GFX_BUILTIN(F_DrawEnableSkeletonBlendModes);
GFX_BUILTIN(F_DrawEnableSwfAA);
// Declared among the drawing routines but registered by Register3DFunctions, as is
// F_DrawTextureFlush. Moving either row to the drawing table would shift the builtins that come
// after it in both tables.
GFX_BUILTIN(F_DrawFlush);
GFX_BUILTIN(F_DrawGetAlpha);
GFX_BUILTIN(F_DrawGetCirclePrecision);
GFX_BUILTIN(F_DrawGetColour);
GFX_BUILTIN(F_DrawGetEnableSkeletonBlendModes);
GFX_BUILTIN(F_DrawGetHAlign);
GFX_BUILTIN(F_DrawGetLighting);
GFX_BUILTIN(F_DrawGetPixel);
GFX_BUILTIN(F_DrawGetPixelExt);
GFX_BUILTIN(F_DrawGetSwfAALevel);
GFX_BUILTIN(F_DrawGetVAlign);
// Eleven fixed arguments: a call with ten still reaches the routine, which then finds the last one
// undefined.
GFX_BUILTIN(F_DrawHealthbar);
// The light routines, setters and getters alike, have their rows at the end of k3DRows and not in
// the drawing table.
GFX_BUILTIN(F_DrawLightDefineAmbient);
GFX_BUILTIN(F_DrawLightDefineDirection);
GFX_BUILTIN(F_DrawLightDefinePoint);
GFX_BUILTIN(F_DrawLightEnable);
GFX_BUILTIN(F_DrawLightGet);
GFX_BUILTIN(F_DrawLightGetAmbient);
GFX_BUILTIN(F_DrawLine);
GFX_BUILTIN(F_DrawLineColour);
GFX_BUILTIN(F_DrawLineWidth);
GFX_BUILTIN(F_DrawLineWidthColour);
GFX_BUILTIN(F_DrawPath);
GFX_BUILTIN(F_DrawPoint);
GFX_BUILTIN(F_DrawPointColour);
GFX_BUILTIN(F_DrawPrimitiveBegin);
GFX_BUILTIN(F_DrawPrimitiveBeginTexture);
GFX_BUILTIN(F_DrawPrimitiveEnd);
GFX_BUILTIN(F_DrawRectangle);
GFX_BUILTIN(F_DrawRectangleColour);
GFX_BUILTIN(F_DrawRoundRect);
GFX_BUILTIN(F_DrawRoundRectColour);
// Registered with seven arguments but padded to nine, two more than its count says. The
// plain-coloured F_DrawRoundRectExt has the same gap, with five registered and seven readable.
GFX_BUILTIN(F_DrawRoundRectColourExt);
GFX_BUILTIN(F_DrawRoundRectExt);
GFX_BUILTIN(F_DrawSetAlpha);
GFX_BUILTIN(F_DrawSetCirclePrecision);
GFX_BUILTIN(F_DrawSetColour);
GFX_BUILTIN(F_DrawSetHAlign);
GFX_BUILTIN(F_DrawSetLighting);
GFX_BUILTIN(F_DrawSetSwfAALevel);
GFX_BUILTIN(F_DrawSetVAlign);
GFX_BUILTIN(F_DrawTextureFlush);
GFX_BUILTIN(F_DrawTriangle);
GFX_BUILTIN(F_DrawTriangleColour);
// The four vertex routines exist in two forms: this one, taking script values, and a K_ kernel
// taking bare numbers. Both forms are reachable for the same builtin, so a change in what one
// draws has to be made in the other as well.
GFX_BUILTIN(F_DrawVertex);
GFX_BUILTIN(F_DrawVertexColour);
GFX_BUILTIN(F_DrawVertexTexture);
GFX_BUILTIN(F_DrawVertexTextureColour);
// The vertex builtins on numbers (their action kernels).
void K_DrawVertex(const double* a);
// A kernel gets neither a count nor a result to fill. Its row registers four arguments, so a holds
// four numbers in script order, and reading past a[3] would go beyond what the registration
// promises.
void K_DrawVertexColour(const double* a);
// Also four numbers, as many as the coloured vertex, so the two kernels have the same shape and
// only the row decides which of them a builtin gets.
void K_DrawVertexTexture(const double* a);
// The widest kernel: its two rows register six arguments, so a[5] is the last number it may read.
void K_DrawVertexTextureColour(const double* a);
GFX_BUILTIN(F_GpuGetAlphaTestEnable);
GFX_BUILTIN(F_GpuGetAlphaTestRef);
GFX_BUILTIN(F_GpuGetBlendEnable);
GFX_BUILTIN(F_GpuGetBlendEquation);
GFX_BUILTIN(F_GpuGetBlendEquationSepAlpha);
GFX_BUILTIN(F_GpuGetBlendMode);
GFX_BUILTIN(F_GpuGetBlendModeDest);
GFX_BUILTIN(F_GpuGetBlendModeDestAlpha);
GFX_BUILTIN(F_GpuGetBlendModeExt);
GFX_BUILTIN(F_GpuGetBlendModeExtSepAlpha);
GFX_BUILTIN(F_GpuGetBlendModeSrc);
GFX_BUILTIN(F_GpuGetBlendModeSrcAlpha);
// One routine behind two names, gpu_get_colorwriteenable and gpu_get_colourwriteenable, neither of
// which takes an argument.
GFX_BUILTIN(F_GpuGetColourWriteEnable);
GFX_BUILTIN(F_GpuGetCullMode);
GFX_BUILTIN(F_GpuGetDepth);
GFX_BUILTIN(F_GpuGetFog);
GFX_BUILTIN(F_GpuGetState);
// Registered under an older-looking and a spaced name, gpu_get_texfilter and gpu_get_tex_filter.
// Both rows build the same wrapper, so the names cannot drift apart. The repeat getter and the
// matching setters are doubled in the same way.
GFX_BUILTIN(F_GpuGetTexFilter);
// The _ext form takes one argument where the plain getter takes none; among the setters the same
// step goes from one argument to two.
GFX_BUILTIN(F_GpuGetTexFilterExt);
GFX_BUILTIN(F_GpuGetTexMaxAniso);
GFX_BUILTIN(F_GpuGetTexMaxAnisoExt);
GFX_BUILTIN(F_GpuGetTexMaxMip);
GFX_BUILTIN(F_GpuGetTexMaxMipExt);
GFX_BUILTIN(F_GpuGetTexMinMip);
GFX_BUILTIN(F_GpuGetTexMinMipExt);
GFX_BUILTIN(F_GpuGetTexMipBias);
GFX_BUILTIN(F_GpuGetTexMipBiasExt);
GFX_BUILTIN(F_GpuGetTexMipEnable);
GFX_BUILTIN(F_GpuGetTexMipEnableExt);
GFX_BUILTIN(F_GpuGetTexMipFilter);
GFX_BUILTIN(F_GpuGetTexMipFilterExt);
GFX_BUILTIN(F_GpuGetTexRepeat);
GFX_BUILTIN(F_GpuGetTexRepeatExt);
GFX_BUILTIN(F_GpuGetZFunc);
GFX_BUILTIN(F_GpuGetZTestEnable);
GFX_BUILTIN(F_GpuGetZWriteEnable);
GFX_BUILTIN(F_GpuPopState);
GFX_BUILTIN(F_GpuPushState);
GFX_BUILTIN(F_GpuSetAlphaTestEnable);
GFX_BUILTIN(F_GpuSetAlphaTestRef);
GFX_BUILTIN(F_GpuSetBlendEnable);
GFX_BUILTIN(F_GpuSetBlendEquation);
GFX_BUILTIN(F_GpuSetBlendEquationSepAlpha);
GFX_BUILTIN(F_GpuSetBlendMode);
// Variable count, padded to eight. Since the count passed on is the caller's own, the routine can
// still tell which form of the call was used.
GFX_BUILTIN(F_GpuSetBlendModeExt);
GFX_BUILTIN(F_GpuSetBlendModeExtSepAlpha);
// Combines both special cases: two spellings, and a variable count with eight readable slots. The
// two rows must keep the same padding, or the spellings would get different wrappers.
GFX_BUILTIN(F_GpuSetColourWriteEnable);
GFX_BUILTIN(F_GpuSetCullMode);
GFX_BUILTIN(F_GpuSetDepth);
// Registered with -1, so the number of arguments is judged by the routine itself, with up to eight
// positions readable. The matching getter takes none.
GFX_BUILTIN(F_GpuSetFog);
GFX_BUILTIN(F_GpuSetState);
GFX_BUILTIN(F_GpuSetTexFilter);
GFX_BUILTIN(F_GpuSetTexFilterExt);
GFX_BUILTIN(F_GpuSetTexMaxAniso);
GFX_BUILTIN(F_GpuSetTexMaxAnisoExt);
GFX_BUILTIN(F_GpuSetTexMaxMip);
GFX_BUILTIN(F_GpuSetTexMaxMipExt);
GFX_BUILTIN(F_GpuSetTexMinMip);
GFX_BUILTIN(F_GpuSetTexMinMipExt);
GFX_BUILTIN(F_GpuSetTexMipBias);
GFX_BUILTIN(F_GpuSetTexMipBiasExt);
GFX_BUILTIN(F_GpuSetTexMipEnable);
GFX_BUILTIN(F_GpuSetTexMipEnableExt);
GFX_BUILTIN(F_GpuSetTexMipFilter);
GFX_BUILTIN(F_GpuSetTexMipFilterExt);
GFX_BUILTIN(F_GpuSetTexRepeat);
GFX_BUILTIN(F_GpuSetTexRepeatExt);
GFX_BUILTIN(F_GpuSetZFunc);
GFX_BUILTIN(F_GpuSetZTestEnable);
GFX_BUILTIN(F_GpuSetZWriteEnable);
// Three arguments, and two spellings that share a wrapper, as for F_MakeColourRGB and
// F_MergeColour.
GFX_BUILTIN(F_MakeColourHSV);
GFX_BUILTIN(F_MakeColourRGB);
GFX_BUILTIN(F_MatrixBuild);
GFX_BUILTIN(F_MatrixBuildIdentity);
GFX_BUILTIN(F_MatrixBuildLookAt);
GFX_BUILTIN(F_MatrixBuildProjectionOrtho);
GFX_BUILTIN(F_MatrixBuildProjectionPerspective);
GFX_BUILTIN(F_MatrixBuildProjectionPerspectiveFov);
GFX_BUILTIN(F_MatrixGet);
GFX_BUILTIN(F_MatrixMultiply);
GFX_BUILTIN(F_MatrixSet);
// Works on the matrix stack that Register3DFunctions resets after adding its rows.
GFX_BUILTIN(F_MatrixStackClear);
GFX_BUILTIN(F_MatrixStackIsEmpty);
GFX_BUILTIN(F_MatrixStackPop);
GFX_BUILTIN(F_MatrixStackPush);
GFX_BUILTIN(F_MatrixStackSet);
GFX_BUILTIN(F_MatrixStackTop);
GFX_BUILTIN(F_MatrixTransformVertex);
GFX_BUILTIN(F_MergeColour);
// Serves seven names whose counts run from 0 to 3, such as window_default with none and
// window_view_mouse_set with three. Each distinct count makes its own wrapper, so the seven rows
// come down to four function pointers.
GFX_BUILTIN(F_NoEffect);
// Variable count with eight readable slots, so a short call meets undefined values in the
// positions it leaves out.
GFX_BUILTIN(F_RefCreate);
// Serves five names, among them window_get_showicons, window_get_stayontop and
// window_get_sizeable. The setters of those three use F_NoEffect, so a script that sets one and
// reads it back runs neither a real setter nor a real getter.
GFX_BUILTIN(F_ResultZero);
GFX_BUILTIN(F_ScreenSave);
GFX_BUILTIN(F_ScreenSavePart);
// Despite its name it belongs to the drawing table, just before the surface rows, and not to
// kShaderRows.
GFX_BUILTIN(F_ShaderEnableCornerId);
GFX_BUILTIN(F_ShadersAreSupported);
GFX_BUILTIN(F_SurfaceCreateExt);
GFX_BUILTIN(F_DrawSurface);
GFX_BUILTIN(F_DrawSurfaceExt);
// Fifteen arguments, the widest of the real routines here. A shorter call makes the wrapper build
// fifteen values on the stack before the routine runs.
GFX_BUILTIN(F_DrawSurfaceGeneral);
GFX_BUILTIN(F_DrawSurfacePart);
GFX_BUILTIN(F_DrawSurfacePartExt);
GFX_BUILTIN(F_DrawSurfaceStretched);
GFX_BUILTIN(F_DrawSurfaceStretchedExt);
GFX_BUILTIN(F_DrawSurfaceTiled);
GFX_BUILTIN(F_DrawSurfaceTiledExt);
GFX_BUILTIN(F_SurfaceCopy);
GFX_BUILTIN(F_SurfaceCopyPart);
// Registered with -1 but padded to just two slots, not the eight that the other padded
// variable-count routines get. Positions from 2 up are readable only when the count says so.
GFX_BUILTIN(F_SurfaceCreate);
GFX_BUILTIN(F_SurfaceDepthDisable);
GFX_BUILTIN(F_SurfaceExists);
GFX_BUILTIN(F_SurfaceFree);
GFX_BUILTIN(F_SurfaceGetDepthDisable);
GFX_BUILTIN(F_SurfaceGetFormat);
GFX_BUILTIN(F_SurfaceGetHeight);
GFX_BUILTIN(F_SurfaceGetPixel);
GFX_BUILTIN(F_SurfaceGetPixelExt);
GFX_BUILTIN(F_SurfaceGetTarget);
GFX_BUILTIN(F_SurfaceGetTargetExt);
GFX_BUILTIN(F_SurfaceGetTexture);
GFX_BUILTIN(F_SurfaceGetWidth);
GFX_BUILTIN(F_SurfaceResetTarget);
GFX_BUILTIN(F_SurfaceResize);
GFX_BUILTIN(F_SurfaceSave);
GFX_BUILTIN(F_SurfaceSavePart);
GFX_BUILTIN(F_SurfaceSetTarget);
GFX_BUILTIN(F_SurfaceSetTargetExt);
GFX_BUILTIN(F_SurfaceFormatIsSupported);
// Its row is in the drawing table, while the texel size getters and F_TextureSetStage are
// registered with the shaders.
GFX_BUILTIN(F_TextureGetUVs);
GFX_BUILTIN(F_ShaderCurrent);
GFX_BUILTIN(F_ShaderGetName);
GFX_BUILTIN(F_ShaderGetSamplerIndex);
GFX_BUILTIN(F_ShaderGetUniform);
GFX_BUILTIN(F_ShaderIsCompiled);
GFX_BUILTIN(F_ShaderReset);
GFX_BUILTIN(F_ShaderSet);
// Variable count without padding, because its row is a plain ROW with -1. It must go strictly by
// the count it is given: with a count of 2, position 2 is past the caller's array.
// F_ShaderSetUniformI is registered the same way.
GFX_BUILTIN(F_ShaderSetUniformF);
GFX_BUILTIN(F_ShaderSetUniformFArray);
// Four fixed arguments, against two for the array forms.
GFX_BUILTIN(F_ShaderSetUniformFBuffer);
GFX_BUILTIN(F_ShaderSetUniformI);
GFX_BUILTIN(F_ShaderSetUniformIArray);
GFX_BUILTIN(F_ShaderSetUniformMatrix);
GFX_BUILTIN(F_ShaderSetUniformMatrixArray);
GFX_BUILTIN(F_TextureGetTexelHeight);
GFX_BUILTIN(F_TextureGetTexelWidth);
GFX_BUILTIN(F_TextureSetStage);
GFX_BUILTIN(F_TextureGetWidth);
GFX_BUILTIN(F_TextureGetHeight);
// Stands behind two names with different counts, texture_preload with one argument and
// texture_set_priority with two. These are separate wrappers, and the second makes a further slot
// readable.
GFX_BUILTIN(F_TexturePreload);
GFX_BUILTIN(F_TextureGlobalScale);
GFX_BUILTIN(F_WindowCenter);
GFX_BUILTIN(F_WindowEnableBorderlessFullscreen);
GFX_BUILTIN(F_WindowGetBorderlessFullscreen);
GFX_BUILTIN(F_WindowGetCaption);
GFX_BUILTIN(F_WindowGetColour);
GFX_BUILTIN(F_WindowGetCursor);
GFX_BUILTIN(F_WindowGetFullscreen);
GFX_BUILTIN(F_WindowGetHeight);
GFX_BUILTIN(F_WindowGetShowBorder);
// A real getter whose counterpart, window_set_visible, is bound to F_NoEffect: scripts can ask for
// the state but not change it through that name.
GFX_BUILTIN(F_WindowGetVisible);
// Takes four arguments, while the position and size getters around it take none.
GFX_BUILTIN(F_WindowGetVisibleRects);
GFX_BUILTIN(F_WindowGetWidth);
GFX_BUILTIN(F_WindowGetX);
GFX_BUILTIN(F_WindowGetY);
GFX_BUILTIN(F_WindowMouseGetDeltaX);
GFX_BUILTIN(F_WindowMouseGetDeltaY);
GFX_BUILTIN(F_WindowMouseGetLocked);
GFX_BUILTIN(F_WindowMouseGetX);
GFX_BUILTIN(F_WindowMouseGetY);
GFX_BUILTIN(F_WindowMouseSet);
GFX_BUILTIN(F_WindowMouseSetLocked);
GFX_BUILTIN(F_WindowSetCaption);
GFX_BUILTIN(F_WindowSetColour);
GFX_BUILTIN(F_WindowSetCursor);
GFX_BUILTIN(F_WindowSetFullscreen);
GFX_BUILTIN(F_WindowSetMaxHeight);
GFX_BUILTIN(F_WindowSetMaxWidth);
GFX_BUILTIN(F_WindowSetMinHeight);
GFX_BUILTIN(F_WindowSetMinWidth);
GFX_BUILTIN(F_WindowSetPosition);
GFX_BUILTIN(F_WindowSetRectangle);
GFX_BUILTIN(F_WindowSetShowBorder);
GFX_BUILTIN(F_WindowSetSize);
// Takes one argument, whereas the window_views_ variants take none. The setters of both families
// are bound to F_NoEffect, so these positions are read-only for scripts.
GFX_BUILTIN(F_WindowViewMouseGetX);
GFX_BUILTIN(F_WindowViewMouseGetY);
GFX_BUILTIN(F_WindowViewsMouseGetX);
GFX_BUILTIN(F_WindowViewsMouseGetY);
namespace {

// Calls the routine with at least N readable arguments (the count it is given stays the caller's).
// The variable-count routines get eight: those that read fixed positions without checking the
// count meet undefined values and their argument errors.
template <TRoutine Routine, int N>
void Padded(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Covers counts of 0 and -1, where there is nothing to pad. The choice has to be made at
    // compile time: an ordinary if would still compile the other branch, and an array of zero or
    // negative size is not allowed there.
    if constexpr (N <= 0) {
        Routine(result, self, other, argc, args);
    } else {
        // With enough arguments the caller's array is passed on as it is, without copying. Extra
        // arguments beyond N therefore stay visible to the routine.
        if (argc >= N) {
            Routine(result, self, other, argc, args);
            return;
        }
        // A short call gets a temporary array instead. For display_reset, padded to 2 and called
        // with one value, slot 0 takes that value and slot 1 becomes undefined. The array ends
        // with this call, so a routine must not keep a pointer into args.
        RValue local[N];
        for (int i = 0; i < N; ++i) {
            if (i < argc) {
                local[i] = args[i]; // borrowed for the call
            } else {
                // Payload and flags are cleared along with the kind, so a routine that looks at
                // the raw value before the kind finds zero and not leftover stack bytes.
                local[i].v64 = 0;
                local[i].flags = 0;
                local[i].kind = KIND_UNDEFINED;
            }
        }
        // The count stays that of the caller, not N. A routine that picks defaults or raises
        // errors by count behaves as if no padding had taken place.
        Routine(result, self, other, argc, local);
    }
}

// One builtin as the tables hold it. Rows are built by the four macros below, which keep the count
// and the padding of the wrapper in step.
struct GraphicsRow {
    const char* name;
    TRoutine routine;
    // The count given at registration, with -1 for a variable number. The slots the wrapper
    // guarantees may be more, but this field does not show it.
    int32_t argc;
    // Stays null unless the row comes from ACTS; Register tests it before attaching a kernel.
    ActionKernel action = nullptr;
};

// The usual case: the registered count is also the number of readable slots. Given -1 it registers
// a variable count and turns padding off, so it suits only routines that check the count before
// each read.
#define ROW(name, routine, argc)                                                                             \
    { name, Padded<routine, argc>, argc }
// As ROW, with a kernel that does the same work on plain numbers. Used only by the vertex
// builtins.
#define ACTS(name, routine, argc, kernel)                                                                    \
    { name, Padded<routine, argc>, argc, kernel }
// For routines that read further than their registered count. The last number must cover the
// highest position read without a check: a routine that looks at args[6] needs at least 7, as
// draw_roundrect_ext has with a count of 5.
#define READS(name, routine, argc, reads)                                                                    \
    { name, Padded<routine, reads>, argc }
// Keeps the name, the place and the count of a builtin without a routine of its own. When the
// routine arrives, the row should change where it stands, since removing it and adding another
// elsewhere would renumber the rows between.
#define STANDIN(name, argc)                                                                                  \
    { name, F_NotAvailable, argc }

// Rows are registered from top to bottom, so inserting or deleting one in the middle moves every
// builtin after it. Alternative spellings are full rows and take an index each: draw_set_color and
// draw_set_colour are two builtins with one routine. The count matters to short calls:
// draw_rectangle with four of its five values reaches F_DrawRectangle with a count of 4 and an
// undefined fifth slot.
const GraphicsRow kGraphicsRows[] = {
    ROW("display_get_width", F_DisplayGetWidth, 0),
    ROW("display_get_height", F_DisplayGetHeight, 0),
    ROW("display_get_frequency", F_DisplayGetFrequency, 0),
    ROW("display_get_orientation", F_DisplayGetOrientation, 0),
    READS("display_reset", F_DisplayReset, 1, 2),
    ROW("display_mouse_get_x", F_DisplayMouseGetX, 0),
    ROW("display_mouse_get_y", F_DisplayMouseGetY, 0),
    ROW("display_mouse_set", F_DisplayMouseSet, 2),
    ROW("draw_enable_drawevent", F_DrawEnableDrawEvent, 1),
    ROW("display_set_windows_alternate_sync", F_ResultZero, 1),
    ROW("display_set_ui_visibility", F_ResultZero, 1),
    ROW("display_set_timing_method", F_DisplaySetTimingMethod, 1),
    ROW("display_get_timing_method", F_DisplayGetTimingMethod, 0),
    ROW("display_set_sleep_margin", F_DisplaySetSleepMargin, 1),
    ROW("display_get_sleep_margin", F_DisplayGetSleepMargin, 0),
    ROW("window_set_visible", F_NoEffect, 1),
    ROW("window_get_visible", F_WindowGetVisible, 0),
    ROW("window_set_fullscreen", F_WindowSetFullscreen, 1),
    ROW("window_get_fullscreen", F_WindowGetFullscreen, 0),
    ROW("window_set_showicons", F_NoEffect, 1),
    ROW("window_get_showicons", F_ResultZero, 0),
    ROW("window_set_stayontop", F_NoEffect, 1),
    ROW("window_get_stayontop", F_ResultZero, 0),
    ROW("window_set_sizeable", F_NoEffect, 1),
    ROW("window_get_sizeable", F_ResultZero, 0),
    ROW("window_set_showborder", F_WindowSetShowBorder, 1),
    ROW("window_get_showborder", F_WindowGetShowBorder, 0),
    ROW("window_set_caption", F_WindowSetCaption, 1),
    ROW("window_get_caption", F_WindowGetCaption, 0),
    ROW("window_set_cursor", F_WindowSetCursor, 1),
    ROW("window_get_cursor", F_WindowGetCursor, 0),
    ROW("window_set_color", F_WindowSetColour, 1),
    ROW("window_set_colour", F_WindowSetColour, 1),
    ROW("window_get_color", F_WindowGetColour, 0),
    ROW("window_get_colour", F_WindowGetColour, 0),
    ROW("window_enable_borderless_fullscreen", F_WindowEnableBorderlessFullscreen, 1),
    ROW("window_get_borderless_fullscreen", F_WindowGetBorderlessFullscreen, 0),
    ROW("window_set_min_width", F_WindowSetMinWidth, 1),
    ROW("window_set_max_width", F_WindowSetMaxWidth, 1),
    ROW("window_set_min_height", F_WindowSetMinHeight, 1),
    ROW("window_set_max_height", F_WindowSetMaxHeight, 1),
    ROW("window_set_position", F_WindowSetPosition, 2),
    ROW("window_set_size", F_WindowSetSize, 2),
    ROW("window_set_rectangle", F_WindowSetRectangle, 4),
    ROW("window_center", F_WindowCenter, 0),
    ROW("window_default", F_NoEffect, 0),
    ROW("window_get_x", F_WindowGetX, 0),
    ROW("window_get_y", F_WindowGetY, 0),
    ROW("window_get_width", F_WindowGetWidth, 0),
    ROW("window_get_height", F_WindowGetHeight, 0),
    ROW("window_get_visible_rects", F_WindowGetVisibleRects, 4),
    ROW("window_mouse_get_x", F_WindowMouseGetX, 0),
    ROW("window_mouse_get_y", F_WindowMouseGetY, 0),
    ROW("window_mouse_set", F_WindowMouseSet, 2),
    ROW("window_mouse_set_locked", F_WindowMouseSetLocked, 1),
    ROW("window_mouse_get_locked", F_WindowMouseGetLocked, 0),
    ROW("window_mouse_get_delta_x", F_WindowMouseGetDeltaX, 0),
    ROW("window_mouse_get_delta_y", F_WindowMouseGetDeltaY, 0),
    ROW("window_view_mouse_get_x", F_WindowViewMouseGetX, 1),
    ROW("window_view_mouse_get_y", F_WindowViewMouseGetY, 1),
    ROW("window_view_mouse_set", F_NoEffect, 3),
    ROW("window_views_mouse_get_x", F_WindowViewsMouseGetX, 0),
    ROW("window_views_mouse_get_y", F_WindowViewsMouseGetY, 0),
    ROW("window_views_mouse_set", F_NoEffect, 2),
    ROW("screen_save", F_ScreenSave, 1),
    ROW("screen_save_part", F_ScreenSavePart, 5),
    ROW("draw_getpixel", F_DrawGetPixel, 2),
    ROW("draw_getpixel_ext", F_DrawGetPixelExt, 2),
    ROW("draw_set_color", F_DrawSetColour, 1),
    ROW("draw_set_colour", F_DrawSetColour, 1),
    ROW("draw_set_alpha", F_DrawSetAlpha, 1),
    ROW("draw_get_color", F_DrawGetColour, 0),
    ROW("draw_get_colour", F_DrawGetColour, 0),
    ROW("draw_get_alpha", F_DrawGetAlpha, 0),
    ROW("make_color_rgb", F_MakeColourRGB, 3),
    ROW("make_colour_rgb", F_MakeColourRGB, 3),
    ROW("make_color_hsv", F_MakeColourHSV, 3),
    ROW("make_colour_hsv", F_MakeColourHSV, 3),
    ROW("color_get_red", F_ColourGetRed, 1),
    ROW("colour_get_red", F_ColourGetRed, 1),
    ROW("color_get_green", F_ColourGetGreen, 1),
    ROW("colour_get_green", F_ColourGetGreen, 1),
    ROW("color_get_blue", F_ColourGetBlue, 1),
    ROW("colour_get_blue", F_ColourGetBlue, 1),
    ROW("color_get_hue", F_ColourGetHue, 1),
    ROW("colour_get_hue", F_ColourGetHue, 1),
    ROW("color_get_saturation", F_ColourGetSaturation, 1),
    ROW("colour_get_saturation", F_ColourGetSaturation, 1),
    ROW("color_get_value", F_ColourGetValue, 1),
    ROW("colour_get_value", F_ColourGetValue, 1),
    ROW("merge_color", F_MergeColour, 3),
    ROW("merge_colour", F_MergeColour, 3),
    ROW("draw_clear", F_DrawClear, 1),
    ROW("draw_clear_alpha", F_DrawClearAlpha, 2),
    ROW("draw_point", F_DrawPoint, 2),
    ROW("draw_line", F_DrawLine, 4),
    ROW("draw_line_width", F_DrawLineWidth, 5),
    ROW("draw_rectangle", F_DrawRectangle, 5),
    ROW("draw_roundrect", F_DrawRoundRect, 5),
    READS("draw_roundrect_ext", F_DrawRoundRectExt, 5, 7),
    ROW("draw_triangle", F_DrawTriangle, 7),
    ROW("draw_circle", F_DrawCircle, 4),
    ROW("draw_ellipse", F_DrawEllipse, 5),
    ROW("draw_arrow", F_DrawArrow, 5),
    ROW("draw_button", F_DrawButton, 5),
    ROW("draw_healthbar", F_DrawHealthbar, 11),
    ROW("draw_path", F_DrawPath, 4),
    ROW("draw_point_color", F_DrawPointColour, 3),
    ROW("draw_point_colour", F_DrawPointColour, 3),
    ROW("draw_line_color", F_DrawLineColour, 6),
    ROW("draw_line_colour", F_DrawLineColour, 6),
    ROW("draw_line_width_color", F_DrawLineWidthColour, 7),
    ROW("draw_line_width_colour", F_DrawLineWidthColour, 7),
    ROW("draw_rectangle_color", F_DrawRectangleColour, 9),
    ROW("draw_rectangle_colour", F_DrawRectangleColour, 9),
    ROW("draw_roundrect_color", F_DrawRoundRectColour, 7),
    ROW("draw_roundrect_colour", F_DrawRoundRectColour, 7),
    READS("draw_roundrect_color_ext", F_DrawRoundRectColourExt, 7, 9),
    READS("draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 7, 9),
    ROW("draw_triangle_color", F_DrawTriangleColour, 10),
    ROW("draw_triangle_colour", F_DrawTriangleColour, 10),
    ROW("draw_circle_color", F_DrawCircleColour, 6),
    ROW("draw_circle_colour", F_DrawCircleColour, 6),
    ROW("draw_ellipse_color", F_DrawEllipseColour, 7),
    ROW("draw_ellipse_colour", F_DrawEllipseColour, 7),
    ROW("draw_get_circle_precision", F_DrawGetCirclePrecision, 0),
    ROW("draw_set_circle_precision", F_DrawSetCirclePrecision, 1),
    ROW("draw_primitive_begin", F_DrawPrimitiveBegin, 1),
    ROW("draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2),
    ROW("draw_primitive_end", F_DrawPrimitiveEnd, 0),
    ACTS("draw_vertex", F_DrawVertex, 2, K_DrawVertex),
    ACTS("draw_vertex_color", F_DrawVertexColour, 4, K_DrawVertexColour),
    ACTS("draw_vertex_colour", F_DrawVertexColour, 4, K_DrawVertexColour),
    ACTS("draw_vertex_texture", F_DrawVertexTexture, 4, K_DrawVertexTexture),
    ACTS("draw_vertex_texture_color", F_DrawVertexTextureColour, 6, K_DrawVertexTextureColour),
    ACTS("draw_vertex_texture_colour", F_DrawVertexTextureColour, 6, K_DrawVertexTextureColour),
    STANDIN("sprite_get_uvs", 2),       // sprites
    STANDIN("font_get_uvs", 2),         // text and fonts
    STANDIN("font_get_info", 1),        // text and fonts
    STANDIN("font_cache_glyph", 2),     // text and fonts
    STANDIN("sprite_get_texture", 2),   // sprites
    STANDIN("sprite_get_info", 1),      // sprites
    STANDIN("font_get_texture", 1),     // text and fonts
    STANDIN("font_enable_sdf", 2),      // text and fonts
    STANDIN("font_get_sdf_enabled", 1), // text and fonts
    STANDIN("font_sdf_spread", 2),      // text and fonts
    STANDIN("font_get_sdf_spread", 1),  // text and fonts
    STANDIN("font_enable_effects", 2),  // text and fonts
    ROW("texture_get_width", F_TextureGetWidth, 1),
    ROW("texture_get_height", F_TextureGetHeight, 1),
    ROW("texture_preload", F_TexturePreload, 1),
    ROW("texture_set_priority", F_TexturePreload, 2),
    ROW("texture_global_scale", F_TextureGlobalScale, 1),
    ROW("texture_get_uvs", F_TextureGetUVs, 1),
    STANDIN("draw_get_font", 0), // text and fonts
    STANDIN("draw_set_font", 1), // text and fonts
    ROW("draw_get_halign", F_DrawGetHAlign, 0),
    ROW("draw_set_halign", F_DrawSetHAlign, 1),
    ROW("draw_get_valign", F_DrawGetVAlign, 0),
    ROW("draw_set_valign", F_DrawSetVAlign, 1),
    STANDIN("string_width", 1),                      // text and fonts
    STANDIN("string_height", 1),                     // text and fonts
    STANDIN("string_width_ext", 3),                  // text and fonts
    STANDIN("string_height_ext", 3),                 // text and fonts
    STANDIN("draw_text", 3),                         // text and fonts
    STANDIN("draw_text_ext", 5),                     // text and fonts
    STANDIN("draw_text_transformed", 6),             // text and fonts
    STANDIN("draw_text_ext_transformed", 8),         // text and fonts
    STANDIN("draw_text_color", 8),                   // text and fonts
    STANDIN("draw_text_colour", 8),                  // text and fonts
    STANDIN("draw_text_transformed_color", 11),      // text and fonts
    STANDIN("draw_text_transformed_colour", 11),     // text and fonts
    STANDIN("draw_text_ext_color", 10),              // text and fonts
    STANDIN("draw_text_ext_colour", 10),             // text and fonts
    STANDIN("draw_text_ext_transformed_color", 13),  // text and fonts
    STANDIN("draw_text_ext_transformed_colour", 13), // text and fonts
    STANDIN("draw_self", 0),                         // sprites
    STANDIN("draw_sprite", 4),                       // sprites
    STANDIN("draw_sprite_ext", 9),                   // sprites
    STANDIN("draw_sprite_pos", 11),                  // sprites
    STANDIN("draw_sprite_stretched", 6),             // sprites
    STANDIN("draw_sprite_stretched_ext", 8),         // sprites
    STANDIN("draw_sprite_part", 8),                  // sprites
    STANDIN("draw_sprite_part_ext", 12),             // sprites
    STANDIN("draw_sprite_general", 16),              // sprites
    STANDIN("draw_sprite_tiled", 4),                 // sprites
    STANDIN("draw_sprite_tiled_ext", 8),             // sprites
    ROW("shader_enable_corner_id", F_ShaderEnableCornerId, 1),
    READS("surface_create", F_SurfaceCreate, -1, 2),
    ROW("surface_create_ext", F_SurfaceCreateExt, 3),
    ROW("surface_format_is_supported", F_SurfaceFormatIsSupported, 1),
    ROW("surface_get_format", F_SurfaceGetFormat, 1),
    ROW("surface_resize", F_SurfaceResize, 3),
    ROW("surface_free", F_SurfaceFree, 1),
    ROW("surface_exists", F_SurfaceExists, 1),
    ROW("surface_get_width", F_SurfaceGetWidth, 1),
    ROW("surface_get_height", F_SurfaceGetHeight, 1),
    ROW("surface_get_texture", F_SurfaceGetTexture, 1),
    ROW("surface_get_target", F_SurfaceGetTarget, 0),
    ROW("surface_set_target", F_SurfaceSetTarget, 1),
    ROW("surface_get_target_ext", F_SurfaceGetTargetExt, 1),
    ROW("surface_set_target_ext", F_SurfaceSetTargetExt, 2),
    ROW("surface_reset_target", F_SurfaceResetTarget, 0),
    ROW("surface_depth_disable", F_SurfaceDepthDisable, 1),
    ROW("surface_get_depth_disable", F_SurfaceGetDepthDisable, 0),
    ROW("draw_surface", F_DrawSurface, 3),
    ROW("draw_surface_ext", F_DrawSurfaceExt, 8),
    ROW("draw_surface_stretched", F_DrawSurfaceStretched, 5),
    ROW("draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7),
    ROW("draw_surface_part", F_DrawSurfacePart, 7),
    ROW("draw_surface_part_ext", F_DrawSurfacePartExt, 11),
    ROW("draw_surface_general", F_DrawSurfaceGeneral, 15),
    ROW("draw_surface_tiled", F_DrawSurfaceTiled, 3),
    ROW("draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7),
    ROW("surface_save", F_SurfaceSave, 2),
    ROW("surface_save_part", F_SurfaceSavePart, 6),
    ROW("surface_getpixel", F_SurfaceGetPixel, 3),
    ROW("surface_getpixel_ext", F_SurfaceGetPixelExt, 3),
    ROW("surface_copy", F_SurfaceCopy, 4),
    ROW("surface_copy_part", F_SurfaceCopyPart, 8),
    STANDIN("skeleton_animation_set", 1),              // skeletons
    STANDIN("skeleton_animation_get", 0),              // skeletons
    STANDIN("skeleton_animation_mix", 3),              // skeletons
    STANDIN("skeleton_animation_set_ext", 2),          // skeletons
    STANDIN("skeleton_animation_get_ext", 1),          // skeletons
    STANDIN("skeleton_animation_get_duration", 1),     // skeletons
    STANDIN("skeleton_animation_get_frames", 1),       // skeletons
    STANDIN("skeleton_animation_clear", 1),            // skeletons
    STANDIN("skeleton_skin_set", 2),                   // skeletons
    STANDIN("skeleton_skin_get", 2),                   // skeletons
    STANDIN("skeleton_skin_create", 2),                // skeletons
    STANDIN("skeleton_attachment_set", 2),             // skeletons
    STANDIN("skeleton_attachment_get", 2),             // skeletons
    STANDIN("skeleton_attachment_create", 8),          // skeletons
    STANDIN("skeleton_attachment_create_colour", 10),  // skeletons
    STANDIN("skeleton_attachment_create_color", 10),   // skeletons
    STANDIN("skeleton_attachment_replace", 8),         // skeletons
    STANDIN("skeleton_attachment_replace_colour", 10), // skeletons
    STANDIN("skeleton_attachment_replace_color", 10),  // skeletons
    STANDIN("skeleton_attachment_destroy", 1),         // skeletons
    STANDIN("skeleton_attachment_exists", 1),          // skeletons
    STANDIN("skeleton_collision_draw_set", 1),         // skeletons
    STANDIN("skeleton_bone_data_get", 2),              // skeletons
    STANDIN("skeleton_bone_data_set", 2),              // skeletons
    STANDIN("skeleton_bone_state_get", 2),             // skeletons
    STANDIN("skeleton_bone_state_set", 2),             // skeletons
    STANDIN("draw_skeleton", 11),                      // skeletons
    STANDIN("draw_skeleton_time", 11),                 // skeletons
    STANDIN("draw_skeleton_instance", 4),              // skeletons
    STANDIN("draw_skeleton_collision", 9),             // skeletons
    ROW("draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendModes, 1),
    ROW("draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendModes, 0),
    STANDIN("skeleton_animation_list", 2),             // skeletons
    STANDIN("skeleton_skin_list", 2),                  // skeletons
    STANDIN("skeleton_bone_list", 2),                  // skeletons
    STANDIN("skeleton_slot_list", 2),                  // skeletons
    STANDIN("skeleton_slot_data", 2),                  // skeletons
    STANDIN("skeleton_slot_data_instance", 1),         // skeletons
    STANDIN("skeleton_slot_colour_set", 3),            // skeletons
    STANDIN("skeleton_slot_color_set", 3),             // skeletons
    STANDIN("skeleton_slot_colour_get", 1),            // skeletons
    STANDIN("skeleton_slot_color_get", 1),             // skeletons
    STANDIN("skeleton_slot_alpha_get", 1),             // skeletons
    STANDIN("skeleton_animation_get_frame", 1),        // skeletons
    STANDIN("skeleton_animation_set_frame", 2),        // skeletons
    STANDIN("skeleton_animation_is_looping", 1),       // skeletons
    STANDIN("skeleton_animation_is_finished", 1),      // skeletons
    STANDIN("skeleton_animation_get_position", 1),     // skeletons
    STANDIN("skeleton_animation_set_position", 2),     // skeletons
    STANDIN("skeleton_animation_get_event_frames", 2), // skeletons
    STANDIN("skeleton_get_minmax", 0),                 // skeletons
    STANDIN("skeleton_get_num_bounds", 0),             // skeletons
    STANDIN("skeleton_get_bounds", 1),                 // skeletons
    STANDIN("skeleton_find_slot", 3),                  // skeletons
    ROW("draw_enable_swf_aa", F_DrawEnableSwfAA, 1),
    ROW("draw_set_swf_aa_level", F_DrawSetSwfAALevel, 1),
    ROW("draw_get_swf_aa_level", F_DrawGetSwfAALevel, 0),
    READS("ref_create", F_RefCreate, -1, 8),
    READS("dbg_view", F_DbgView, -1, 8),
    READS("dbg_section", F_DbgSection, -1, 8),
    READS("dbg_slider", F_DbgSlider, -1, 8),
    READS("dbg_drop_down", F_DbgDropDown, -1, 8),
    READS("dbg_watch", F_DbgWatch, -1, 8),
    ROW("dbg_same_line", F_DbgSameLine, 0),
    READS("dbg_button", F_DbgButton, -1, 8),
    READS("dbg_text_input", F_DbgTextInput, -1, 8),
    READS("dbg_checkbox", F_DbgCheckbox, -1, 8),
    READS("dbg_colour", F_DbgColour, -1, 8),
    READS("dbg_color", F_DbgColour, -1, 8),
    ROW("dbg_text", F_DbgText, 1),
    READS("dbg_sprite", F_DbgSprite, -1, 8),
    ROW("dbg_view_delete", F_DbgViewDelete, 1),
    ROW("dbg_view_exists", F_DbgViewExists, 1),
    ROW("dbg_section_delete", F_DbgSectionDelete, 1),
    ROW("dbg_section_exists", F_DbgSectionExists, 1),
    READS("dbg_slider_int", F_DbgSliderInt, -1, 8),
    READS("dbg_add_font_glyphs", F_DbgAddFontGlyphs, -1, 8),
    ROW("is_mouse_over_debug_overlay", F_IsMouseOverDebugOverlay, -1),
    ROW("is_keyboard_used_debug_overlay", F_IsKeyboardUsedDebugOverlay, -1),
};
const GraphicsRow k3DRows[] = {
    ROW("matrix_get", F_MatrixGet, 1),
    ROW("matrix_set", F_MatrixSet, 2),
    ROW("matrix_build_identity", F_MatrixBuildIdentity, 0),
    ROW("matrix_build", F_MatrixBuild, 9),
    ROW("matrix_build_lookat", F_MatrixBuildLookAt, 9),
    ROW("matrix_build_projection_ortho", F_MatrixBuildProjectionOrtho, 4),
    ROW("matrix_build_projection_perspective", F_MatrixBuildProjectionPerspective, 4),
    ROW("matrix_build_projection_perspective_fov", F_MatrixBuildProjectionPerspectiveFov, 4),
    ROW("matrix_multiply", F_MatrixMultiply, 2),
    ROW("matrix_transform_vertex", F_MatrixTransformVertex, 4),
    ROW("draw_texture_flush", F_DrawTextureFlush, 0),
    ROW("draw_flush", F_DrawFlush, 0),
    ROW("matrix_stack_push", F_MatrixStackPush, 0),
    ROW("matrix_stack_pop", F_MatrixStackPop, 0),
    ROW("matrix_stack_set", F_MatrixStackSet, 1),
    ROW("matrix_stack_clear", F_MatrixStackClear, 0),
    ROW("matrix_stack_top", F_MatrixStackTop, 0),
    ROW("matrix_stack_is_empty", F_MatrixStackIsEmpty, 0),
    ROW("gpu_set_blendenable", F_GpuSetBlendEnable, 1),
    ROW("gpu_set_depth", F_GpuSetDepth, 1),
    ROW("gpu_set_ztestenable", F_GpuSetZTestEnable, 1),
    ROW("gpu_set_zfunc", F_GpuSetZFunc, 1),
    ROW("gpu_set_zwriteenable", F_GpuSetZWriteEnable, 1),
    READS("gpu_set_fog", F_GpuSetFog, -1, 8),
    ROW("gpu_set_cullmode", F_GpuSetCullMode, 1),
    ROW("gpu_set_blendmode", F_GpuSetBlendMode, 1),
    READS("gpu_set_blendmode_ext", F_GpuSetBlendModeExt, -1, 8),
    READS("gpu_set_blendmode_ext_sepalpha", F_GpuSetBlendModeExtSepAlpha, -1, 8),
    ROW("gpu_set_blendequation", F_GpuSetBlendEquation, 1),
    ROW("gpu_set_blendequation_sepalpha", F_GpuSetBlendEquationSepAlpha, 1),
    READS("gpu_set_colorwriteenable", F_GpuSetColourWriteEnable, -1, 8),
    READS("gpu_set_colourwriteenable", F_GpuSetColourWriteEnable, -1, 8),
    ROW("gpu_set_alphatestenable", F_GpuSetAlphaTestEnable, 1),
    ROW("gpu_set_alphatestref", F_GpuSetAlphaTestRef, 1),
    ROW("gpu_set_texfilter", F_GpuSetTexFilter, 1),
    ROW("gpu_set_texfilter_ext", F_GpuSetTexFilterExt, 2),
    ROW("gpu_set_texrepeat", F_GpuSetTexRepeat, 1),
    ROW("gpu_set_texrepeat_ext", F_GpuSetTexRepeatExt, 2),
    ROW("gpu_set_tex_filter", F_GpuSetTexFilter, 1),
    ROW("gpu_set_tex_filter_ext", F_GpuSetTexFilterExt, 2),
    ROW("gpu_set_tex_repeat", F_GpuSetTexRepeat, 1),
    ROW("gpu_set_tex_repeat_ext", F_GpuSetTexRepeatExt, 2),
    ROW("gpu_set_tex_mip_filter", F_GpuSetTexMipFilter, 1),
    ROW("gpu_set_tex_mip_filter_ext", F_GpuSetTexMipFilterExt, 2),
    ROW("gpu_set_tex_mip_bias", F_GpuSetTexMipBias, 1),
    ROW("gpu_set_tex_mip_bias_ext", F_GpuSetTexMipBiasExt, 2),
    ROW("gpu_set_tex_min_mip", F_GpuSetTexMinMip, 1),
    ROW("gpu_set_tex_min_mip_ext", F_GpuSetTexMinMipExt, 2),
    ROW("gpu_set_tex_max_mip", F_GpuSetTexMaxMip, 1),
    ROW("gpu_set_tex_max_mip_ext", F_GpuSetTexMaxMipExt, 2),
    ROW("gpu_set_tex_max_aniso", F_GpuSetTexMaxAniso, 1),
    ROW("gpu_set_tex_max_aniso_ext", F_GpuSetTexMaxAnisoExt, 2),
    ROW("gpu_set_tex_mip_enable", F_GpuSetTexMipEnable, 1),
    ROW("gpu_set_tex_mip_enable_ext", F_GpuSetTexMipEnableExt, 2),
    ROW("gpu_get_blendenable", F_GpuGetBlendEnable, 0),
    ROW("gpu_get_depth", F_GpuGetDepth, 0),
    ROW("gpu_get_ztestenable", F_GpuGetZTestEnable, 0),
    ROW("gpu_get_zfunc", F_GpuGetZFunc, 0),
    ROW("gpu_get_zwriteenable", F_GpuGetZWriteEnable, 0),
    ROW("gpu_get_fog", F_GpuGetFog, 0),
    ROW("gpu_get_cullmode", F_GpuGetCullMode, 0),
    ROW("gpu_get_blendmode", F_GpuGetBlendMode, 0),
    ROW("gpu_get_blendmode_ext", F_GpuGetBlendModeExt, 0),
    ROW("gpu_get_blendmode_ext_sepalpha", F_GpuGetBlendModeExtSepAlpha, 0),
    ROW("gpu_get_blendmode_src", F_GpuGetBlendModeSrc, 0),
    ROW("gpu_get_blendmode_dest", F_GpuGetBlendModeDest, 0),
    ROW("gpu_get_blendmode_srcalpha", F_GpuGetBlendModeSrcAlpha, 0),
    ROW("gpu_get_blendmode_destalpha", F_GpuGetBlendModeDestAlpha, 0),
    ROW("gpu_get_blendequation", F_GpuGetBlendEquation, 0),
    ROW("gpu_get_blendequation_sepalpha", F_GpuGetBlendEquationSepAlpha, 0),
    ROW("gpu_get_colorwriteenable", F_GpuGetColourWriteEnable, 0),
    ROW("gpu_get_colourwriteenable", F_GpuGetColourWriteEnable, 0),
    ROW("gpu_get_alphatestenable", F_GpuGetAlphaTestEnable, 0),
    ROW("gpu_get_alphatestref", F_GpuGetAlphaTestRef, 0),
    ROW("gpu_get_texfilter", F_GpuGetTexFilter, 0),
    ROW("gpu_get_texfilter_ext", F_GpuGetTexFilterExt, 1),
    ROW("gpu_get_texrepeat", F_GpuGetTexRepeat, 0),
    ROW("gpu_get_texrepeat_ext", F_GpuGetTexRepeatExt, 1),
    ROW("gpu_get_tex_filter", F_GpuGetTexFilter, 0),
    ROW("gpu_get_tex_filter_ext", F_GpuGetTexFilterExt, 1),
    ROW("gpu_get_tex_repeat", F_GpuGetTexRepeat, 0),
    ROW("gpu_get_tex_repeat_ext", F_GpuGetTexRepeatExt, 1),
    ROW("gpu_get_tex_mip_filter", F_GpuGetTexMipFilter, 0),
    ROW("gpu_get_tex_mip_filter_ext", F_GpuGetTexMipFilterExt, 1),
    ROW("gpu_get_tex_mip_bias", F_GpuGetTexMipBias, 0),
    ROW("gpu_get_tex_mip_bias_ext", F_GpuGetTexMipBiasExt, 1),
    ROW("gpu_get_tex_min_mip", F_GpuGetTexMinMip, 0),
    ROW("gpu_get_tex_min_mip_ext", F_GpuGetTexMinMipExt, 1),
    ROW("gpu_get_tex_max_mip", F_GpuGetTexMaxMip, 0),
    ROW("gpu_get_tex_max_mip_ext", F_GpuGetTexMaxMipExt, 1),
    ROW("gpu_get_tex_max_aniso", F_GpuGetTexMaxAniso, 1),
    ROW("gpu_get_tex_max_aniso_ext", F_GpuGetTexMaxAnisoExt, 2),
    ROW("gpu_get_tex_mip_enable", F_GpuGetTexMipEnable, 0),
    ROW("gpu_get_tex_mip_enable_ext", F_GpuGetTexMipEnableExt, 1),
    ROW("gpu_push_state", F_GpuPushState, 0),
    ROW("gpu_pop_state", F_GpuPopState, 0),
    ROW("gpu_get_state", F_GpuGetState, 0),
    ROW("gpu_set_state", F_GpuSetState, 1),
    ROW("draw_light_define_ambient", F_DrawLightDefineAmbient, 1),
    ROW("draw_light_define_direction", F_DrawLightDefineDirection, 5),
    ROW("draw_light_define_point", F_DrawLightDefinePoint, 6),
    ROW("draw_light_enable", F_DrawLightEnable, 2),
    ROW("draw_set_lighting", F_DrawSetLighting, 1),
    ROW("draw_light_get_ambient", F_DrawLightGetAmbient, 0),
    ROW("draw_light_get", F_DrawLightGet, 1),
    ROW("draw_get_lighting", F_DrawGetLighting, 0),
};
// Mostly fixed counts. The two exceptions, shader_set_uniform_f and shader_set_uniform_i, are
// registered with -1 and get no padding, so a uniform call with three values arrives with exactly
// the arguments the script wrote.
const GraphicsRow kShaderRows[] = {
    ROW("shader_set", F_ShaderSet, 1),
    ROW("shader_get_name", F_ShaderGetName, 1),
    ROW("shader_reset", F_ShaderReset, 1),
    ROW("shader_current", F_ShaderCurrent, 0),
    ROW("shader_get_uniform", F_ShaderGetUniform, 2),
    ROW("shader_get_sampler_index", F_ShaderGetSamplerIndex, 2),
    ROW("shader_set_uniform_f", F_ShaderSetUniformF, -1),
    ROW("shader_set_uniform_i", F_ShaderSetUniformI, -1),
    ROW("shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2),
    ROW("shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2),
    ROW("shader_set_uniform_f_buffer", F_ShaderSetUniformFBuffer, 4),
    ROW("shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1),
    ROW("shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2),
    ROW("shader_is_compiled", F_ShaderIsCompiled, 1),
    ROW("shaders_are_supported", F_ShadersAreSupported, 0),
    ROW("texture_set_stage", F_TextureSetStage, 2),
    ROW("texture_get_texel_width", F_TextureGetTexelWidth, 1),
    ROW("texture_get_texel_height", F_TextureGetTexelHeight, 1),
};

#undef ROW
#undef ACTS
#undef READS
#undef STANDIN

// Takes the table by reference so that its length is deduced. Rows can be added without keeping a
// count or an end marker, but a plain pointer to rows would not match.
template <size_t N> void Register(const GraphicsRow (&rows)[N]) {
    for (const GraphicsRow& row : rows) {
        // Adds in table order, which is what ties a row's position to its index.
        AddBuiltinFunction(row.name, row.routine, row.argc, true);
        // The kernel is attached to the wrapper's pointer, not to the routine inside it, and only
        // after the builtin has been added. For draw_vertex_color and draw_vertex_colour the
        // pointer is the same, so the second row repeats the first one's setting with the same
        // kernel. Two rows sharing a wrapper must not name different kernels, because both would
        // be recorded against one pointer.
        if (row.action) SetBuiltinActionKernel(row.routine, row.action);
    }
}

} // namespace

// Adds the drawing table. As indices follow the order of registration, the order in which the
// three registration functions are called matters as much as the order of rows within a table.
void RegisterDrawingFunctions() {
    // Set before any row is added. The three functions all store the same routine, so the value
    // does not depend on which of them runs first.
    g_PlaceholderBuiltin = F_NotAvailable;
    Register(kGraphicsRows);
}

// The only one of the three that touches state beyond the registration: calling it again would
// also reset the matrix stack.
void Register3DFunctions() {
    g_PlaceholderBuiltin = F_NotAvailable;
    Register(k3DRows);
    // Puts the matrix stack in its starting state before a script can reach the matrix_stack_
    // builtins added just above.
    MatrixStack_Reset();
}

// Adds the shader table, which also carries the texture stage and texel size builtins. It has no
// state to prepare and attaches no kernels, as none of its rows comes from ACTS.
void RegisterShaderFunctions() {
    g_PlaceholderBuiltin = F_NotAvailable;
    Register(kShaderRows);
}
