// StateManager: turns the numbered render and sampler states into device state: a blend, a
// depth-stencil and a rasterizer description, up to 8 samplers, and the constant buffers the
// built-in shaders read (transforms, vertex and pixel material, lights). Render-state changes only
// update a settings block and dirty flags; Apply, run right before each draw, rebuilds and binds
// exactly what is dirty. It also keeps the 8 lights and the ambient colour.
//
// The constant buffers keep the byte layouts the built-in shaders declare as std140 blocks:
// transforms 192 bytes (vertex slot 0), vertex material 16 (vertex slot 1), lights 528 (vertex
// slot 2), pixel material 32 (pixel slot 0).
#pragma once
#include "Files/Graphics/Graphics_Device.h"
#include <cstdint>

// Dirty flags.
constexpr uint32_t kStateTransform = 0x1;
constexpr uint32_t kStateBlend = 0x2;
constexpr uint32_t kStateDepthStencil = 0x4;
constexpr uint32_t kStateRasterizer = 0x8;
constexpr uint32_t kStateSampler0 = 0x10; // << stage, 0x10..0x800
constexpr uint32_t kStateSamplers = 0xFF0;
constexpr uint32_t kStatePixelMaterial = 0x1000;
constexpr uint32_t kStateVertexMaterial = 0x2000;
constexpr uint32_t kStateLighting = 0x4000;
constexpr uint32_t kStateAll = 0x7FFF;
constexpr uint32_t kStateBuiltinConstants =
    kStateTransform | kStatePixelMaterial | kStateVertexMaterial | kStateLighting;

constexpr uint32_t kTransformBufferSize = 192;
constexpr uint32_t kVertexMaterialBufferSize = 16;
constexpr uint32_t kLightingBufferSize = 528;
constexpr uint32_t kPixelMaterialBufferSize = 32;
constexpr int32_t kLightCount = 8;

// The pending device settings (saved and restored as one block).
struct StateSettings {
    uint8_t depthEnable, depthWrite, alphaTestEnable, blendEnable, fogEnable, lightingEnable, stencilEnable;
    uint32_t fillMode, cullMode, depthFunc, alphaRef, fogColour, colourWriteMask;
    float fogStart, fogEnd;
    uint32_t srcColour, destColour, srcAlpha, destAlpha, colourOp, alphaOp;
    uint32_t stencilFail, stencilDepthFail, stencilPass, stencilFunc, stencilRef, stencilReadMask,
        stencilWriteMask;
    struct Sampler {
        uint32_t magFilter, minFilter, mipFilter, addressU, addressV, maxAnisotropy;
        float minLod, maxLod, lodBias;
    } samplers[8];
};

struct Light {
    float posdir[3];
    float range;
    int32_t type; // 0 directional, 1 point
    uint8_t enabled;
    float colour[4];
};

class StateManager {
  public:
    StateManager() { SetDefaults(); }

    // Marks 0x2..0x2000 dirty; blend factors one / zero, blending off, depth test on, culling 0,
    // lighting on, fill mode 3.
    void SetDefaults();
    void SetRenderState(int32_t state, uint32_t value);
    void SetSamplerState(int32_t stage, int32_t state, uint32_t value);
    void SaveState();
    void RestoreState();
    // With full (built-in shaders) the constant buffers are uploaded too; otherwise only the state
    // objects and samplers, the constants staying dirty for the next built-in draw.
    void Apply(bool full);
    // Drops every device object (device loss, shutdown); they are made again on demand.
    void Release();

    void SetDirectionalLight(int32_t light, float x, float y, float z, uint32_t colour);
    void SetPointLight(int32_t light, float x, float y, float z, float range, uint32_t colour);
    void EnableLight(int32_t light, bool on);
    void SetAmbientLight(uint32_t colour);
    const Light& GetLight(int32_t light) const { return m_lights[light & 7]; }
    const float* GetAmbient() const { return m_ambient; }

    void MarkDirty(uint32_t flags) { m_dirty |= flags; }
    uint32_t Dirty() const { return m_dirty; }
    bool LightingMirror() const { return m_lightingMirror; }
    const StateSettings& Settings() const { return m_settings; }

    // The descriptions and constant-buffer contents Apply hands to the device (tests read them).
    BlendDesc MakeBlendDesc() const;
    DepthStencilDesc MakeDepthStencilDesc() const;
    RasterizerDesc MakeRasterizerDesc() const;
    SamplerDesc MakeSamplerDesc(int32_t stage) const;
    void FillTransformBuffer(uint8_t out[kTransformBufferSize]) const;
    void FillVertexMaterialBuffer(uint8_t out[kVertexMaterialBufferSize]) const;
    void FillLightingBuffer(uint8_t out[kLightingBufferSize]) const;
    void FillPixelMaterialBuffer(uint8_t out[kPixelMaterialBufferSize]) const;

  private:
    void Upload(DeviceHandle* buffer, int32_t stage, int32_t slot, const void* data, uint32_t size);
    // The device sampler of a description: made once and kept, since a game turns the same few
    // filter and wrap settings on and off many times a frame.
    DeviceHandle SamplerFor(const SamplerDesc& desc);

    // More than the stages, so the ones bound are never the ones dropped to make room.
    static constexpr int32_t kSamplerCacheSize = 16;
    struct CachedSampler {
        SamplerDesc desc;
        DeviceHandle handle;
    };

    uint32_t m_dirty = 0;
    StateSettings m_settings = {};
    StateSettings m_saved = {};
    bool m_savedLighting = false;
    Light m_lights[kLightCount] = {};
    float m_ambient[4] = {0, 0, 0, 1};
    bool m_lightingMirror = false;
    DeviceHandle m_samplers[8] = {};
    CachedSampler m_samplerCache[kSamplerCacheSize] = {};
    int32_t m_samplerCacheCount = 0;
    DeviceHandle m_transformBuffer = 0, m_vertexMaterialBuffer = 0, m_lightingBuffer = 0,
                 m_pixelMaterialBuffer = 0;
};

extern StateManager g_StateManager;
