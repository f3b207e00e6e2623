#version 330 core
// Ink lines where the picture's brightness or alpha changes sharply: a Sobel edge strength, one view
// unit across, written as grey (white = strong edge) with the picture's alpha.
uniform sampler2D kw_BaseTexture;
in vec4 v_Colour;
in vec2 v_TexCoord;
flat in vec2 v_Step; // one view unit (texel_step.vsh)
out vec4 out_Colour;
float Lum(vec2 uv) {
    vec4 c = texture(kw_BaseTexture, uv);
    return dot(c.rgb, vec3(0.299, 0.587, 0.114)) * c.a + c.a * 0.25;
}
void main() {
    vec2 t = v_Step;
    float tl = Lum(v_TexCoord + t * vec2(-1, -1)), tc = Lum(v_TexCoord + t * vec2(0, -1));
    float tr = Lum(v_TexCoord + t * vec2(1, -1)), ml = Lum(v_TexCoord + t * vec2(-1, 0));
    float mr = Lum(v_TexCoord + t * vec2(1, 0)), bl = Lum(v_TexCoord + t * vec2(-1, 1));
    float bc = Lum(v_TexCoord + t * vec2(0, 1)), br = Lum(v_TexCoord + t * vec2(1, 1));
    float gx = (tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl);
    float gy = (bl + 2.0 * bc + br) - (tl + 2.0 * tc + tr);
    float edge = smoothstep(0.15, 0.6, length(vec2(gx, gy)));
    out_Colour = vec4(vec3(edge), 1.0);
}
