// The drawing builtins reach the surface, shader and texture tables and the PNG writer through small
// service tables; the runner's start-up fills them from those tables here.
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_ShaderServices.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_SurfaceServices.h"
#include "Files/Graphics/Graphics_Texture.h"

namespace {
// The code connects the drawing builtins to the tables that do the work, by filling three global
// service structs and the PNG writer hook. DrawServices_Install has to run before the builtins are
// of use, since they test each pointer and fall back when it is unset. Where the signatures agree
// a table function is stored directly; elsewhere a small lambda checks the id, reorders arguments
// or splits a packed colour word. In such a word the top byte is alpha, which AlphaOf scales to 0
// to 1, and the low 24 bits are the colour.
float AlphaOf(uint32_t colour) {
    return static_cast<float>(colour >> 24) / 255.0f;
}

void InstallSurfaces() {
    DrawSurfaceServices& s = g_DrawSurfaceServices;
    s.create = [](int32_t w, int32_t h, int32_t format) { return GR_Surface_Create(w, h, -1, format); };
    s.exists = GR_Surface_Exists;
    s.isTarget = GR_Surface_IsTarget;
    s.free = [](int32_t id) { GR_Surface_Free(id, false); };
    s.resize = GR_Surface_Resize;
    s.width = GR_Surface_GetWidth;
    s.height = GR_Surface_GetHeight;
    // The existence test comes first, so an unknown id reads as format 0 and never reaches the
    // table lookup. The two texture lookups below follow the same pattern with -1 and null.
    s.format = [](int32_t id) { return GR_Surface_Exists(id) ? GR_Surface_GetFormat(id) : 0; };
    s.textureId = [](int32_t id) { return GR_Surface_Exists(id) ? GR_Surface_GetTexture(id) : -1; };
    s.deviceTexture = [](int32_t id) {
        return GR_Surface_Exists(id) ? GR_Texture_GetGPUTexture(GR_Surface_GetTexture(id)) : nullptr;
    };
    s.setTarget = GR_Surface_SetTarget;
    s.resetTarget = GR_Surface_ResetTarget;
    s.target = GR_Surface_GetTargetExt;
    s.setDepthEnabled = [](bool enabled) { g_SurfaceDepthEnabled = enabled; };
    s.depthEnabled = [] { return g_SurfaceDepthEnabled; };
    // Before room drawing first makes it, application_surface reads the none marker: a resize of it
    // is still a request for the surface's size.
    s.applicationSurface = [] { return g_ApplicationSurface; };
    // A single request is held, so a second call before it is applied replaces the first size.
    s.requestApplicationSize = [](int32_t w, int32_t h) { g_ApplicationSurfaceResize = {w, h, true}; };
    // Each corner keeps its own colour, but the alpha of c[0] serves the whole quad. A word of
    // 0x80FF0000 splits into colour 0xFF0000 and alpha 128 / 255, about 0.5. Callers should
    // therefore give all four corners the same alpha.
    s.drawPart = [](int32_t id, float left, float top, float width, float height, float x, float y,
                    float xscale, float yscale, float angle, const uint32_t c[4]) {
        GR_Surface_DrawGeneral(id, left, top, width, height, x, y, xscale, yscale, angle, c[0] & 0xFFFFFFu,
                               c[1] & 0xFFFFFFu, c[2] & 0xFFFFFFu, c[3] & 0xFFFFFFu, AlphaOf(c[0]));
    };
    s.drawTiled = [](int32_t id, float x, float y, float xscale, float yscale, uint32_t colour, float right,
                     float bottom) {
        GR_Surface_DrawTiled(id, x, y, xscale, yscale, true, true, 0, 0, right, bottom, colour & 0xFFFFFFu,
                             AlphaOf(colour));
    };
}

void InstallShaders() {
    DrawShaderServices& s = g_DrawShaderServices;
    s.count = Shader_Count;
    s.name = [](int32_t i) -> const char* { return Shader_Exists(i) ? Shader_GetName(i) : nullptr; };
    // A shader counts as compiled when it exists and carries no error text.
    s.isCompiled = [](int32_t i) {
        const CShader* shader = Shader_Exists(i) ? Shader_Get(i) : nullptr;
        return shader && !shader->errorText;
    };
    s.setCurrent = [](int32_t i) { Shader_SetCurrent(i); };
    s.resetCurrent = Shader_ResetCurrent;
    // The answer comes from the pending shader, which need not have been applied yet; -1 means
    // there is none.
    s.current = [] {
        const CShader* shader = Shader_GetPending();
        return shader ? shader->index : -1;
    };
    // Testing for a change first lets callers run this before every uniform write without applying
    // the same shader again.
    s.applyPending = [] {
        if (Shader_ChangePending()) Shader_ApplyPending();
    };
    s.uniformLocation = [](int32_t i, const char* name) {
        return Shader_Exists(i) ? Shader_GetUniformLocation(Shader_Get(i), name) : -1;
    };
    s.samplerIndex = [](int32_t i, const char* name) {
        return Shader_Exists(i) ? Shader_GetSamplerIndex(Shader_Get(i), name) : -1;
    };
    // The service takes values and then count, while the shader table takes count and then values.
    // The result is passed back because the array builtins raise an error when it is false.
    s.setFloats = [](int32_t handle, const float* v, int32_t n) {
        return Shader_SetUniformFloatArray(handle, n, v);
    };
    s.setInts = [](int32_t handle, const int32_t* v, int32_t n) {
        return Shader_SetUniformIntArray(handle, n, v);
    };
    s.setMatrices = [](int32_t handle, const float* v, int32_t n) {
        return Shader_SetUniformMatrix(handle, n, v);
    };
}

void InstallTextures() {
    DrawTextureServices& t = g_DrawTextureServices;
    t.prepare = [](int32_t id) { return GR_Texture_Prepare(id, true, false, false, true); };
    t.deviceTexture = GR_Texture_GetGPUTexture;
    // On an invalid id the outputs are left untouched, so callers set their own defaults
    // beforehand.
    t.originalSize = [](int32_t id, int32_t* w, int32_t* h) {
        const TextureEntry* e = GR_Texture_GetIfValid(id);
        if (!e) return false;
        *w = e->originalWidth;
        *h = e->originalHeight;
        return true;
    };
    // The entry is copied out by position, so this list has to stay in the member order of
    // DrawPageEntry, with the texture id last.
    t.pageEntry = [](intptr_t address, DrawPageEntry* out) {
        const TPAGEntry* e = TPAGEntry_FromValue(static_cast<int64_t>(address));
        if (!e) return false;
        *out = {e->x,
                e->y,
                e->w,
                e->h,
                e->xOffset,
                e->yOffset,
                e->cropWidth,
                e->cropHeight,
                e->originalWidth,
                e->originalHeight,
                TPAGEntry_GetTexture(e)};
        return true;
    };
    t.tableCapacity = GR_Texture_Count;
    t.flushAll = [] { GR_Texture_FlushAll(false); };
    t.setGlobalScale = [](int32_t scale) { g_TextureGlobalScale.store(scale); };
    // The result is the pixel size times the texel size: a width of 200 with a texel width of
    // 1/256 gives 0.78125.
    t.coverage = [](int32_t id, float* w, float* h) {
        const TextureEntry* e = GR_Texture_GetIfValid(id);
        if (!e) return false;
        *w = static_cast<float>(e->width) * e->texelWidth;
        *h = static_cast<float>(e->height) * e->texelHeight;
        return true;
    };
}
} // namespace

void DrawServices_Install() {
    InstallSurfaces();
    InstallShaders();
    InstallTextures();
    // The writer's integer result is narrowed to a bool, where any non-zero value is true.
    g_WritePngFile = [](const char* file, const uint8_t* rgba, int32_t w, int32_t h) {
        return write_png_file(file, rgba, w, h) != 0;
    };
}
