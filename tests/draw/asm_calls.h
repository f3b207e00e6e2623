// Assembly text for the drawing process tests: numeric arguments, a call whose result is dropped,
// a draw_getpixel whose result stays on the stack, the printed end of a game and a shader program.
#pragma once
#include <string>
#include <vector>

namespace draw_test {

inline std::string Args(const std::vector<double>& args) {
    std::string text;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        text += "    push.d " + std::to_string(*it) + "\n    conv.d.v\n";
    return text;
}
inline std::string Discard(const std::string& name, const std::vector<double>& args) {
    return Args(args) + "    call " + name + " " + std::to_string(args.size()) + "\n    popz.v\n";
}
inline std::string Pixel(double x, double y) {
    return Args({x, y}) + "    call draw_getpixel 2\n";
}
// show_debug_message(format, the `values` results on the stack), then game_end(4).
inline std::string PrintAndEnd(const std::string& format, int values) {
    return "    push.s \"" + format + "\"\n    conv.s.v\n    call show_debug_message " + std::to_string(values + 1) +
           "\n    popz.v\n    push.i 4\n    conv.i.v\n    call game_end 1\n    popz.v\n    exit\n";
}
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
