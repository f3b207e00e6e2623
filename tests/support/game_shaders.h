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

} // namespace draw_test
