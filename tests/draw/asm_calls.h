// Assembly text for the drawing process tests: numeric arguments, a call whose result is dropped,
// a draw_getpixel whose result stays on the stack, the printed end of a game and a shader program;
// and the runner run on such a game.
#pragma once
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>
#include "product/product_support.h"
#include "support/game_shaders.h"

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
    return "    push.s \"" + format + "\"\n    conv.s.v\n    call show_debug_message " +
           std::to_string(values + 1) +
           "\n    popz.v\n    push.i 4\n    conv.i.v\n    call game_end 1\n    popz.v\n    exit\n";
}

// The event's last lines: prints "pixels" and the `count` values the calls before left on the
// stack (the first argument is pushed last), then ends the game with code 4.
inline std::string PrintPixelsAndEnd(int count) {
    std::string format = "pixels";
    for (int i = 0; i < count; ++i)
        format += " {" + std::to_string(i) + "}";
    return PrintAndEnd(format, count);
}

// The numbers of the runner's "pixels" line; none when it printed no such line.
inline std::vector<double> PrintedPixels(const std::string& out) {
    std::vector<double> values;
    const size_t at = out.find("pixels ");
    if (at == std::string::npos) return values;
    const std::string line = out.substr(at + 6, out.find('\n', at) - at - 6);
    const char* p = line.c_str();
    for (char* end = nullptr;; p = end) {
        const double v = std::strtod(p, &end);
        if (end == p) break;
        values.push_back(v);
    }
    return values;
}

// Runs the runner on `game` holding `source`: one object "oPainter" with these events in a room
// "rCanvas" of the window's size, with one instance (id 100001) at (x, y). The data file goes
// afterwards.
inline test_support::ProcessResult RunPainterGame(const kiln::GameDescription& game,
                                                  const std::string& source,
                                                  std::vector<kiln::EventDesc> events, int32_t x, int32_t y,
                                                  std::vector<std::string> env = {}) {
    kiln::WorldDescription world =
        product_test::OneObjectWorld("oPainter", std::move(events), {{x, y, 0, 100001}});
    kiln::RoomDesc& room = world.rooms[0];
    room.name = "rCanvas";
    room.width = game.width;
    room.height = game.height;
    const std::string file =
        startup_test::WriteFile(game.name + ".win", product_test::AssembledGame(source, game, world));
    test_support::ProcessResult r = product_test::RunRunner(file, {}, std::move(env));
    unlink(file.c_str());
    return r;
}

} // namespace draw_test
