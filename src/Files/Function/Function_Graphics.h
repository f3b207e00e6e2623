// The drawing and GPU builtins: the draw state and primitives, colours, the display and the window,
// screen capture, matrices and the matrix stack, GPU render and sampler states, lights, debug views,
// shaders, surfaces and textures. Three families register them from the tables in Function_Graphics.cpp,
// whose order fixes their indices: the drawing rows, the matrix, GPU-state and light rows, and the
// shader rows.
#pragma once
#include "Files/Code/Code_Function.h"

// The builtin signature, for the routine definitions of this family.
#define GFX_BUILTIN(name)                                                                                    \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self,                             \
              [[maybe_unused]] CInstance* other, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

void RegisterDrawingFunctions();
void Register3DFunctions();
void RegisterShaderFunctions();
// Fills the surface, shader and texture services and the PNG writer from their tables (start-up).
void DrawServices_Install();

// The matrix stack back to its start: depth 0, the base the identity.
void MatrixStack_Reset();
// The debug views, sections, controls and references made by scripts, all dropped (game end, tests).
void DebugViews_Clear();
// The number of debug references made by ref_create and the dbg_ builtins.
int32_t DebugViews_RefCount();

// A read-back pixel as a script value: result set to 0 first; no pixel gives 0, a converted pixel 1,
// a format without a conversion -1. Formats 6, 11, 12 and 13 give numbers, 9, 10, 14 and 15 arrays
// of four numbers.
int32_t Pixel_ToValue(RValue* result, const uint8_t* pixel, int32_t format);
// A read-back pixel without its alpha: a number keeps its low 24 bits, an array its first three.
void Pixel_DropAlpha(RValue* result);
// The texture id a texture argument names: a number up to the texture table's capacity (or 0, -1)
// is the id itself (-1 for negatives), a larger value the address of a texture-page entry whose
// texture is taken (-1 when it names none). isEntry (may be null) tells which it was.
int32_t Texture_ArgId(RValue* args, int i, bool* isEntry);
// The texture coordinates of a page entry (texture_get_uvs): left, top, right, bottom, the trimmed
// picture's offsets and its share of the untrimmed image; [0, 0, 1, 1, 0, 0, 1, 1] without an
// entry or when the entry's texture is unknown.
struct DrawPageEntry;
void Texture_UVs(RValue* result, const DrawPageEntry* entry);
// Writes rows of 8-bit RGBA pixels as a PNG file under a script file name (installed by the image
// writer; null: nothing is written).
extern bool (*g_WritePngFile)(const char* fileName, const uint8_t* rgba, int32_t width, int32_t height);
// What tests read of the debug pages: views, controls over all sections, a reference's label.
int32_t DebugViews_Count();
int32_t DebugViews_ControlCount();
const char* DebugViews_RefLabel(int32_t ref);
