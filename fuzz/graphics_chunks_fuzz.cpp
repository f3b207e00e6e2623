// Fuzz target: a data file whose TPAG, TGIN, TXTR, EMBI and SHDR chunks go to the graphics readers
// (on the recording device). Every input must end cleanly: read, or refused, with no read outside
// the file.
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Recording.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "fuzz_init.h"
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RecordingDevice device(false);
    static bool once = [] {
        FuzzInitOnce();
        g_GraphicsDevice = &device;
        g_MaxTextureSize = 4096;
        device.maxTextureSize = 4096;
        Image_SetPixelLimit(1u << 22);
        ImageDecoders_Install();
        return true;
    }();
    (void)once;
    if (size < 8 || size > 0x7FFFFFFFu || memcmp(data, "FORM", 4) != 0) return 0;
    // The readers keep pointers into the image: a copy that lives until they are reset.
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(size + 128, __FILE__, __LINE__, true));
    memcpy(image, data, size);
    // The image is the game's data: pages inside it are not freed with their textures.
    g_GameData.image = image;
    g_GameData.size = size;
    g_GameData.tpag = nullptr;
    g_GameData.tpagLength = 0;
    const char* const order[] = {"TPAG", "TGIN", "TXTR", "EMBI", "SHDR"};
    for (const char* tag : order)
        for (uint64_t at = 8; at + 8 <= size;) {
            uint32_t length;
            memcpy(&length, image + at + 4, 4);
            if (length > size - at - 8) break;
            const uint8_t* payload = image + at + 8;
            if (memcmp(image + at, tag, 4) == 0) {
                if (tag == order[0]) {
                    g_GameData.tpag = payload;
                    g_GameData.tpagLength = length;
                } else if (tag == order[1]) {
                    TextureGroup_Load(payload, length, image, size);
                } else if (tag == order[2]) {
                    Texture_LoadChunk(payload, length, image, size);
                } else if (tag == order[3]) {
                    EmbeddedImage_Load(payload, length, image, size);
                    EmbeddedImage_FindFallbackTexture();
                } else {
                    Shader_LoadChunk(payload, length, image, size);
                }
            }
            at += 8ull + length;
        }
    Shader_FreeAll();
    NativeShaders_FreeAll();
    GR_Texture_FreeAll();
    TextureGroup_FreeAll();
    EmbeddedImage_Free();
    g_GameData.tpag = nullptr;
    g_GameData.image = nullptr;
    g_GameData.size = 0;
    MemFree(image);
    return 0;
}
