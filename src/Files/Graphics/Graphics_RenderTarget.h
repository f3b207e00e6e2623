// Texture stages and render targets: the texture bound to each of the 8 sampler stages (the stage
// white texture standing in for none), the render-target stack of 9 levels of {4 colour targets,
// a depth target} that surfaces push and pop, the window-size colour target every frame is drawn
// into, and the clear of the current targets.
#pragma once
#include <cstdint>

class GPUTexture;

constexpr int32_t kRenderTargetLevels = 9;
constexpr int32_t kColourTargets = 4;

struct RenderTargetLevel {
    GPUTexture* colour[kColourTargets];
    GPUTexture* depth; // the texture whose depth buffer is used; setting colour slot 0 sets it
};

// The window colour target (format 8-bit RGBA, with depth, kept) and the stage white texture.
extern GPUTexture* g_WindowTarget;
extern GPUTexture* g_StageWhiteTexture;

// Records the stage's pending texture in the render-state manager and binds it.
void Graphics_SetTexture(int32_t stage, GPUTexture* texture);
// Binds a texture (null: the stage white texture) to a stage. Unless forced, binding what the
// stage holds does nothing, and a texture that is a target of a pushed level is refused.
void GR_D3D_BindTexture(int32_t stage, GPUTexture* texture, bool force);
// Scene start: every stage emptied and given the stage white texture.
void GR_D3D_RebindTextures();
// Whether a texture is bound to the stage on the device.
bool GR_D3D_StageHasTexture(int32_t stage);
GPUTexture* GR_D3D_GetStageTexture(int32_t stage);
// Every stage that holds the texture is emptied (its device objects are going).
void GR_D3D_UnbindStagesOf(const GPUTexture* texture);
// Texture swaps counted for the developer overlay.
extern uint32_t g_TextureSwaps;

// Render-target stack. Push answers false when 9 levels are in use; Set false for a slot above 3.
bool GR_D3D_PushRenderTargets();
bool GR_D3D_PopRenderTargets();
bool GR_D3D_SetRenderTarget(int32_t slot, GPUTexture* texture);
void GR_D3D_ApplyRenderTargets();
int32_t GR_D3D_GetRenderTargetTop();
const RenderTargetLevel& GR_D3D_GetRenderTargetLevel(int32_t level);
// Whether the texture is a colour target of any level up to the top.
bool GR_D3D_IsColourTarget(const GPUTexture* texture);
// Removes the texture from every colour and depth slot of every level (re-applying the targets
// when the top level held it).
void GR_D3D_ForgetRenderTarget(const GPUTexture* texture);
// Drops every pushed level and leaves level 0 drawing into the window target: before all targets
// are freed at once (device reset, window-size changes, shutdown), so no level keeps a freed one.
void GR_D3D_ResetRenderTargets();

void GR_D3D_CreateWhiteTexture();
void GR_D3D_CreateBackBufferTarget();
void GR_D3D_RecreateBackBufferTarget();
void GR_D3D_FreeWindowTargets();
void GR_D3D_RecreateWindowTargets();
void GR_D3D_SetMaxTextureSize();

// Clears the current targets: flags bit 0 colour (a colour word, alpha in the top byte), bit 1
// depth (to depth) and stencil (to 0). A full-target viewport clears through the device; a smaller
// one draws a quad over it.
void Graphics_Clear(uint32_t colour, float depth, uint32_t flags);
// Clears counted for the developer overlay.
extern uint32_t g_ClearCount;
