/*
 * Draws distance-field glyphs through one of three shaders and moves the effect settings between
 * script structs and FontEffects. The shaders are looked up once into a static table. Each drawing
 * pass is then bracketed by a begin call, which picks a kind, uploads its thresholds and colours
 * and changes two texture filters, and an end call, which flushes the glyphs and puts the filters
 * back. One static slot records the open pass, so passes cannot nest. Effects passed by the caller
 * take precedence over the font's own.
 */
#include "Files/Font/Font_SDF.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Shader.h"
#include <algorithm>
#include <cmath>

namespace {
// The values index s_Shaders and kNames and are what s_Active holds, so the order of all three
// must agree.
enum Kind { kPlain = 0, kEffects = 1, kBlur = 2 };

// A handle stays -1 until the lookup fills it: the effects shader uses all eight, the blur shader
// the first two, the plain one none.
struct SDFShader {
    CShader* shader = nullptr;
    int32_t handles[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};
SDFShader s_Shaders[3];
const char* const kNames[3] = {"__zp_sdf_shader", "__zp_sdf_effect_shader", "__zp_sdf_blur_shader"};
// Names, counts and the write order in Font_SDFUniformValues must change together: the upload
// walks one flat float array and steps by these counts, 18 floats for effects and 6 for blur.
const char* const kEffectUniforms[] = {"kw_SDF_DrawGlow",    "kw_SDF_Glow_MinMax",    "kw_SDF_Glow_Col",
                                       "kw_SDF_DrawOutline", "kw_SDF_Outline_Thresh", "kw_SDF_Outline_Col",
                                       "kw_SDF_Core_Thresh", "kw_SDF_Core_Col"};
const char* const kBlurUniforms[] = {"kw_SDF_Blur_MinMax", "kw_SDF_Blur_Col"};
// Value counts of each uniform, in the order above.
const int32_t kEffectCounts[] = {1, 2, 4, 1, 1, 4, 1, 4};
const int32_t kBlurCounts[] = {2, 4};

// Kind of the open pass, or -1. The saved filters and stage below mean something only while this
// is 0 or more.
int32_t s_Active = -1;
uint32_t s_SavedFilters[2] = {0, 0};
int32_t s_SavedStage = 0;

// Keeps a threshold strictly inside 0..1, however large the distance is against the spread.
float Clamp(float v) {
    return std::clamp(v, 0.001f, 0.9999f);
}

// Red, green, blue of a 0xBBGGRR word and an alpha.
float* Colour(float* out, uint32_t c, float alpha) {
    // The top byte of the word is ignored. 0x0080FF gives red 1.0, green 128/255 (about 0.502) and
    // blue 0.
    out[0] = static_cast<float>(c & 0xFF) / 255.0f;
    out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
    out[3] = alpha;
    // Points past the four floats written, so the caller can go on filling the same array.
    return out + 4;
}
} // namespace

void Font_ResetSDFShaders() {
    // Restores no filters and flushes nothing, so an open pass must be ended before this call.
    for (SDFShader& s : s_Shaders)
        s = SDFShader{};
    s_Active = -1;
}

void Font_InitSDFShaders() {
    // Clearing first matters because a shader that is not found is skipped below, and its entry
    // would otherwise keep the old pointer.
    Font_ResetSDFShaders();
    for (int k = 0; k < 3; ++k) {
        int32_t index = Shader_FindByName(kNames[k]);
        CShader* shader = index >= 0 ? Shader_Get(index) : nullptr;
        if (!shader) continue;
        s_Shaders[k].shader = shader;
        if (k == kEffects)
            for (int i = 0; i < 8; ++i)
                s_Shaders[k].handles[i] = Shader_GetUniformLocation(shader, kEffectUniforms[i]);
        if (k == kBlur)
            for (int i = 0; i < 2; ++i)
                s_Shaders[k].handles[i] = Shader_GetUniformLocation(shader, kBlurUniforms[i]);
    }
}

bool Font_HasShadowPass(const CFontKW* font, const FontEffects* effects) {
    if (!font) return false;
    const FontEffects& e = effects ? *effects : font->effects;
    return !Shader_GetApplied() && font->sdfEnabled && e.enabled && e.dropShadowEnable;
}

int32_t Font_SDFUniformValues(int32_t kind, int32_t spread, const FontEffects& e, float out[20]) {
    // Distances become thresholds of the 0..1 field, 0.5 on the glyph's edge.
    float k = spread != 0 ? 1.0f / (2.0f * static_cast<float>(spread)) : 0.0f;
    // A greater distance gives a lower threshold. With spread 8, thickness 0 and d = 4, k is 1/16
    // and the result is 1 - (0.25 + 0.5) = 0.25. A spread of 0 makes k 0, so every threshold is
    // 0.5.
    auto T = [&](float d) { return Clamp(1.0f - ((e.thickness + d) * k + 0.5f)); };
    float* p = out;
    // The glow's end goes before its start because the farther distance has the lower threshold,
    // which makes it the minimum.
    if (kind == kEffects) {
        *p++ = e.glowEnable ? 1.0f : 0.0f;
        *p++ = T(e.glowEnd);
        *p++ = T(e.glowStart);
        p = Colour(p, e.glowColour, e.glowAlpha);
        *p++ = e.outlineEnable ? 1.0f : 0.0f;
        *p++ = T(e.outlineDistance);
        p = Colour(p, e.outlineColour, e.outlineAlpha);
        *p++ = T(0.0f);
        p = Colour(p, e.coreColour, e.coreAlpha);
    } else if (kind == kBlur) {
        // Half the softness goes to each side of the glyph's edge. Softness 4 with spread 8 and
        // thickness 0 gives h = 2 and a range of 0.375 to 0.625.
        float h = e.dropShadowSoftness * 0.5f;
        *p++ = Clamp(1.0f - ((e.thickness + h) * k + 0.5f));
        *p++ = 1.0f - ((e.thickness - h) * k + 0.5f);
        p = Colour(p, e.dropShadowColour, e.dropShadowAlpha);
    }
    // The number of floats written: 18 for effects, 6 for blur, and 0 for plain, which leaves the
    // array untouched.
    return static_cast<int32_t>(p - out);
}

void Font_BeginSDFShader(CFontKW* font, bool shadowPass, const FontEffects* effects) {
    if (!font) return;
    // The spread belongs to the whole FreeType library, so it is switched only when this font's
    // differs from the last one set. A refused spread is not recorded, so the next pass tries
    // again.
    if (font->IsFreeType() && font->sdfSpread != g_FontDefaultSpread) {
        if (Font_SetLibrarySpread(font->sdfSpread))
            g_FontDefaultSpread = font->sdfSpread;
        else
            DebugConsolePrintf("Could not set spread value of %d for SDF rendering of font %s\n",
                               font->sdfSpread, font->hasName ? font->name.c_str() : "unknown");
    }
    const FontEffects& e = effects ? *effects : font->effects;
    if (Shader_GetApplied()) return; // the user's shader draws the glyphs
    // Disabled effects give the plain shader even in a shadow pass. A shadow pass without a drop
    // shadow falls back to the effects shader.
    int32_t kind = !e.enabled ? kPlain : (shadowPass && e.dropShadowEnable ? kBlur : kEffects);
    SDFShader& s = s_Shaders[kind];
    // With the shader absent or a pass already open, s_Active is left as it was, so the end call
    // closes only a pass that really began.
    if (!s.shader || s_Active >= 0) return;
    Shader_SetPending(s.shader);
    Shader_ApplyPending();
    if (kind != kPlain) {
        float values[20];
        Font_SDFUniformValues(kind, font->sdfSpread, e, values);
        const int32_t* counts = kind == kEffects ? kEffectCounts : kBlurCounts;
        int32_t n = kind == kEffects ? 8 : 2;
        const float* v = values;
        for (int32_t i = 0; i < n; ++i) {
            Shader_SetUniformFloat(s.handles[i], counts[i], v);
            v += counts[i];
        }
    }
    // Distance fields are read between texels.
    s_SavedStage = std::max(0, s.shader->baseTextureSlot);
    // Both filters are read before they are overridden, from the shader's base texture stage, or
    // stage 0 when its slot is negative.
    s_SavedFilters[0] = g_RenderStateManager.GetSamplerState(s_SavedStage, SS_MAGFILTER);
    s_SavedFilters[1] = g_RenderStateManager.GetSamplerState(s_SavedStage, SS_MINFILTER);
    g_RenderStateManager.SetSamplerState(s_SavedStage, SS_MAGFILTER, 1);
    g_RenderStateManager.SetSamplerState(s_SavedStage, SS_MINFILTER, 1);
    s_Active = kind;
}

void Font_EndSDFShader() {
    if (s_Active < 0) return;
    Batch_Flush(); // the glyphs of the pass are drawn with the shader and filters of the pass
    g_RenderStateManager.SetSamplerState(s_SavedStage, SS_MAGFILTER, s_SavedFilters[0]);
    g_RenderStateManager.SetSamplerState(s_SavedStage, SS_MINFILTER, s_SavedFilters[1]);
    // No earlier shader needs to come back: a pass begins only when none was applied.
    Shader_SetPending(nullptr);
    Shader_ApplyPending();
    s_Active = -1;
}

int32_t Font_ActiveSDFKind() {
    return s_Active;
}

namespace {
constexpr uint32_t kMemberFlags = PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE;

// One row per numeric setting: its script name, the field it fills and the range it is clamped to.
struct NumberKey {
    const char* key;
    float FontEffects::*field;
    float low, high;
};
const NumberKey kNumbers[] = {{"thickness", &FontEffects::thickness, -32, 32},
                              {"coreAlpha", &FontEffects::coreAlpha, 0, 1},
                              {"glowStart", &FontEffects::glowStart, 0, 64},
                              {"glowEnd", &FontEffects::glowEnd, 0, 64},
                              {"glowAlpha", &FontEffects::glowAlpha, 0, 1},
                              {"outlineDistance", &FontEffects::outlineDistance, 0, 64},
                              {"outlineAlpha", &FontEffects::outlineAlpha, 0, 1},
                              {"dropShadowSoftness", &FontEffects::dropShadowSoftness, 0, 64},
                              {"dropShadowOffsetX", &FontEffects::dropShadowOffsetX, -INFINITY, INFINITY},
                              {"dropShadowOffsetY", &FontEffects::dropShadowOffsetY, -INFINITY, INFINITY},
                              {"dropShadowAlpha", &FontEffects::dropShadowAlpha, 0, 1}};
struct BoolKey {
    const char* key;
    bool FontEffects::*field;
};
const BoolKey kBools[] = {{"glowEnable", &FontEffects::glowEnable},
                          {"outlineEnable", &FontEffects::outlineEnable},
                          {"dropShadowEnable", &FontEffects::dropShadowEnable}};
// Both spellings of the script name lead to the same field.
struct ColourKey {
    const char* key;
    const char* other;
    uint32_t FontEffects::*field;
};
const ColourKey kColours[] = {{"coreColour", "coreColor", &FontEffects::coreColour},
                              {"glowColour", "glowColor", &FontEffects::glowColour},
                              {"outlineColour", "outlineColor", &FontEffects::outlineColour},
                              {"dropShadowColour", "dropShadowColor", &FontEffects::dropShadowColour}};
} // namespace

namespace {
// The member of that name when the struct holds one (a known name can have an unset cell).
RValue* Present(ZPObjectBase* o, const char* key) {
    RValue* cell = FindStructMemberRef(o, key);
    return cell && cell->Kind() != KIND_UNSET ? cell : nullptr;
}
} // namespace

// Merges into the existing settings: a member that is absent or unset keeps its current value, and
// anything but a struct changes nothing. Values are stored as they are read, so an error raised by
// a converter leaves the earlier ones set.
void Font_SetEffects(FontEffects& e, RValue* value) {
    if (!value || value->Kind() != KIND_STRUCT || !value->pObj) return;
    ZPObjectBase* o = value->pObj;
    for (const NumberKey& k : kNumbers)
        if (RValue* cell = Present(o, k.key)) {
            float v = ArgFloat(cell, 0);
            // A NaN would pass through std::clamp unchanged, so it becomes the upper limit
            // instead. A thickness of 40 is stored as 32.
            e.*k.field = std::isnan(v) ? k.high : std::clamp(v, k.low, k.high);
        }
    for (const BoolKey& k : kBools)
        if (RValue* cell = Present(o, k.key)) e.*k.field = ArgBool(cell, 0);
    for (const ColourKey& k : kColours) {
        // When a struct holds both spellings, the first one wins.
        RValue* cell = Present(o, k.key);
        if (!cell) cell = Present(o, k.other);
        if (cell) e.*k.field = ArgUInt32(cell, 0);
    }
}

// Writes the same names Font_SetEffects reads, so the struct can be handed back to it. Colours go
// out as plain numbers under the "Colour" spelling only.
void Font_GetEffects(const FontEffects& e, RValue* out) {
    NewObjectValue(out);
    ConstructPlainStruct(out);
    ZPObjectBase* o = out->pObj;
    auto real = [&](const char* key, double v) { AddStructMemberReal(o, key, v, kMemberFlags); };
    auto flag = [&](const char* key, bool v) { AddStructMemberBool(o, key, v ? 1 : 0, kMemberFlags); };
    real("thickness", e.thickness);
    real("coreColour", e.coreColour);
    real("coreAlpha", e.coreAlpha);
    flag("glowEnable", e.glowEnable);
    real("glowStart", e.glowStart);
    real("glowEnd", e.glowEnd);
    real("glowColour", e.glowColour);
    real("glowAlpha", e.glowAlpha);
    flag("outlineEnable", e.outlineEnable);
    real("outlineDistance", e.outlineDistance);
    real("outlineColour", e.outlineColour);
    real("outlineAlpha", e.outlineAlpha);
    flag("dropShadowEnable", e.dropShadowEnable);
    real("dropShadowSoftness", e.dropShadowSoftness);
    real("dropShadowOffsetX", e.dropShadowOffsetX);
    real("dropShadowOffsetY", e.dropShadowOffsetY);
    real("dropShadowColour", e.dropShadowColour);
    real("dropShadowAlpha", e.dropShadowAlpha);
}
