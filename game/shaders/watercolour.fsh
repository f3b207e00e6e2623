#version 330 core
// Watercolour: the picture's colours bleed a little along a noise field, pool darker at their edges,
// sit on paper that sticks to the world (scribble texture in room coordinates, turned with the view)
// and carry the outline pass's ink lines. The coordinates come from watercolour.vsh.
uniform sampler2D kw_BaseTexture;
uniform sampler2D scribble_texture;
uniform sampler2D outline_texture;
uniform sampler2D noise_texture;
uniform float texture_distance_fade;
in vec4 v_Colour;
in vec2 v_TexCoord;
in vec2 v_NoiseCoord;
in vec2 v_PaperCoord;
flat in vec2 v_Wobble;
flat in vec2 v_Pixel;
out vec4 out_Colour;
void main() {
    vec2 wobble = (texture(noise_texture, v_NoiseCoord).rg - 0.5) * v_Wobble;
    vec4 colour = texture(kw_BaseTexture, v_TexCoord + wobble);
    // Pigment pools where the colour changes.
    vec3 around = (texture(kw_BaseTexture, v_TexCoord + vec2(v_Pixel.x, 0)).rgb +
                   texture(kw_BaseTexture, v_TexCoord - vec2(v_Pixel.x, 0)).rgb +
                   texture(kw_BaseTexture, v_TexCoord + vec2(0, v_Pixel.y)).rgb +
                   texture(kw_BaseTexture, v_TexCoord - vec2(0, v_Pixel.y)).rgb) * 0.25;
    float pool = clamp(length(colour.rgb - around) * 2.0, 0.0, 0.5);
    vec3 pigment = mix(colour.rgb, colour.rgb * colour.rgb, pool);
    // Soften toward white like thinned paint.
    pigment = mix(pigment, vec3(1.0), 0.12);
    float paper = texture(scribble_texture, v_PaperCoord).r;
    paper = mix(paper, 1.0, texture_distance_fade);
    float ink = texture(outline_texture, v_TexCoord).r;
    vec3 rgb = pigment * (0.8 + 0.2 * paper) * (1.0 - 0.7 * ink);
    out_Colour = vec4(rgb, colour.a) * v_Colour;
}
