/*
 * Tracks which texture each sampler stage holds and which textures are drawn into, and turns both
 * records into device bindings. Stage binds go through GR_D3D_BindTexture, which prepares the
 * texture and falls back to the white view when it has no device view. Target calls edit the top
 * level of a stack, and GR_D3D_ApplyRenderTargets turns that level into device views and empties
 * stages that hold a target. Set, pop, forget and reset submit the batch before applying, because
 * queued drawing belongs to the targets it was queued for. Graphics_Clear reads the same top level
 * to decide what to clear.
 */
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_StateManager.h"
#include "Files/Graphics/Graphics_View.h"
#include <algorithm>
#include <cstring>

GPUTexture* g_WindowTarget = nullptr;
GPUTexture* g_StageWhiteTexture = nullptr;
uint32_t g_TextureSwaps = 0;
uint32_t g_ClearCount = 0;

namespace {
// Null means the stage has no texture of its own: on the device it holds the white view, or
// nothing after GR_D3D_UnbindStagesOf.
GPUTexture* s_Stages[kTextureStages] = {};
RenderTargetLevel s_Levels[kRenderTargetLevels] = {};
// Index of the current level, kept within 0..8. Level 0 is the base and is never popped.
int32_t s_Top = 0;

// The stage white texture's view (made and resolved first), or none.
DeviceHandle WhiteView() {
    GPUTexture_Prepare(g_StageWhiteTexture, true, -1, nullptr, 0, 0);
    // Read after the prepare call, which is what gives the texture its device view.
    return g_StageWhiteTexture && g_StageWhiteTexture->device ? g_StageWhiteTexture->device->texture : 0;
}
} // namespace

void Graphics_SetTexture(int32_t stage, GPUTexture* texture) {
    // The record is written first and stays written when the bind below returns early.
    g_RenderStateManager.SetTexture(stage, texture);
    GR_D3D_BindTexture(stage, texture, false);
}

void GR_D3D_BindTexture(int32_t stage, GPUTexture* texture, bool force) {
    if (stage < 0 || stage >= kTextureStages) return;
    if (!force) {
        // Null compares equal too, so an empty stage is not sent the white view again unless force
        // is set.
        if (s_Stages[stage] == texture) return;
        // Level 0 is exempt, and null cannot clash with a target. Only the top level is compared,
        // as that is the one being drawn into.
        if (s_Top > 0 && texture) {
            // A surface is its level's depth target too: it is named as the surface it is.
            const RenderTargetLevel& top = s_Levels[s_Top];
            for (GPUTexture* c : top.colour)
                if (c == texture) {
                    DebugConsole->Output(
                        "Trying to set texture that is also bound as surface - bailing...\n");
                    return;
                }
            if (top.depth == texture) {
                DebugConsole->Output(
                    "Trying to set texture that is also bound as depth buffer - bailing...\n");
                return;
            }
        }
    }
    GraphicsDevice* dev = g_GraphicsDevice;
    if (!dev) return;
    // Tested before the next line overwrites the old value. A stage going from empty to textured
    // has its own sampler bit marked, so stage 3 marks kStateSampler0 << 3.
    if (!s_Stages[stage] && texture) g_StateManager.MarkDirty(kStateSampler0 << stage);
    s_Stages[stage] = texture;
    DeviceHandle view = 0;
    if (texture) {
        GPUTexture_Prepare(
            texture, true,
            static_cast<int32_t>(g_RenderStateManager.GetAppliedSamplerState(stage, SS_MIPENABLE)), nullptr,
            0, 0);
        if (texture->device && texture->device->texture) {
            view = texture->device->texture;
        } else {
            // Recording the stage as empty keeps the early return above from matching, so the next
            // bind of the same texture tries to prepare it again.
            s_Stages[stage] = nullptr;
            view = WhiteView();
        }
    } else {
        view = WhiteView();
    }
    dev->BindTexture(stage, view);
    ++g_TextureSwaps;
}

void GR_D3D_RebindTextures() {
    // Emptied even without a device, so the next bind of a real texture passes the equality test
    // and marks its sampler state dirty.
    for (GPUTexture*& s : s_Stages)
        s = nullptr;
    if (!g_GraphicsDevice) return;
    DeviceHandle white = WhiteView();
    for (int32_t stage = 0; stage < kTextureStages; ++stage)
        g_GraphicsDevice->BindTexture(stage, white);
}

bool GR_D3D_StageHasTexture(int32_t stage) {
    return stage >= 0 && stage < kTextureStages && s_Stages[stage];
}

GPUTexture* GR_D3D_GetStageTexture(int32_t stage) {
    return stage >= 0 && stage < kTextureStages ? s_Stages[stage] : nullptr;
}

void GR_D3D_UnbindStagesOf(const GPUTexture* texture) {
    for (int32_t stage = 0; stage < kTextureStages; ++stage) {
        if (s_Stages[stage] != texture) continue;
        s_Stages[stage] = nullptr;
        // Handle 0 is bound rather than the white view; GR_D3D_RebindTextures gives the stage the
        // white view again.
        if (g_GraphicsDevice) g_GraphicsDevice->BindTexture(stage, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The render-target stack

bool GR_D3D_PushRenderTargets() {
    // Level 0 takes one of the 9 places, so 8 pushes succeed and the ninth is refused with s_Top
    // at 8.
    if (s_Top >= kRenderTargetLevels - 1) return false;
    ++s_Top;
    // The new level starts as a copy, so the device targets stay right without being applied
    // again.
    s_Levels[s_Top] = s_Levels[s_Top - 1];
    return true;
}

bool GR_D3D_PopRenderTargets() {
    // Must come before s_Top moves: the queued drawing belongs to the level being left. At level 0
    // the pop only applies the same targets again.
    Batch_Flush();
    if (s_Top > 0) --s_Top;
    GR_D3D_ApplyRenderTargets();
    return true;
}

bool GR_D3D_SetRenderTarget(int32_t slot, GPUTexture* texture) {
    Batch_Flush();
    if (slot < 0 || slot >= kColourTargets) return false;
    s_Levels[s_Top].colour[slot] = texture;
    // Slot 0 carries the depth buffer with it, so setting it to null drops depth as well. Slots
    // 1..3 leave depth alone.
    if (slot == 0) s_Levels[s_Top].depth = texture;
    GR_D3D_ApplyRenderTargets();
    return true;
}

void GR_D3D_ApplyRenderTargets() {
    GraphicsDevice* dev = g_GraphicsDevice;
    if (!dev) return;
    RenderTargetLevel& level = s_Levels[s_Top];
    DeviceHandle views[kColourTargets] = {};
    bool any = false;
    for (int32_t slot = 0; slot < kColourTargets; ++slot) {
        GPUTexture* t = level.colour[slot];
        if (!t) continue;
        GPUTexture_Prepare(t, false, -1, nullptr, 0, 0);
        // A texture without a render-target view leaves its slot at 0; the other slots keep their
        // positions.
        if (!t->device || !t->device->renderTarget) continue;
        // Drawing into the multisampled surface leaves the resolved copy out of date, so the flag
        // goes up as soon as the target is bound.
        if (t->device->multisampled_) t->device->needsResolve = true;
        views[slot] = t->device->renderTarget;
        any = true;
        // The state manager's record of the stage goes too: a GPU state pushed while drawing into
        // the target would otherwise bind the target again on its pop, which is refused every time.
        for (int32_t stage = 0; stage < kTextureStages; ++stage) {
            // Sampling a texture while drawing into it is undefined on the GPU, so the stage is
            // switched to the white view before the target is set.
            if (s_Stages[stage] == t) GR_D3D_BindTexture(stage, nullptr, true);
            if (g_RenderStateManager.GetTexture(stage) == t) g_RenderStateManager.SetTexture(stage, nullptr);
        }
    }
    DeviceHandle depth = 0;
    if (GPUTexture* t = level.depth) {
        GPUTexture_Prepare(t, false, -1, nullptr, 0, 0);
        if (t->device) depth = t->device->depth;
    }
    // Depth without colour is a valid set and goes to the call below. Only a level that yields
    // neither falls back to the back buffer.
    if (!any && !depth) {
        const DeviceHandle none[kColourTargets] = {};
        dev->SetRenderTargets(none, 0); // the back buffer
        return;
    }
    dev->SetRenderTargets(views, depth);
}

int32_t GR_D3D_GetRenderTargetTop() {
    return s_Top;
}

const RenderTargetLevel& GR_D3D_GetRenderTargetLevel(int32_t level) {
    // Clamped, so -1 gives level 0 and 12 gives level 8. A level above the top still shows what it
    // held before it was popped.
    return s_Levels[std::clamp(level, 0, kRenderTargetLevels - 1)];
}

bool GR_D3D_IsColourTarget(const GPUTexture* texture) {
    for (int32_t l = 0; l <= s_Top; ++l)
        for (GPUTexture* c : s_Levels[l].colour)
            if (c == texture) return true;
    return false;
}

void GR_D3D_ForgetRenderTarget(const GPUTexture* texture) {
    if (!texture) return;
    bool top = false;
    // Goes past s_Top on purpose: popped levels keep their pointers, and
    // GR_D3D_GetRenderTargetLevel can still hand them out.
    for (int32_t l = 0; l < kRenderTargetLevels; ++l) {
        RenderTargetLevel& level = s_Levels[l];
        for (GPUTexture*& c : level.colour)
            if (c == texture) {
                c = nullptr;
                top = top || l == s_Top;
            }
        if (level.depth == texture) {
            level.depth = nullptr;
            top = top || l == s_Top;
        }
    }
    if (top) {
        Batch_Flush();
        GR_D3D_ApplyRenderTargets();
    }
}

void GR_D3D_ResetRenderTargets() {
    Batch_Flush();
    s_Top = 0;
    // Drops the pointers only; the textures stay owned by whoever made them.
    memset(s_Levels, 0, sizeof s_Levels);
    s_Levels[0].colour[0] = s_Levels[0].depth = g_WindowTarget;
    GR_D3D_ApplyRenderTargets();
}

// ---------------------------------------------------------------------------------------------
// Window targets

void GR_D3D_SetMaxTextureSize() {
    if (g_GraphicsDevice) g_MaxTextureSize = std::min(g_GraphicsDevice->MaxTextureSize(), 16384);
}

void GR_D3D_CreateWhiteTexture() {
    // Needs g_MaxTextureSize, so GR_D3D_SetMaxTextureSize comes first. At side 16 the fill below
    // writes 16 * 16 * 4 = 1024 bytes of 0xFF, opaque white, into the CPU copy.
    int32_t side = std::min(g_MaxTextureSize, 16);
    g_StageWhiteTexture = GPUTexture_Create(side, side, 1, 0, SURFACE_RGBA8UNORM);
    memset(g_StageWhiteTexture->cpuCopy, 0xFF, static_cast<size_t>(side) * side * 4);
}

void GR_D3D_CreateBackBufferTarget() {
    g_WindowTarget = GPUTexture_Create(
        std::max(g_Display.windowWidth, 1), std::max(g_Display.windowHeight, 1), 0,
        GPUTEX_CREATE_RENDER_TARGET | GPUTEX_CREATE_WITH_DEPTH | GPUTEX_CREATE_KEEP, SURFACE_RGBA8UNORM);
}

void GR_D3D_RecreateBackBufferTarget() {
    // The loop below recognises a level that drew into the window by all five slots being empty,
    // so the old pointer must have left the levels by then. Nothing is applied to the device here.
    if (g_WindowTarget) GPUTexture_Free(g_WindowTarget);
    GR_D3D_CreateBackBufferTarget();
    // Levels that drew into the old window target draw into the new one.
    for (RenderTargetLevel& level : s_Levels)
        if (!level.colour[0] && !level.colour[1] && !level.colour[2] && !level.colour[3] && !level.depth)
            level.colour[0] = level.depth = g_WindowTarget;
}

void GR_D3D_FreeWindowTargets() {
    if (g_StageWhiteTexture) GPUTexture_Free(g_StageWhiteTexture);
    if (g_WindowTarget) GPUTexture_Free(g_WindowTarget);
    g_StageWhiteTexture = g_WindowTarget = nullptr;
}

void GR_D3D_RecreateWindowTargets() {
    // Freed first, because both create calls overwrite the global pointers.
    GR_D3D_FreeWindowTargets();
    GR_D3D_CreateWhiteTexture();
    GR_D3D_CreateBackBufferTarget();
}

// ---------------------------------------------------------------------------------------------
// Clearing

namespace {
void ClearWithQuad(uint32_t colour, float depth, uint32_t flags, GPUTexture* const* targets, int32_t count) {
    // With identity matrices the quad's corners and depth are given directly in clip space.
    Matrix44 saved[3], identity;
    for (int32_t i = 0; i < 3; ++i)
        Graphics_GetMatrix(i, &saved[i]);
    Matrix_Identity(&identity);
    Graphics_SetViewProjection(&identity, &identity, &identity);
    // These states go straight to the translation layer, so the values drawing code has pending in
    // g_RenderStateManager are not touched.
    g_StateManager.SaveState();
    g_StateManager.SetRenderState(RS_CULLMODE, 0);
    g_StateManager.SetRenderState(RS_ALPHATESTENABLE, 0);
    g_StateManager.SetRenderState(RS_ALPHABLENDENABLE, 0);
    // 15 writes all four channels. A depth-only clear writes none, so the quad changes nothing but
    // depth.
    g_StateManager.SetRenderState(RS_COLORWRITEENABLE, flags & 1 ? 15 : 0);
    g_StateManager.SetRenderState(RS_ZTESTENABLE, flags & 2 ? 1 : 0);
    if (flags & 2) {
        g_StateManager.SetRenderState(RS_ZFUNC, 8);
        g_StateManager.SetRenderState(RS_ZWRITEENABLE, 1);
    }
    // Several targets are cleared one at a time on a level of their own, so the caller's level is
    // back after the pop.
    bool pushed = count > 1 && GR_D3D_PushRenderTargets();
    BatchShader* shader = g_AppliedUserShader;
    int32_t stage = g_BaseTextureStage;
    // The quad must not run through a script's shader; the shader and its base stage are put back
    // at the end.
    g_AppliedUserShader = nullptr;
    g_BaseTextureStage = 0;
    // A count of 0 means the back buffer, which still needs one pass.
    for (int32_t i = 0; i < std::max(count, 1); ++i) {
        if (pushed) {
            for (int32_t slot = 1; slot < kColourTargets; ++slot)
                GR_D3D_SetRenderTarget(slot, nullptr);
            // Slot 0 is set last, and brings the target's own depth buffer along.
            GR_D3D_SetRenderTarget(0, targets[i]);
        }
        struct V {
            float x, y, z;
            uint32_t c;
        };
        if (V* v = static_cast<V*>(Batch_AllocVerts(PRIM_TRISTRIP, nullptr, VERTEX_FORMAT_COLOURED, 4))) {
            const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
            for (int32_t k = 0; k < 4; ++k)
                v[k] = {corners[k][0], corners[k][1], depth, colour};
        }
        // Submitted inside the loop, while this pass's target and states are still in force.
        Batch_Flush();
    }
    if (pushed) GR_D3D_PopRenderTargets();
    Graphics_SetViewProjection(&saved[MATRIX_WORLD], &saved[MATRIX_VIEW], &saved[MATRIX_PROJECTION]);
    g_StateManager.RestoreState();
    g_AppliedUserShader = shader;
    g_BaseTextureStage = stage;
}
} // namespace

void Graphics_Clear(uint32_t colour, float depth, uint32_t flags) {
    GraphicsDevice* dev = g_GraphicsDevice;
    if (!dev || !(flags & 3)) return;
    Batch_Flush(); // pending drawing and state changes go first
    const RenderTargetLevel& level = s_Levels[s_Top];
    GPUTexture* targets[kColourTargets] = {};
    DeviceHandle views[kColourTargets] = {};
    int32_t count = 0, width = 0, height = 0;
    for (GPUTexture* t : level.colour) {
        if (!t) continue;
        GPUTexture_Prepare(t, false, -1, nullptr, 0, 0);
        if (!t->device || !t->device->renderTarget) continue;
        if (count == 0) {
            width = t->device->desc.width;
            height = t->device->desc.height;
        }
        // Packed without gaps: targets in slots 0 and 2 land at indices 0 and 1. The first usable
        // one gives the size for the viewport test.
        targets[count] = t;
        views[count++] = t->device->renderTarget;
    }
    DeviceHandle depthView = 0;
    if (level.depth) {
        GPUTexture_Prepare(level.depth, false, -1, nullptr, 0, 0);
        if (level.depth->device) depthView = level.depth->device->depth;
    }
    if (count == 0) { // the back buffer
        width = g_Display.windowWidth;
        height = g_Display.windowHeight;
    }
    const int32_t* vp = g_ViewState.deviceViewport;
    // A device clear ignores the viewport, so it is used only when the viewport covers the target
    // exactly, such as 0, 0, 1280, 720 on a 1280 x 720 target.
    if (vp[0] == 0 && vp[1] == 0 && vp[2] == width && vp[3] == height) {
        if (flags & 1) {
            // Red is the low byte: 0xFF8000FF gives red 1, green 0, blue 128 / 255 = 0.502 and
            // alpha 1.
            const float rgba[4] = {static_cast<float>(colour & 0xFF) / 255.0f,
                                   static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                                   static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                                   static_cast<float>((colour >> 24) & 0xFF) / 255.0f};
            if (count == 0) dev->ClearRenderTarget(0, rgba);
            for (int32_t i = 0; i < count; ++i)
                dev->ClearRenderTarget(views[i], rgba);
        }
        if ((flags & 2) && depthView) dev->ClearDepthStencil(depthView, depth, 0);
    } else {
        ClearWithQuad(colour, depth, flags, targets, count);
    }
    ++g_ClearCount;
}
