// Shader sources that game fixtures of several test areas share.
#pragma once

namespace draw_test {

// A vertex program for game shaders: position through the combined matrix, colour passed on.
inline const char* kColouredVertexShader = R"(#version 330 core
uniform mat4 kw_Matrices[5];
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_Colour;
void main() {
    gl_Position = kw_Matrices[4] * vec4(in_Position, 1.0);
    v_Colour = in_Colour;
}
)";

// The same with the texture coordinate passed on too: for filters that sample what they cover.
inline const char* kTexturedVertexShader = R"(#version 330 core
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

// A tint filter: what the layer drew, times the colour parameter g_Colour.
inline const char* kTintFragmentShader = R"(#version 330 core
uniform sampler2D kw_BaseTexture;
uniform vec4 g_Colour;
in vec4 v_Colour;
in vec2 v_TexCoord;
out vec4 out_Colour;
void main() {
    out_Colour = texture(kw_BaseTexture, v_TexCoord) * g_Colour;
}
)";

} // namespace draw_test
