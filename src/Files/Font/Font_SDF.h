// Signed-distance-field fonts: the three shaders their glyphs are drawn through (plain, effects and
// the blurred drop shadow), found by name in the game's shader table after loading, the choice of
// shader per drawing pass with its uniforms, and the effect settings read from and written to
// script structs.
#pragma once
#include "Files/Font/Font_Class.h"

struct RValue;

// Finds the shaders "__zp_sdf_shader", "__zp_sdf_effect_shader" and "__zp_sdf_blur_shader" and the
// uniforms they take (after the last chunk of the data file); an absent one stays absent.
void Font_InitSDFShaders();
// Forgets the shaders (the shader table is about to be replaced or freed).
void Font_ResetSDFShaders();
// Whether a text draws a drop-shadow pass first: no user shader applied, the font SDF-enabled and
// the effects (the given ones, else the font's own) enabled with a drop shadow.
bool Font_HasShadowPass(const CFontKW* font, const FontEffects* effects);
// Around each pass of an SDF-enabled font.
void Font_BeginSDFShader(CFontKW* font, bool shadowPass, const FontEffects* effects);
void Font_EndSDFShader();
// The active SDF shader kind: -1 none, 0 plain, 1 effects, 2 blur.
int32_t Font_ActiveSDFKind();

// The uniform values of a kind for a font's spread and effects, in the order the shaders take
// them (kind 1: glow flag, glow min and max, glow colour (4), outline flag, outline threshold,
// outline colour (4), core threshold, core colour (4); kind 2: blur min and max, colour (4)).
int32_t Font_SDFUniformValues(int32_t kind, int32_t spread, const FontEffects& e, float out[20]);

// Effect settings from a struct: every known member present is converted and clamped; a member of
// the wrong type raises the converters' error. `enabled` is left alone.
void Font_SetEffects(FontEffects& effects, RValue* structValue);
// A new plain struct of the settings.
void Font_GetEffects(const FontEffects& effects, RValue* out);
