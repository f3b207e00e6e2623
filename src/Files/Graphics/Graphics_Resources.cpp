/*
 * Wires the graphics resource modules into the rest of the program and takes them down again.
 * Installing fills the hook tables of buffers, textures and graphics, and names the reader for
 * each data chunk, so the chunk pass can call them later. The buffer hooks share one lookup that
 * turns a surface number into its texture, size and format. Shutdown runs the other way, stopping
 * load requests before it frees what they could refer to.
 */
#include "Files/Graphics/Graphics_Resources.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include <cstring>

namespace {
GPUTexture* SurfaceTexture(int32_t surface, int32_t* width, int32_t* height, int32_t* format) {
    // The three outputs are written only on success, so callers must test the result before
    // reading them.
    const SurfaceRecord* s = GR_Surface_Get(surface);
    GPUTexture* t = s ? GR_Texture_GetGPUTexture(s->texture) : nullptr;
    if (!t) return nullptr;
    *width = s->width;
    *height = s->height;
    *format = GR_Surface_GetFormat(surface);
    return t;
}

bool SurfaceInfo(int32_t surface, int32_t* width, int32_t* height, int32_t* format) {
    return SurfaceTexture(surface, width, height, format) != nullptr;
}

bool ReadSurface(int32_t surface, uint8_t* out) {
    int32_t w, h, format;
    GPUTexture* t = SurfaceTexture(surface, &w, &h, &format);
    uint8_t* pixels = t ? ReadBackTexture(t, 0, 0, w, h) : nullptr;
    if (!pixels) return false;
    // The caller's block must hold width * height * bytes per pixel: 64 x 32 at 4 bytes is 8192.
    // The read-back block belongs to this function and is freed after the copy.
    memcpy(out, pixels, static_cast<size_t>(w) * h * SurfaceFormat_BytesPerPixel(format));
    MemFree(pixels);
    return true;
}

void WriteSurface(int32_t surface, const uint8_t* pixels) {
    int32_t w, h, format;
    if (GPUTexture* t = SurfaceTexture(surface, &w, &h, &format)) WriteTextureRect(pixels, t, 0, 0, w, h);
}
} // namespace

void GraphicsResources_Install() {
    g_BufferGraphicsHooks.surfaceInfo = SurfaceInfo;
    g_BufferGraphicsHooks.readSurface = ReadSurface;
    g_BufferGraphicsHooks.writeSurface = WriteSurface;
    ImageDecoders_Install();
    uint64_t size = 0;
    const uint8_t* table = EmbeddedImages_BuiltinTable(&size);
    EmbeddedImages_Init(table, size);
    g_TextureHooks.logUnpacked = TextureDebug_LogUnpacked;
    g_TextureHooks.logFlushed = TextureDebug_LogFlushed;
    g_TextureHooks.updateGroupState = GR_Texture_UpdateGroupState;
    g_TextureHooks.isEmbeddedImage = EmbeddedImages_Contains;
    g_GraphicsHooks.resetTextureTable = GR_Texture_ResetTable;
    g_GraphicsHooks.freeAllSurfaces = GR_Surface_FreeAllTextures;
    TextureLoadManager::CreateMutex();
    TextureLoadManager::Init();
    GameData_SetChunkReader("TGIN", TextureGroup_Load);
    GameData_SetChunkReader("TXTR", Texture_LoadChunk);
    GameData_SetChunkReader("EMBI", EmbeddedImage_Load);
    Shader_Register();
}

void GraphicsResources_AfterLoad() {
    EmbeddedImage_FindFallbackTexture();
}

void GraphicsResources_Shutdown() {
    TextureLoadManager::Reset();
    VertexBuffer_FreeAll();
    // Unsets the current shader while its table entry and native shader still exist, since this
    // submits the batch.
    Shader_ResetCurrent();
    Shader_FreeAll();
    NativeShaders_FreeAll();
    GR_Texture_FreeAll();
    TextureGroup_FreeAll();
    EmbeddedImage_Free();
}
