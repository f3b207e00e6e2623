// RenderStateManager: the one cache of GPU state between drawing code and the state translation
// layer (Graphics_StateManager). Drawing code reads and writes 38 numbered render states and 8
// stages of 10 sampler states here and records the texture of each of 8 stages. Writes only mark
// states dirty; the dirty ones reach the translation layer when the draw batch is submitted
// (Flush, at the end of every Batch_Flush) or all at once (FlushAll). Any dirty state ends the
// current batch. A stack of up to 31 saved sets serves gpu_push_state / gpu_pop_state.
#pragma once
#include <cstdint>

class GPUTexture;
class IBuffer;

// Render-state numbers (the names are the gpu_get_state / gpu_set_state keys).
enum RenderStateId : int32_t {
    RS_ZTESTENABLE = 1,
    RS_FILLMODE = 2,
    RS_ZWRITEENABLE = 4,
    RS_ALPHATESTENABLE = 5,
    RS_SRCBLEND = 6,
    RS_DESTBLEND = 7,
    RS_CULLMODE = 8,
    RS_ZFUNC = 9,
    RS_ALPHAREF = 10,
    RS_ALPHAFUNC = 11,
    RS_ALPHABLENDENABLE = 12,
    RS_FOGENABLE = 13,
    RS_FOGCOLOR = 15,
    RS_FOGSTART = 17,
    RS_FOGEND = 18,
    RS_LIGHTING = 21,
    RS_COLORWRITEENABLE = 24,
    RS_STENCILENABLE = 25,
    RS_STENCILFAIL = 26,
    RS_STENCILZFAIL = 27,
    RS_STENCILPASS = 28,
    RS_STENCILFUNC = 29,
    RS_STENCILREF = 30,
    RS_STENCILMASK = 31,
    RS_STENCILWRITEMASK = 32,
    RS_SEPARATEALPHABLENDENABLE = 33,
    RS_SRCBLENDALPHA = 34,
    RS_DESTBLENDALPHA = 35,
    RS_BLENDOP = 36,
    RS_BLENDOPALPHA = 37,
    RS_COUNT = 38,
};

// Sampler-state numbers, the same for every stage.
enum SamplerStateId : int32_t {
    SS_MAGFILTER = 0,
    SS_MINFILTER = 1,
    SS_ADDRESSU = 2,
    SS_ADDRESSV = 3,
    SS_MIPFILTER = 4,
    SS_MINMIP = 5,
    SS_MAXMIP = 6,
    SS_MIPBIAS = 7,
    SS_MAXANISO = 8,
    SS_MIPENABLE = 9,
    SS_COUNT = 10,
};

constexpr int32_t kTextureStages = 8;
constexpr int32_t kSamplerStates = kTextureStages * SS_COUNT; // 80
constexpr int32_t kRenderStateStackSize = 32;                 // depth 0..31

class RenderStateManager {
  public:
    RenderStateManager() { SetDefaults(); }

    // Every dirty bit set; render and sampler states back to their defaults (states 0, 36 and 37
    // keep their applied value as pending value); stage textures cleared.
    void SetDefaults();
    // Pending value with the dirty rule; the caller keeps state within 0..37.
    void SetState(int32_t state, uint32_t value);
    uint32_t GetState(int32_t state) const;
    // Ignored for a stage above 7 or a state above 9.
    void SetSamplerState(int32_t stage, int32_t state, uint32_t value);
    uint32_t GetSamplerState(int32_t stage, int32_t state) const;
    uint32_t GetAppliedSamplerState(int32_t stage, int32_t state) const;
    void SetTexture(int32_t stage, GPUTexture* texture);
    GPUTexture* GetTexture(int32_t stage) const;
    // Clears every reference to a texture being freed: the stage slots and every saved entry.
    void ForgetTexture(const GPUTexture* texture);
    // Hands the dirty states to the translation layer.
    void Flush();
    // Marks everything dirty, then flushes.
    void FlushAll();
    void PushState();
    // With rebind the batch is submitted and the saved stage textures are bound again.
    void PopState(bool rebind);
    // Render state of the top saved entry (0 with an empty stack, logged, or a state out of range).
    uint32_t PeekPrevState(int32_t state) const;
    // Writes pending render states 1..37 as 37 32-bit values at the buffer's position; answers 37.
    int32_t Serialise(IBuffer* buffer) const;

    // Float states (17, 18; sampler 5, 6, 7) hold a float's bits.
    void SetStateFloat(int32_t state, float value);
    float GetStateFloat(int32_t state) const;

    // Non-zero exactly when something is dirty: render dirty, OR 1 when a sampler bit is set.
    uint64_t AnyDirty() const { return m_anyDirty; }
    int32_t StackDepth() const { return m_depth; }

  private:
    struct Entry {
        uint32_t render[RS_COUNT];
        uint32_t sampler[kSamplerStates];
        GPUTexture* textures[kTextureStages];
    };
    void SetWithDirtyRule(uint32_t* pending, const uint32_t* applied, uint64_t* dirtyWord, int32_t bit,
                          uint32_t value);
    void UpdateAnyDirty() {
        m_anyDirty = m_renderDirty | ((m_samplerDirty[0] | m_samplerDirty[1]) ? 1u : 0u);
    }

    uint64_t m_renderDirty = 0;
    uint64_t m_samplerDirty[2] = {0, 0};
    uint32_t m_appliedRender[RS_COUNT] = {};
    uint32_t m_appliedSampler[kSamplerStates] = {};
    GPUTexture* m_textures[kTextureStages] = {};
    uint32_t m_pendingRender[RS_COUNT] = {};
    uint32_t m_pendingSampler[kSamplerStates] = {};
    uint64_t m_anyDirty = 0;
    Entry m_stack[kRenderStateStackSize] = {};
    int32_t m_depth = 0;
};

extern RenderStateManager g_RenderStateManager;

// Blend factors for a particle blend kind: 1 source alpha / one, 2 source alpha / inverse source
// colour, 3 zero / inverse source colour, any other source alpha / inverse source alpha (colour
// and alpha alike).
void Graphics_SetBlendModeKind(int32_t kind);
// Render state 21 = the flag's low byte (draw_set_lighting).
void Graphics_SetLighting(uint32_t flag);
// Magnification and minification filters of all 8 stages linear (on) or point (off).
void Graphics_SetTextureInterpolation(bool on);
bool Graphics_GetTextureInterpolation();
