// The shaders distance-field fonts are drawn through. A glyph texel's alpha holds the distance to
// the glyph's edge mapped to 0..1: 0.5 on the edge, more inside. The runner hands every threshold as
// such a value (a distance d from the edge, thickened by the font's thickness, becomes
// 1 - ((thickness + d) / (2 spread) + 0.5)), so the shaders only compare and blend.
#include "builder/Builder_Fonts.h"
#include "builder/Builder_Graphics.h"

namespace kiln {

namespace {
const char* const kVertex = R"(#version 330 core
uniform mat4 kw_Matrices[5];
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
out vec4 v_Colour;
out vec2 v_TexCoord;
void main() {
    gl_Position = kw_Matrices[4] * vec4(in_Position, 1.0);
    v_Colour = in_Colour;
    v_TexCoord = in_TextureCoord;
}
)";

// Shared by the three pixel stages: the field value and the half width of one screen pixel in it
// (edges are smoothed over one pixel whatever the scale).
const char* const kPixelHead = R"(#version 330 core
uniform sampler2D kw_BaseTexture;
in vec4 v_Colour;
in vec2 v_TexCoord;
out vec4 out_Colour;
float Field() { return texture(kw_BaseTexture, v_TexCoord).a; }
float Edge(float threshold, float field, float halfWidth) {
    return smoothstep(threshold - halfWidth, threshold + halfWidth, field);
}
// The coverage between two thresholds, low first; equal ones give a one-pixel edge.
float Ramp(vec2 range, float field, float halfWidth) {
    float lo = min(range.x, range.y), hi = max(range.x, range.y);
    return smoothstep(lo - halfWidth, hi + halfWidth, field);
}
// Colour c with coverage a laid over what lies below.
vec4 Over(vec4 below, vec3 c, float a) {
    float outA = a + below.a * (1.0 - a);
    vec3 rgb = outA > 0.0 ? (c * a + below.rgb * below.a * (1.0 - a)) / outA : vec3(0.0);
    return vec4(rgb, outA);
}
)";

const char* const kPlainPixel = R"(
void main() {
    float f = Field();
    float w = max(fwidth(f) * 0.5, 0.0001);
    out_Colour = vec4(v_Colour.rgb, v_Colour.a * Edge(0.5, f, w));
}
)";

const char* const kEffectPixel = R"(
uniform float kw_SDF_DrawGlow;
uniform vec2 kw_SDF_Glow_MinMax;
uniform vec4 kw_SDF_Glow_Col;
uniform float kw_SDF_DrawOutline;
uniform float kw_SDF_Outline_Thresh;
uniform vec4 kw_SDF_Outline_Col;
uniform float kw_SDF_Core_Thresh;
uniform vec4 kw_SDF_Core_Col;
void main() {
    float f = Field();
    float w = max(fwidth(f) * 0.5, 0.0001);
    vec4 c = vec4(0.0);
    if (kw_SDF_DrawGlow > 0.5)
        c = Over(c, kw_SDF_Glow_Col.rgb, kw_SDF_Glow_Col.a * Ramp(kw_SDF_Glow_MinMax, f, w));
    if (kw_SDF_DrawOutline > 0.5)
        c = Over(c, kw_SDF_Outline_Col.rgb, kw_SDF_Outline_Col.a * Edge(kw_SDF_Outline_Thresh, f, w));
    c = Over(c, kw_SDF_Core_Col.rgb * v_Colour.rgb, kw_SDF_Core_Col.a * Edge(kw_SDF_Core_Thresh, f, w));
    out_Colour = vec4(c.rgb, c.a * v_Colour.a);
}
)";

const char* const kBlurPixel = R"(
uniform vec2 kw_SDF_Blur_MinMax;
uniform vec4 kw_SDF_Blur_Col;
void main() {
    float f = Field();
    float w = max(fwidth(f) * 0.5, 0.0001);
    out_Colour = vec4(kw_SDF_Blur_Col.rgb, kw_SDF_Blur_Col.a * v_Colour.a * Ramp(kw_SDF_Blur_MinMax, f, w));
}
)";
} // namespace

void AddSDFShaders(GraphicsDesc& graphics) {
    const struct {
        const char* name;
        const char* pixel;
    } shaders[] = {{"__zp_sdf_shader", kPlainPixel},
                   {"__zp_sdf_effect_shader", kEffectPixel},
                   {"__zp_sdf_blur_shader", kBlurPixel}};
    for (const auto& s : shaders) {
        ShaderAsset a;
        a.name = s.name;
        a.vertexSource = kVertex;
        a.pixelSource = std::string(kPixelHead) + s.pixel;
        graphics.shaders.push_back(std::move(a));
    }
    graphics.writeShaders = true;
}

} // namespace kiln
