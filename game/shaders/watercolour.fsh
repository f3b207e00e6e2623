#version 330 core
// Watercolour: the picture's colours bleed a little along a noise field, pool darker at their edges,
// sit on paper that sticks to the world (scribble texture in room coordinates, turned with the view)
// and carry the outline pass's ink lines.
uniform sampler2D kw_BaseTexture;
uniform vec2 resolution;            // the view's size in room units
uniform vec2 screen_resolution;     // the picture's size in pixels
uniform sampler2D scribble_texture;
uniform vec2 scribble_resolution;
uniform vec4 scribble_coordinates;  // view left, top, angle (degrees), noise offset
uniform sampler2D outline_texture;
uniform sampler2D noise_texture;
uniform vec2 noise_resolution;
uniform float texture_distance_fade;
in vec4 v_Colour;
in vec2 v_TexCoord;
out vec4 out_Colour;
void main() {
    // The room point under this pixel.
    float a = radians(scribble_coordinates.z);
    vec2 local = v_TexCoord * resolution - resolution * 0.5;
    vec2 world = scribble_coordinates.xy + resolution * 0.5 + mat2(cos(a), -sin(a), sin(a), cos(a)) * local;
    vec2 noiseUV = (world + vec2(scribble_coordinates.w)) / max(noise_resolution, vec2(1.0)) * 0.25;
    vec2 wobble = (texture(noise_texture, noiseUV).rg - 0.5) * 3.0 / max(screen_resolution, vec2(1.0));
    vec4 colour = texture(kw_BaseTexture, v_TexCoord + wobble);
    // Pigment pools where the colour changes.
    vec2 px = 2.0 / max(screen_resolution, vec2(1.0));
    vec3 around = (texture(kw_BaseTexture, v_TexCoord + vec2(px.x, 0)).rgb +
                   texture(kw_BaseTexture, v_TexCoord - vec2(px.x, 0)).rgb +
                   texture(kw_BaseTexture, v_TexCoord + vec2(0, px.y)).rgb +
                   texture(kw_BaseTexture, v_TexCoord - vec2(0, px.y)).rgb) * 0.25;
    float pool = clamp(length(colour.rgb - around) * 2.0, 0.0, 0.5);
    vec3 pigment = mix(colour.rgb, colour.rgb * colour.rgb, pool);
    // Soften toward white like thinned paint.
    pigment = mix(pigment, vec3(1.0), 0.12);
    float paper = texture(scribble_texture, world / max(scribble_resolution, vec2(1.0))).r;
    paper = mix(paper, 1.0, texture_distance_fade);
    float ink = texture(outline_texture, v_TexCoord).r;
    vec3 rgb = pigment * (0.8 + 0.2 * paper) * (1.0 - 0.7 * ink);
    out_Colour = vec4(rgb, colour.a) * v_Colour;
}
