// Fuzz target: an encoded image given to the texture layer (kind sniffing, the RAW reader, device
// objects on the recording device, a read-back). Every input must end cleanly: a texture or a
// refusal, no read outside the bytes.
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_Recording.h"
#include "Platform/MemoryManager.h"
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RecordingDevice device(false);
    static bool once = [] {
        g_ConsoleStdoutOff = true;
        g_GraphicsDevice = &device;
        g_MaxTextureSize = 4096; // large images are refused rather than made
        device.maxTextureSize = 4096;
        return true;
    }();
    (void)once;
    if (size > 0xFFFFFFFFu) return 0;
    // The texture owns its source bytes, as it owns a loaded page.
    uint8_t* source = static_cast<uint8_t*>(MemAlloc(size + 1, __FILE__, __LINE__, false));
    if (size) memcpy(source, data, size);
    TextureSizeRecord record;
    GPUTexture* t = Image_DecodeToTexture(source, static_cast<uint32_t>(size), &record, true);
    if (!t) {
        MemFree(source);
        return 0;
    }
    GPUTexture_Prefetch(t);
    MemFree(ReadBackTexture(t, -1, -1, 3, 3));
    GPUTexture_Free(t);
    return 0;
}
