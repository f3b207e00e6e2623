#version 330 core
// A painterly smoothing (Kuwahara): each pixel takes the mean colour of whichever of its four
// neighbouring squares varies least, so flat areas flatten and edges stay sharp.
uniform sampler2D kw_BaseTexture;
uniform vec2 resolution;
in vec4 v_Colour;
in vec2 v_TexCoord;
out vec4 out_Colour;
const int R = 3;
void main() {
    vec2 t = 1.0 / max(resolution, vec2(1.0));
    vec3 mean[4];
    vec3 sq[4];
    for (int k = 0; k < 4; ++k) {
        mean[k] = vec3(0.0);
        sq[k] = vec3(0.0);
    }
    for (int j = -R; j <= R; ++j) {
        for (int i = -R; i <= R; ++i) {
            vec3 c = texture(kw_BaseTexture, v_TexCoord + vec2(i, j) * t).rgb;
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
    out_Colour = vec4(colour, texture(kw_BaseTexture, v_TexCoord).a) * v_Colour;
}
