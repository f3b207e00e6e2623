#version 330 core
// Clay's first pass: the picture's colours through a look-up table (brightness picks the row's
// entry) into rgb, and a height for the clay pass into alpha (bright and opaque stands higher).
uniform sampler2D kw_BaseTexture;
uniform sampler2D s_Lut;
in vec4 v_Colour;
in vec2 v_TexCoord;
flat in vec2 v_Step; // one view unit (texel_step.vsh)
out vec4 out_Colour;
void main() {
    vec4 c = texture(kw_BaseTexture, v_TexCoord);
    float l = dot(c.rgb, vec3(0.299, 0.587, 0.114));
    vec3 graded = texture(s_Lut, vec2(clamp(l, 0.02, 0.98), 0.5)).rgb;
    vec3 rgb = mix(c.rgb, graded, 0.5);
    // Height: blurred over a few view units so shapes swell (the centre is the sample above).
    vec2 t = 2.0 * v_Step;
    float h = 0.0;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i)
            h += i == 0 && j == 0 ? c.a : texture(kw_BaseTexture, v_TexCoord + vec2(i, j) * t).a;
    out_Colour = vec4(rgb, h / 25.0 * (0.6 + 0.4 * l));
}
