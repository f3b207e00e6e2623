/*
 * Draws a picture from the bundle centred in the window, scaled to fit, for a fixed run of
 * start-up frames. The first draw reads the file and makes a texture, which later draws reuse
 * through shared static state. A negative frame number drops that texture and state, so the
 * start-up loop ends with one.
 */
#include "Files/Graphics/Graphics_Splash.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include <algorithm>

namespace {

constexpr const char* kSplashFile = "splash.png";
constexpr int32_t kSplashFrames = 5;

int32_t s_Texture = -1;
bool s_Read = false; // tried once: a damaged picture is not read again every frame

int32_t SplashTexture() {
    // After a failed read this returns -1, so nothing is drawn until a reset.
    if (s_Read) return s_Texture;
    s_Read = true;
    size_t size = 0;
    uint8_t* bytes = ReadBundleFile(kSplashFile, &size, kImageFileMaxBytes);
    if (!bytes) return -1;
    // The size is narrowed to 32 bits below; a rejected buffer must be freed here because it is
    // not handed on.
    if (size == 0 || size > UINT32_MAX) {
        MemFree(bytes);
        return -1;
    }
    s_Texture = GR_Texture_CreateFromFileData(bytes, static_cast<uint32_t>(size)); // takes the bytes
    return s_Texture;
}

} // namespace

bool Splash_Exists() {
    return FileExistsInBundle(kSplashFile);
}

void Splash_Show(int32_t frame) {
    // Clearing the read flag too lets a later call load the picture again.
    if (frame < 0) {
        if (s_Texture >= 0) GR_Texture_Free(s_Texture);
        s_Texture = -1;
        s_Read = false;
        return;
    }
    const int32_t id = SplashTexture();
    const TextureEntry* e = id >= 0 ? GR_Texture_Get(id, false, true, true, false) : nullptr;
    if (!e || e->width <= 0 || e->height <= 0) return;
    const float windowWidth = static_cast<float>(std::max(1, GR_Window_GetWidth()));
    const float windowHeight = static_cast<float>(std::max(1, GR_Window_GetHeight()));
    Graphics_SetViewport(0, 0, static_cast<int32_t>(windowWidth), static_cast<int32_t>(windowHeight));
    Graphics_SetViewArea(0, 0, windowWidth, windowHeight, 0);
    // The smaller ratio keeps the whole picture visible: 640x480 in a 1280x720 window gives min(2,
    // 1.5) = 1.5, so it covers 960x720 at x 160, y 0.
    const float scale =
        std::min(windowWidth / static_cast<float>(e->width), windowHeight / static_cast<float>(e->height));
    const float x = (windowWidth - static_cast<float>(e->width) * scale) * 0.5f;
    const float y = (windowHeight - static_cast<float>(e->height) * scale) * 0.5f;
    GR_Texture_DrawExt(id, 0, 0, x, y, scale, scale, 0, 0xFFFFFF, 1.0f);
}

void Splash_ShowStartFrames(void (*pumpMessages)()) {
    if (!Splash_Exists()) return;
    // Saved because the loop forces interpolation on for the scaled picture; the caller's setting
    // is restored afterwards.
    const bool interpolation = Graphics_GetTextureInterpolation();
    Graphics_SetTextureInterpolation(true);
    for (int32_t i = 0; i < kSplashFrames; ++i) {
        Start_Frame();
        Graphics_Clear(0xFF000000u, 1.0f, 1);
        Splash_Show(i);
        End_Frame(true);
        if (pumpMessages) pumpMessages();
        Batch_Flush();
    }
    Graphics_SetTextureInterpolation(interpolation);
    Splash_Show(-1);
}
