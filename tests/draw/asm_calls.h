// Assembly text for the drawing process tests: numeric arguments, a call whose result is dropped
// and a draw_getpixel whose result stays on the stack.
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

} // namespace draw_test
