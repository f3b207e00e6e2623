/*
 * Setters keep numbered states as raw values in m_settings and raise dirty flags; none of them
 * talks to the device. Apply reads the flags, lets the Make and Fill methods translate the raw
 * values, hands the results to g_GraphicsDevice and clears the flags it has served. Samplers pass
 * through a small cache of device objects, while the constant buffers are created at their first
 * upload and then rewritten. Because saving and restoring copy only raw values, a restore just has
 * to raise the flags again and leave the work to the next Apply.
 */
#include "Files/Graphics/Graphics_StateManager.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_View.h"
#include <algorithm>
#include <cstring>
#include <iterator>
#include <initializer_list>

// The constructor runs SetDefaults, so the first Apply that finds a device already has blend,
// depth-stencil, rasterizer and sampler state to send.
StateManager g_StateManager;

// Fields not assigned here keep their values, which are zero when the constructor calls this,
// since member initialisers run before its body. The transform and lighting flags stay as they are
// because nothing set here feeds those two buffers.
void StateManager::SetDefaults() {
    m_dirty |= kStateBlend | kStateDepthStencil | kStateRasterizer | kStateSamplers | kStatePixelMaterial |
               kStateVertexMaterial;
    // Raw 2 translates to One, and raw 1 falls through to Zero in both factor functions: the
    // source counts fully and the target not at all.
    m_settings.srcColour = m_settings.srcAlpha = 2;
    m_settings.destColour = m_settings.destAlpha = 1;
    m_settings.blendEnable = 0;
    m_settings.depthEnable = 1;
    m_settings.cullMode = 0;
    m_settings.lightingEnable = 1;
    m_lightingMirror = true;
    // MakeRasterizerDesc asks for wireframe only on 1 and 2, so 3 gives solid fill.
    m_settings.fillMode = 3;
}

// Values are stored untranslated; an out-of-range number gets its fallback later, in the Make
// methods. On/off states take anything nonzero as on. The flag goes up even when the value is
// unchanged, and it must name every group that reads the field, or the device keeps the old
// setting.
void StateManager::SetRenderState(int32_t state, uint32_t value) {
    StateSettings& s = m_settings;
    uint8_t on = value != 0;
    switch (state) {
    case RS_ZTESTENABLE:
        s.depthEnable = on;
        m_dirty |= kStateDepthStencil;
        break;
    case RS_FILLMODE:
        s.fillMode = value;
        m_dirty |= kStateRasterizer;
        break;
    case RS_ZWRITEENABLE:
        s.depthWrite = on;
        m_dirty |= kStateDepthStencil;
        break;
    case RS_ALPHATESTENABLE:
        s.alphaTestEnable = on;
        m_dirty |= kStatePixelMaterial;
        break;
    case RS_SRCBLEND:
        s.srcColour = value;
        m_dirty |= kStateBlend;
        break;
    case RS_DESTBLEND:
        s.destColour = value;
        m_dirty |= kStateBlend;
        break;
    case RS_CULLMODE:
        s.cullMode = value;
        m_dirty |= kStateRasterizer;
        break;
    case RS_ZFUNC:
        s.depthFunc = value;
        m_dirty |= kStateDepthStencil;
        break;
    case RS_ALPHAREF:
        s.alphaRef = value;
        m_dirty |= kStatePixelMaterial;
        break;
    case RS_ALPHABLENDENABLE:
        s.blendEnable = on;
        m_dirty |= kStateBlend;
        break;
    case RS_FOGENABLE:
        s.fogEnable = on;
        // Both material buffers carry the fog switch, so flagging just one would leave the vertex
        // and pixel shaders disagreeing about fog.
        m_dirty |= kStatePixelMaterial | kStateVertexMaterial;
        break;
    case RS_FOGCOLOR:
        s.fogColour = value;
        m_dirty |= kStatePixelMaterial;
        break;
    case RS_FOGSTART:
        // The float travels as its bit pattern: 0x42C80000 arrives as 100.0, where a numeric
        // conversion would give 1120403456.
        s.fogStart = __builtin_bit_cast(float, value);
        m_dirty |= kStateVertexMaterial;
        break;
    case RS_FOGEND:
        s.fogEnd = __builtin_bit_cast(float, value);
        m_dirty |= kStateVertexMaterial;
        break;
    case RS_LIGHTING:
        s.lightingEnable = on;
        // LightingMirror() reads this copy, so it has to change together with lightingEnable.
        m_lightingMirror = on;
        m_dirty |= kStateVertexMaterial;
        break;
    case RS_COLORWRITEENABLE:
        s.colourWriteMask = value;
        m_dirty |= kStateBlend;
        break;
    case RS_STENCILENABLE:
        s.stencilEnable = on;
        m_dirty |= kStateDepthStencil;
        break;
    case RS_STENCILFAIL:
        s.stencilFail = value;
        m_dirty |= kStateDepthStencil;
        break;
    case RS_STENCILZFAIL:
        s.stencilDepthFail = value;
        m_dirty |= kStateDepthStencil;
        break;
    case RS_STENCILPASS:
        s.stencilPass = value;
        m_dirty |= kStateDepthStencil;
        break;
    case RS_STENCILFUNC:
        s.stencilFunc = value;
        m_dirty |= kStateDepthStencil;
        break;
    case RS_STENCILREF:
        s.stencilRef = value;
        m_dirty |= kStateDepthStencil;
        break;
    case RS_STENCILMASK:
        s.stencilReadMask = value;
        m_dirty |= kStateDepthStencil;
        break;
    case RS_STENCILWRITEMASK:
        s.stencilWriteMask = value;
        m_dirty |= kStateDepthStencil;
        break;
    case RS_SRCBLENDALPHA:
        s.srcAlpha = value;
        m_dirty |= kStateBlend;
        break;
    case RS_DESTBLENDALPHA:
        s.destAlpha = value;
        m_dirty |= kStateBlend;
        break;
    case RS_BLENDOP:
        s.colourOp = value;
        m_dirty |= kStateBlend;
        break;
    case RS_BLENDOPALPHA:
        s.alphaOp = value;
        m_dirty |= kStateBlend;
        break;
    default: // 0, 3, 11, 14, 16, 19, 20, 22, 23, 33: nothing to translate
        break;
    }
}

// Stages outside 0 to 7 are ignored. The value is stored whether or not a texture is bound, but
// the stage's flag, for example 0x80 for stage 3, goes up only when one is.
void StateManager::SetSamplerState(int32_t stage, int32_t state, uint32_t value) {
    if (stage < 0 || stage >= 8) return;
    StateSettings::Sampler& s = m_settings.samplers[stage];
    // The two mip limits and the bias arrive as float bits; the other states use the integer as it
    // is.
    float f = __builtin_bit_cast(float, value);
    switch (state) {
    case SS_MAGFILTER:
        s.magFilter = value;
        break;
    case SS_MINFILTER:
        s.minFilter = value;
        break;
    case SS_ADDRESSU:
        s.addressU = value;
        break;
    case SS_ADDRESSV:
        s.addressV = value;
        break;
    case SS_MIPFILTER:
        s.mipFilter = value;
        break;
    case SS_MINMIP:
        s.minLod = f;
        break;
    case SS_MAXMIP:
        s.maxLod = f;
        break;
    case SS_MIPBIAS:
        s.lodBias = f;
        break;
    case SS_MAXANISO:
        s.maxAnisotropy = value;
        break;
    default: // mipenable is read by texture binding, not by the sampler
        return;
    }
    // The new values reach the device at the stage's next rebuild, which a bound texture asks for.
    if (GR_D3D_StageHasTexture(stage)) m_dirty |= kStateSampler0 << stage;
}

// There is one save slot, so a second save replaces the first. Lights, ambient colour and dirty
// flags are not part of it.
void StateManager::SaveState() {
    m_saved = m_settings;
    m_savedLighting = m_lightingMirror;
}

// The device still holds whatever was applied since the save, and no comparison is made, so every
// group built from m_settings is flagged.
void StateManager::RestoreState() {
    m_settings = m_saved;
    m_dirty |= kStateBlend | kStateDepthStencil | kStateRasterizer | kStateSamplers | kStatePixelMaterial |
               kStateVertexMaterial;
    m_lightingMirror = m_savedLighting;
}

namespace {
// Raw 1 and unlisted numbers such as 12 or 13 end as Zero.
BlendFactor ColourFactor(uint32_t v) {
    switch (v) {
    case 2:
        return BlendFactor::One;
    case 3:
        return BlendFactor::SrcColour;
    case 4:
        return BlendFactor::InvSrcColour;
    case 5:
        return BlendFactor::SrcAlpha;
    case 6:
        return BlendFactor::InvSrcAlpha;
    case 7:
        return BlendFactor::DestAlpha;
    case 8:
        return BlendFactor::InvDestAlpha;
    case 9:
        return BlendFactor::DestColour;
    case 10:
        return BlendFactor::InvDestColour;
    case 11:
        return BlendFactor::SrcAlphaSaturate;
    case 14:
        return BlendFactor::Constant;
    case 15:
        return BlendFactor::InvConstant;
    default:
        return BlendFactor::Zero;
    }
}

// Alpha factors may not name colours: colour factors become their alpha counterparts.
BlendFactor AlphaFactor(uint32_t v) {
    // Raw 9, the target colour, becomes DestAlpha just as 7 does, so one raw number can serve both
    // the colour and the alpha half of a blend.
    switch (v) {
    case 3:
    case 5:
        return BlendFactor::SrcAlpha;
    case 4:
    case 6:
        return BlendFactor::InvSrcAlpha;
    case 7:
    case 9:
        return BlendFactor::DestAlpha;
    case 8:
    case 10:
        return BlendFactor::InvDestAlpha;
    case 2:
    case 11:
    case 14:
    case 15:
        // These four are valid for alpha as they stand, so the colour table's answer is used
        // unchanged.
        return ColourFactor(v);
    default:
        return BlendFactor::Zero;
    }
}

// The cast relies on BlendOp numbering its first five values like the raw states. v is unsigned,
// so the upper bound is the only check needed.
BlendOp Op(uint32_t v) {
    return v <= 4 ? static_cast<BlendOp>(v) : BlendOp::Add;
}

// Raw comparisons count from 1 and the enum from 0: raw 4 becomes enum value 3. Zero, 8 and
// anything larger give Always, so an unset function lets everything pass.
CompareFunc Compare(uint32_t v) {
    return v >= 1 && v <= 7 ? static_cast<CompareFunc>(v - 1) : CompareFunc::Always;
}

// The same shift by one, for 2 to 8; raw 1 and every number outside the range leave the stencil
// value as it is.
StencilOp Stencil(uint32_t v) {
    return v >= 2 && v <= 8 ? static_cast<StencilOp>(v - 1) : StencilOp::Keep;
}

// Copying bytes avoids writing an int through a uint8_t pointer, which need not be aligned for
// one.
void PutInt(uint8_t* out, int32_t v) {
    memcpy(out, &v, 4);
}
void PutFloat(uint8_t* out, float v) {
    memcpy(out, &v, 4);
}
} // namespace

BlendDesc StateManager::MakeBlendDesc() const {
    const StateSettings& s = m_settings;
    BlendDesc d{};
    d.enable = s.blendEnable != 0;
    d.srcColour = ColourFactor(s.srcColour);
    d.destColour = ColourFactor(s.destColour);
    d.colourOp = Op(s.colourOp);
    d.srcAlpha = AlphaFactor(s.srcAlpha);
    d.destAlpha = AlphaFactor(s.destAlpha);
    d.alphaOp = Op(s.alphaOp);
    // Only the low four bits, one per colour channel, reach the device: 0xFFFFFFFF becomes 15.
    d.writeMask = static_cast<uint8_t>(s.colourWriteMask & 15);
    return d;
}

// The stencil reference is not part of the description; Apply passes it beside it. Both masks are
// cut to their low 8 bits.
DepthStencilDesc StateManager::MakeDepthStencilDesc() const {
    const StateSettings& s = m_settings;
    DepthStencilDesc d{};
    d.depthEnable = s.depthEnable != 0;
    d.depthWrite = s.depthWrite != 0;
    d.depthFunc = Compare(s.depthFunc);
    d.stencilEnable = s.stencilEnable != 0;
    d.readMask = static_cast<uint8_t>(s.stencilReadMask);
    d.writeMask = static_cast<uint8_t>(s.stencilWriteMask);
    d.fail = Stencil(s.stencilFail);
    d.depthFail = Stencil(s.stencilDepthFail);
    d.pass = Stencil(s.stencilPass);
    d.stencilFunc = Compare(s.stencilFunc);
    return d;
}

// Cull numbers other than 1 and 2 draw both faces.
RasterizerDesc StateManager::MakeRasterizerDesc() const {
    RasterizerDesc d{};
    d.wireframe = m_settings.fillMode == 1 || m_settings.fillMode == 2;
    d.cull = m_settings.cullMode == 1   ? CullMode::Front
             : m_settings.cullMode == 2 ? CullMode::Back
                                        : CullMode::None;
    return d;
}

// The stage is wrapped by the mask instead of rejected, so 9 reads stage 1.
SamplerDesc StateManager::MakeSamplerDesc(int32_t stage) const {
    const StateSettings::Sampler& s = m_settings.samplers[stage & 7];
    SamplerDesc d{};
    // Mip filter 2 means anisotropic sampling, 1 linear mips; the two exclude each other because
    // they come from one field.
    d.anisotropic = s.mipFilter == 2;
    d.minLinear = s.minFilter == 1;
    d.magLinear = s.magFilter == 1;
    d.mipLinear = s.mipFilter == 1;
    // Address mode 0 wraps; every other value turns wrapping off for that axis.
    d.wrapU = s.addressU == 0;
    d.wrapV = s.addressV == 0;
    d.lodBias = s.lodBias;
    d.maxAnisotropy = s.maxAnisotropy;
    d.minLod = s.minLod;
    d.maxLod = s.maxLod;
    return d;
}

// Three 64-byte matrices lie back to back at offsets 0, 64 and 128. The combined one is computed
// here from world-view and projection, so it always matches the world-view matrix beside it.
void StateManager::FillTransformBuffer(uint8_t out[kTransformBufferSize]) const {
    Matrix44 world, worldView, projection, wvp;
    Graphics_GetMatrix(MATRIX_WORLD, &world);
    Graphics_GetMatrix(MATRIX_WORLD_VIEW, &worldView);
    Graphics_GetMatrix(MATRIX_PROJECTION, &projection);
    Matrix_Multiply(&wvp, &worldView, &projection);
    memcpy(out, world.m, 64);
    memcpy(out + 64, worldView.m, 64);
    memcpy(out + 128, wvp.m, 64);
}

void StateManager::FillVertexMaterialBuffer(uint8_t out[kVertexMaterialBufferSize]) const {
    const StateSettings& s = m_settings;
    float range = s.fogEnd - s.fogStart;
    PutInt(out, s.lightingEnable ? 1 : 0);
    PutInt(out + 4, s.fogEnable ? 1 : 0);
    PutFloat(out + 8, s.fogStart);
    // Stores the reciprocal of the fog distance: start 100 and end 300 give 1 / 200 = 0.005. An
    // empty or reversed range gives 1, which also avoids dividing by zero.
    PutFloat(out + 12, range > 0 ? 1.0f / range : 1.0f);
}

// After 16 bytes of ambient colour come two arrays of eight 32-byte records, directional lights
// first and point lights second. Each light owns the same index in both arrays but fills only the
// one of its type.
void StateManager::FillLightingBuffer(uint8_t out[kLightingBufferSize]) const {
    memcpy(out, m_ambient, 16);
    for (int32_t i = 0; i < kLightCount; ++i) {
        const Light& l = m_lights[i];
        for (int32_t type = 0; type < 2; ++type) {
            // Point light 3 lands at 16 + 256 + 96 = 368. The last record starts at 496 and ends
            // at 528, the buffer's size.
            uint8_t* rec = out + 16 + type * 256 + i * 32;
            // Filler for disabled lights and the other type's array: a unit vector along y, range
            // 1 and black. The colour adds no light, and neither the vector nor the range is zero.
            const float unused[8] = {0, 1, 0, 1, 0, 0, 0, 0};
            if (l.enabled && l.type == type) {
                memcpy(rec, l.posdir, 12);
                PutFloat(rec + 12, l.range);
                memcpy(rec + 16, l.colour, 16);
            } else {
                memcpy(rec, unused, 32);
            }
        }
    }
}

// Writes 24 of the 32 bytes, which is why Apply zeroes its array before calling this.
void StateManager::FillPixelMaterialBuffer(uint8_t out[kPixelMaterialBufferSize]) const {
    const StateSettings& s = m_settings;
    PutInt(out, s.fogEnable ? 1 : 0);
    // The lowest byte comes first: fog colour 0x0000FF gives 1, 0, 0.
    for (int32_t c = 0; c < 3; ++c)
        PutFloat(out + 4 + 4 * c, static_cast<float>((s.fogColour >> (8 * c)) & 0xFF) / 255.0f);
    PutInt(out + 16, s.alphaTestEnable ? 1 : 0);
    // Scales the reference from 0..255 to 0..1, so 128 becomes about 0.502.
    PutFloat(out + 20, static_cast<float>(s.alphaRef) / 255.0f);
}

// Takes the handle by address so that a buffer created here stays in its member for later uploads,
// until Release. Without a buffer nothing is updated or bound.
void StateManager::Upload(DeviceHandle* buffer, int32_t stage, int32_t slot, const void* data,
                          uint32_t size) {
    GraphicsDevice* dev = g_GraphicsDevice;
    if (!*buffer) *buffer = dev->CreateBuffer(BufferKind::Constant, size, false);
    if (!*buffer) return;
    dev->UpdateBuffer(*buffer, 0, data, size);
    dev->BindConstantBuffer(stage, slot, *buffer);
}

void StateManager::Apply(bool full) {
    GraphicsDevice* dev = g_GraphicsDevice;
    // Without a device the flags stay up, so changes made before it exists are sent later.
    if (!m_dirty || !dev) return;
    if (full) {
        if (m_dirty & kStateTransform) {
            uint8_t data[kTransformBufferSize];
            FillTransformBuffer(data);
            Upload(&m_transformBuffer, 0, 0, data, sizeof data);
        }
        if (m_dirty & kStateVertexMaterial) {
            uint8_t data[kVertexMaterialBufferSize];
            FillVertexMaterialBuffer(data);
            Upload(&m_vertexMaterialBuffer, 0, 1, data, sizeof data);
        }
        if (m_dirty & kStateLighting) {
            uint8_t data[kLightingBufferSize];
            FillLightingBuffer(data);
            Upload(&m_lightingBuffer, 0, 2, data, sizeof data);
        }
        if (m_dirty & kStatePixelMaterial) {
            uint8_t data[kPixelMaterialBufferSize] = {};
            FillPixelMaterialBuffer(data);
            Upload(&m_pixelMaterialBuffer, 1, 0, data, sizeof data);
        }
    }
    // The state groups go out for custom shaders too; only the constant buffers above depend on
    // full.
    if (m_dirty & kStateBlend) dev->ApplyBlend(MakeBlendDesc());
    if (m_dirty & kStateDepthStencil) dev->ApplyDepthStencil(MakeDepthStencilDesc(), m_settings.stencilRef);
    if (m_dirty & kStateRasterizer) dev->ApplyRasterizer(MakeRasterizerDesc());
    if (m_dirty & kStateSamplers) {
        // Remembers the highest stage rebuilt. Every stage from 0 up to it is then bound, clean
        // ones included: if only stage 2 was dirty, stages 0, 1 and 2 are bound.
        int32_t last = -1;
        for (int32_t stage = 0; stage < 8; ++stage) {
            if (!(m_dirty & (kStateSampler0 << stage))) continue;
            // Storing the handle at once matters: SamplerFor looks in m_samplers to see which
            // samplers it may not release while later stages are rebuilt.
            m_samplers[stage] = SamplerFor(MakeSamplerDesc(stage));
            m_dirty &= ~(kStateSampler0 << stage);
            last = stage;
        }
        for (int32_t stage = 0; stage <= last; ++stage)
            dev->BindSampler(stage, m_samplers[stage]);
    }
    // The loop has already cleared the sampler bits, so a full Apply ends with no flags. Otherwise
    // the constant-buffer bits survive: 0x4006 becomes 0x4000, and the lights wait for the next
    // built-in draw.
    m_dirty &= full ? kStateSamplers : kStateBuiltinConstants;
}

namespace {
// Field by field, floats by their bits: padding never counts, and a NaN level still finds its sampler.
bool SameSampler(const SamplerDesc& a, const SamplerDesc& b) {
    // Comparing bits makes a NaN equal to itself, which == would not, so such a description does
    // not create another sampler at every request.
    const auto bits = [](float f) { return __builtin_bit_cast(uint32_t, f); };
    return a.anisotropic == b.anisotropic && a.minLinear == b.minLinear && a.magLinear == b.magLinear &&
           a.mipLinear == b.mipLinear && a.wrapU == b.wrapU && a.wrapV == b.wrapV &&
           bits(a.lodBias) == bits(b.lodBias) && a.maxAnisotropy == b.maxAnisotropy &&
           bits(a.minLod) == bits(b.minLod) && bits(a.maxLod) == bits(b.maxLod);
}
} // namespace

// Looks through the cache linearly and creates a sampler only on a miss. The cache keeps
// ownership; callers get a handle they must not release.
DeviceHandle StateManager::SamplerFor(const SamplerDesc& desc) {
    for (int32_t i = 0; i < m_samplerCacheCount; ++i)
        if (m_samplerCache[i].handle && SameSampler(m_samplerCache[i].desc, desc))
            return m_samplerCache[i].handle;
    GraphicsDevice* dev = g_GraphicsDevice;
    if (m_samplerCacheCount == kSamplerCacheSize) {
        // Full: the oldest sampler no stage holds makes room.
        int32_t victim = 0;
        // The search cannot run off the end: eight stages hold at most eight different handles,
        // and the full cache has sixteen entries.
        while (std::find(std::begin(m_samplers), std::end(m_samplers), m_samplerCache[victim].handle) !=
               std::end(m_samplers))
            ++victim;
        if (m_samplerCache[victim].handle) dev->ReleaseSampler(m_samplerCache[victim].handle);
        // Closing the gap keeps the entries in order of creation, so the lowest index is still the
        // oldest.
        std::move(m_samplerCache + victim + 1, m_samplerCache + m_samplerCacheCount, m_samplerCache + victim);
        --m_samplerCacheCount;
    }
    const DeviceHandle handle = dev->CreateSampler(desc);
    // A sampler the device refused is not kept: the next request tries again, as before.
    if (handle) m_samplerCache[m_samplerCacheCount++] = {desc, handle};
    return handle;
}

// Without a device the handles are simply forgotten. The dirty flags are not raised here, so a
// buffer or sampler is made again once its flag is next set.
void StateManager::Release() {
    GraphicsDevice* dev = g_GraphicsDevice;
    for (int32_t i = 0; i < m_samplerCacheCount; ++i)
        if (m_samplerCache[i].handle && dev) dev->ReleaseSampler(m_samplerCache[i].handle);
    m_samplerCacheCount = 0;
    // These are copies of handles the cache owned and has just released, so they are cleared
    // without a second release.
    for (DeviceHandle& s : m_samplers)
        s = 0;
    for (DeviceHandle* b :
         {&m_transformBuffer, &m_vertexMaterialBuffer, &m_lightingBuffer, &m_pixelMaterialBuffer}) {
        if (*b && dev) dev->ReleaseBuffer(*b);
        *b = 0;
    }
}

namespace {
// Reads the lowest byte as the first channel and ignores the top byte; the fourth value is fixed
// at 1.
void ColourToFloats(uint32_t colour, float out[4]) {
    for (int32_t c = 0; c < 3; ++c)
        out[c] = static_cast<float>((colour >> (8 * c)) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}
} // namespace

// Sets type, direction and colour but leaves range and the enabled switch alone, so a light shows
// only after EnableLight. Indices outside 0 to 7 are ignored.
void StateManager::SetDirectionalLight(int32_t light, float x, float y, float z, uint32_t colour) {
    if (light < 0 || light >= kLightCount) return;
    Light& l = m_lights[light];
    l.type = 0;
    l.posdir[0] = x;
    l.posdir[1] = y;
    l.posdir[2] = z;
    ColourToFloats(colour, l.colour);
    m_dirty |= kStateLighting;
}

// Shares its slot with the directional form: the later call decides the type, and the record in
// the other array turns to filler at the next upload.
void StateManager::SetPointLight(int32_t light, float x, float y, float z, float range, uint32_t colour) {
    if (light < 0 || light >= kLightCount) return;
    Light& l = m_lights[light];
    l.type = 1;
    l.posdir[0] = x;
    l.posdir[1] = y;
    l.posdir[2] = z;
    l.range = range;
    ColourToFloats(colour, l.colour);
    m_dirty |= kStateLighting;
}

// Position, colour and type survive being switched off, so switching back on needs no new setup.
void StateManager::EnableLight(int32_t light, bool on) {
    if (light < 0 || light >= kLightCount) return;
    m_lights[light].enabled = on ? 1 : 0;
    m_dirty |= kStateLighting;
}

void StateManager::SetAmbientLight(uint32_t colour) {
    ColourToFloats(colour, m_ambient);
    m_dirty |= kStateLighting;
}
