#version 330 core
// A painterly smoothing (Kuwahara): each pixel takes the mean colour of whichever of its four
// neighbouring squares varies least, so flat areas flatten and edges stay sharp.
uniform sampler2D kw_BaseTexture;
in vec4 v_Colour;
in vec2 v_TexCoord;
flat in vec2 v_Step; // one view unit (texel_step.vsh)
out vec4 out_Colour;
const int R = 3;
void main() {
    vec2 t = v_Step;
    vec3 mean[4];
    vec3 sq[4];
    for (int k = 0; k < 4; ++k) {
        mean[k] = vec3(0.0);
        sq[k] = vec3(0.0);
    }
    float alpha = 0.0; // the centre sample's, kept rather than sampled again
    for (int j = -R; j <= R; ++j) {
        for (int i = -R; i <= R; ++i) {
            vec4 s = texture(kw_BaseTexture, v_TexCoord + vec2(i, j) * t);
            vec3 c = s.rgb;
            if (i == 0 && j == 0) alpha = s.a;
            if (i <= 0 && j <= 0) { mean[0] += c; sq[0] += c * c; }
            if (i >= 0 && j <= 0) { mean[1] += c; sq[1] += c * c; }
            if (i <= 0 && j >= 0) { mean[2] += c; sq[2] += c * c; }
            if (i >= 0 && j >= 0) { mean[3] += c; sq[3] += c * c; }
        }
    }
    float n = float((R + 1) * (R + 1));
    float best = 1e9;
    vec3 colour = vec3(0.0);
    for (int k = 0; k < 4; ++k) {
        vec3 m = mean[k] / n;
        vec3 v = abs(sq[k] / n - m * m);
        float s = v.r + v.g + v.b;
        if (s < best) { best = s; colour = m; }
    }
    out_Colour = vec4(colour, alpha) * v_Colour;
}
