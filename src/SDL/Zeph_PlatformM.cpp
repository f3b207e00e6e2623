// The platform services of the script builtins on SDL: the clipboard, the display's dots per inch,
// the OpenGL context and the renderer's name.
#include <SDL2/SDL.h>
#include <cstring>
#include "Files/Function/Zeph_Functions.h"
#include "Platform/MemoryManager.h"
#include "SDL/Graphics_WindowM.h"

namespace {

constexpr unsigned kGlRenderer = 0x1F01;

bool HasClipboardText() {
    return SDL_HasClipboardText() == SDL_TRUE;
}

char* GetClipboardText() {
    char* text = SDL_GetClipboardText();
    if (!text) return nullptr;
    // SDL hands back an empty string on failure too, so an empty clipboard and a failed read both
    // give nullptr. Other text is duplicated before SDL's buffer is freed.
    char* copy = *text ? DuplicateString(text) : nullptr;
    SDL_free(text);
    return copy;
}

void SetClipboardText(const char* utf8) {
    // A null text empties the clipboard.
    SDL_SetClipboardText(utf8 ? utf8 : "");
}

bool DisplayDpi(float* x, float* y) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    // Before the window exists, or when its display lookup fails with -1, display 0 answers.
    int display = g_MainWindow ? SDL_GetWindowDisplayIndex(g_MainWindow) : 0;
    return SDL_GetDisplayDPI(display < 0 ? 0 : display, nullptr, x, y) == 0;
}

void* PlatformGraphicsDevice() {
    // The context is current per thread, so a thread without one gets nullptr.
    return SDL_GL_GetCurrentContext();
}

const char* AdapterDescription() {
    if (!SDL_GL_GetCurrentContext()) return nullptr;
    using GetString = const unsigned char* (*)(unsigned);
    // Looked up at run time, which needs the current context checked above. The returned string
    // belongs to GL and must not be freed.
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    return get ? reinterpret_cast<const char*>(get(kGlRenderer)) : nullptr;
}

} // namespace

// InstallWindowShell calls this before any window exists, so the functions check SDL's state on
// each call.
void InstallPlatformServices() {
    g_PlatformServiceHooks.graphicsDevice = PlatformGraphicsDevice;
    g_PlatformServiceHooks.adapterDescription = AdapterDescription;
    g_PlatformServiceHooks.hasClipboardText = HasClipboardText;
    g_PlatformServiceHooks.getClipboardText = GetClipboardText;
    g_PlatformServiceHooks.setClipboardText = SetClipboardText;
    g_PlatformServiceHooks.displayDpi = DisplayDpi;
}
