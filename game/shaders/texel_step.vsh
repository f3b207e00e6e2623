#version 330 core
// The vertex stage of the filters that sample a fixed pattern around each pixel: the picture's quad
// through the world-view-projection matrix, and one view unit in texture coordinates (the same
// everywhere on the picture, so it is worked out per corner rather than per pixel).
uniform mat4 kw_Matrices[5];
uniform vec2 resolution;
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
out vec4 v_Colour;
out vec2 v_TexCoord;
flat out vec2 v_Step;
void main() {
    gl_Position = kw_Matrices[4] * vec4(in_Position, 1.0);
    v_Colour = in_Colour;
    v_TexCoord = in_TextureCoord;
    v_Step = 1.0 / max(resolution, vec2(1.0));
}
