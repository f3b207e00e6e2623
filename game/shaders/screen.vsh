#version 330 core
// The screen filters' vertex stage: the picture's quad through the world-view-projection matrix.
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
