/*
 * Holds render and sampler states in two copies, pending and applied, with a dirty bit per state,
 * so that Flush sends g_StateManager only what changed. Setters write the pending copy, and the
 * device side sees nothing until a flush. PushState and PopState save and restore pending values
 * on a fixed-size stack, together with the texture of each stage. Textures have no dirty bits and
 * are not part of Flush. The free functions at the end translate simple settings into these
 * states.
 */
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_StateManager.h"
#include <cstring>

RenderStateManager g_RenderStateManager;

namespace {
// Float states share the uint32_t arrays by bit pattern, so they are compared and sent as bits;
// GetStateFloat reverses this.
constexpr uint32_t FloatBits(float f) {
    return __builtin_bit_cast(uint32_t, f);
}

// Positions are the RS_ numbers, so adding or moving a state means changing this table in step.
constexpr uint32_t kRenderDefaults[RS_COUNT] = {
    0,
    0,
    3,
    2,
    1,
    0,
    5,
    6,
    0,
    4, // 0..9
    0,
    5,
    1,
    0,
    0,
    0,
    1,
    FloatBits(0.0f),
    FloatBits(1.0f),
    0, // 10..19
    0,
    0,
    0,
    3,
    15,
    0,
    1,
    1,
    1,
    8, // 20..29
    0,
    0xFFFFFFFFu,
    0xFFFFFFFFu,
    0,
    5,
    6,
    0,
    0, // 30..37
};
constexpr uint32_t kSamplerDefaults[SS_COUNT] = {
    1, 1, 1, 1, 1, FloatBits(0.0f), FloatBits(16.0f), FloatBits(0.0f), 16, 2};
// One bit per render state; with 38 states, bits 0 to 37 are set. RS_COUNT must stay below 64 for
// the shift and the single dirty word to hold.
constexpr uint64_t kAllRenderBits = (1ull << RS_COUNT) - 1;
// Sampler states beyond the first 64 use a second word, so kSamplerStates must lie between 64 and
// 127.
constexpr uint64_t kSamplerBitsHigh = (1ull << (kSamplerStates - 64)) - 1;
} // namespace

// Marks everything dirty although pending and applied end up equal, so the next Flush sends the
// full set.
void RenderStateManager::SetDefaults() {
    m_renderDirty = kAllRenderBits;
    m_samplerDirty[0] = ~0ull;
    m_samplerDirty[1] = kSamplerBitsHigh;
    for (int32_t i = 0; i < RS_COUNT; ++i) {
        // These three states take the applied value in place of a table default, which also drops
        // a pending change to them.
        if (i == 0 || i == RS_BLENDOP || i == RS_BLENDOPALPHA) {
            m_pendingRender[i] = m_appliedRender[i];
        } else {
            m_pendingRender[i] = m_appliedRender[i] = kRenderDefaults[i];
        }
    }
    for (int32_t j = 0; j < kSamplerStates; ++j)
        m_pendingSampler[j] = m_appliedSampler[j] = kSamplerDefaults[j % SS_COUNT];
    memset(m_textures, 0, sizeof m_textures);
    UpdateAnyDirty();
}

// The bit means that pending differs from applied. With 5 applied, setting 2 raises the bit and
// setting 5 again lowers it, so nothing is sent. Writing the value already pending returns early
// and keeps a bit raised by SetDefaults.
void RenderStateManager::SetWithDirtyRule(uint32_t* pending, const uint32_t* applied, uint64_t* dirtyWord,
                                          int32_t bit, uint32_t value) {
    if (*pending == value) return;
    if (value != *applied)
        *dirtyWord |= 1ull << bit;
    else
        *dirtyWord &= ~(1ull << bit);
    *pending = value;
    UpdateAnyDirty();
}

// The index is not checked here, unlike in GetState, so callers must pass 0 to RS_COUNT - 1.
void RenderStateManager::SetState(int32_t state, uint32_t value) {
    SetWithDirtyRule(&m_pendingRender[state], &m_appliedRender[state], &m_renderDirty, state, value);
}

uint32_t RenderStateManager::GetState(int32_t state) const {
    return state >= 0 && state < RS_COUNT ? m_pendingRender[state] : 0;
}

void RenderStateManager::SetStateFloat(int32_t state, float value) {
    SetState(state, FloatBits(value));
}

float RenderStateManager::GetStateFloat(int32_t state) const {
    return __builtin_bit_cast(float, GetState(state));
}

void RenderStateManager::SetSamplerState(int32_t stage, int32_t state, uint32_t value) {
    if (stage < 0 || stage >= kTextureStages || state < 0 || state >= SS_COUNT) return;
    // States lie stage after stage. With ten per stage, stage 7 state 3 is index 73, which is bit
    // 9 of the second dirty word.
    int32_t j = stage * SS_COUNT + state;
    SetWithDirtyRule(&m_pendingSampler[j], &m_appliedSampler[j], &m_samplerDirty[j / 64], j % 64, value);
}

uint32_t RenderStateManager::GetSamplerState(int32_t stage, int32_t state) const {
    if (stage < 0 || stage >= kTextureStages || state < 0 || state >= SS_COUNT) return 0;
    return m_pendingSampler[stage * SS_COUNT + state];
}

// Gives the value last flushed, or the default before that, where GetSamplerState gives the one
// still waiting.
uint32_t RenderStateManager::GetAppliedSamplerState(int32_t stage, int32_t state) const {
    if (stage < 0 || stage >= kTextureStages || state < 0 || state >= SS_COUNT) return 0;
    return m_appliedSampler[stage * SS_COUNT + state];
}

void RenderStateManager::SetTexture(int32_t stage, GPUTexture* texture) {
    if (stage >= 0 && stage < kTextureStages) m_textures[stage] = texture;
}

GPUTexture* RenderStateManager::GetTexture(int32_t stage) const {
    return stage >= 0 && stage < kTextureStages ? m_textures[stage] : nullptr;
}

// Clears the pointer from the saved entries as well, so that a later PopState with rebind does not
// bind a texture that is gone.
void RenderStateManager::ForgetTexture(const GPUTexture* texture) {
    if (!texture) return;
    for (GPUTexture*& t : m_textures)
        if (t == texture) t = nullptr;
    for (int32_t d = 0; d < m_depth; ++d)
        for (GPUTexture*& t : m_stack[d].textures)
            if (t == texture) t = nullptr;
}

void RenderStateManager::Flush() {
    if (m_renderDirty) {
        for (int32_t i = 0; i < RS_COUNT; ++i) {
            if (!(m_renderDirty & (1ull << i))) continue;
            g_StateManager.SetRenderState(i, m_pendingRender[i]);
            // Applied must follow what was sent, since later dirty decisions compare against it.
            m_appliedRender[i] = m_pendingRender[i];
        }
        m_renderDirty = 0;
    }
    if (m_samplerDirty[0] | m_samplerDirty[1]) {
        for (int32_t j = 0; j < kSamplerStates; ++j) {
            if (!(m_samplerDirty[j / 64] & (1ull << (j % 64)))) continue;
            g_StateManager.SetSamplerState(j / SS_COUNT, j % SS_COUNT, m_pendingSampler[j]);
            m_appliedSampler[j] = m_pendingSampler[j];
        }
        m_samplerDirty[0] = m_samplerDirty[1] = 0;
    }
    m_anyDirty = 0;
}

// Resends every state, even those whose pending value equals the applied one.
void RenderStateManager::FlushAll() {
    m_renderDirty = kAllRenderBits;
    m_samplerDirty[0] = ~0ull;
    m_samplerDirty[1] = kSamplerBitsHigh;
    Flush();
}

// Saves pending values, so changes not yet flushed are kept too; nothing is sent.
void RenderStateManager::PushState() {
    Entry& e = m_stack[m_depth];
    memcpy(e.render, m_pendingRender, sizeof e.render);
    memcpy(e.sampler, m_pendingSampler, sizeof e.sampler);
    memcpy(e.textures, m_textures, sizeof e.textures);
    if (m_depth < kRenderStateStackSize - 1)
        ++m_depth;
    else
        DebugConsole->Output("GPU state stack has run out of space\n");
}

void RenderStateManager::PopState(bool rebind) {
    if (m_depth >= 1)
        --m_depth;
    else
        DebugConsole->Output("Attempting to drop below bottom of GPU state stack\n");
    const Entry& e = m_stack[m_depth];
    // Going through the setters marks only the states that differ from the applied ones; they are
    // sent at the next Flush.
    for (int32_t i = 0; i < RS_COUNT; ++i)
        SetState(i, e.render[i]);
    for (int32_t j = 0; j < kSamplerStates; ++j)
        SetSamplerState(j / SS_COUNT, j % SS_COUNT, e.sampler[j]);
    // Without rebind the stage textures stay as they are. With it, batched drawing is submitted
    // before the bindings change.
    if (rebind) {
        Batch_Flush();
        for (int32_t s = 0; s < kTextureStages; ++s)
            Graphics_SetTexture(s, e.textures[s]);
    }
}

// Reads the value saved by the latest push without popping it. An empty stack or an unknown state
// gives 0.
uint32_t RenderStateManager::PeekPrevState(int32_t state) const {
    if (m_depth == 0) {
        DebugConsole->Output(
            "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    if (state < 0 || state >= RS_COUNT) return 0;
    return m_stack[m_depth - 1].render[state];
}

// State 0 is left out. A null buffer writes nothing but still returns the word count. A double
// holds any 32-bit value exactly, so the trip through RValue loses nothing.
int32_t RenderStateManager::Serialise(IBuffer* buffer) const {
    for (int32_t i = 1; i < RS_COUNT && buffer; ++i) {
        RValue word;
        InitReal(&word, static_cast<double>(m_pendingRender[i]));
        buffer->Write(BUFFER_U32, &word);
    }
    return RS_COUNT - 1;
}

// Colour and alpha get the same pair: kind 3 sets 1 and 4 for both. Kinds outside 1 to 3 fall back
// to 5 and 6.
void Graphics_SetBlendModeKind(int32_t kind) {
    uint32_t src = 5, dest = 6;
    switch (kind) {
    case 1:
        dest = 2;
        break;
    case 2:
        dest = 4;
        break;
    case 3:
        src = 1;
        dest = 4;
        break;
    default:
        break;
    }
    g_RenderStateManager.SetState(RS_SRCBLEND, src);
    g_RenderStateManager.SetState(RS_DESTBLEND, dest);
    g_RenderStateManager.SetState(RS_SRCBLENDALPHA, src);
    g_RenderStateManager.SetState(RS_DESTBLENDALPHA, dest);
}

void Graphics_SetLighting(uint32_t flag) {
    // Only the low byte counts, so 0x100 is stored as 0.
    g_RenderStateManager.SetState(RS_LIGHTING, flag & 0xFF);
}

void Graphics_SetTextureInterpolation(bool on) {
    uint32_t v = on ? 1 : 0;
    for (int32_t s = 0; s < kTextureStages; ++s) {
        g_RenderStateManager.SetSamplerState(s, SS_MAGFILTER, v);
        g_RenderStateManager.SetSamplerState(s, SS_MINFILTER, v);
    }
}

// Looks at the magnification filter of stage 0 alone, and at its pending value, so it answers
// correctly right after the setter, before any flush.
bool Graphics_GetTextureInterpolation() {
    return g_RenderStateManager.GetSamplerState(0, SS_MAGFILTER) == 1;
}
