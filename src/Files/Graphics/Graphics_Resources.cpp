#include "Files/Graphics/Graphics_Resources.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Runner/Runner_Form.h"

void GraphicsResources_Install() {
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
    Shader_ResetCurrent();
    Shader_FreeAll();
    NativeShaders_FreeAll();
    GR_Texture_FreeAll();
    TextureGroup_FreeAll();
    EmbeddedImage_Free();
}
