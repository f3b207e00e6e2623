// What the benchmarks that run the game's own code share: the game world started once per program,
// the measured loop kept out of line for callgrind, and worms made in a room as the game makes them.
#pragma once
#include "game/worm_room_support.h"
#include <chrono>
#include <cstdlib>

namespace bench_world {

// The game's data file started once, headless drawing to the offscreen driver; null when it did not
// start. `ready` runs once on the started world (a benchmark's own globals).
template <typename Ready = void (*)(worm_room::Runner&)>
worm_room::Runner* GameWorld(Ready ready = [](worm_room::Runner&) {}) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    static worm_room::Runner* runner = [&] {
        auto* r = new worm_room::Runner(KILN_BINARY_DIR "/game/data.win");
        r->Frames(1);
        if (r->started) ready(*r);
        return r;
    }();
    return runner->started ? runner : nullptr;
}

// Seconds of one run of f, kept out of line: callgrind collects inside it
// (--toggle-collect='*TimedRun*'); a tag gives each of a program's loops its own instantiation.
template <auto Tag = 0, typename F> [[gnu::noinline]] double TimedRun(F f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A compiled routine run on the global object with one number, n (a loop's count): what it answers.
inline RValue RunWithCount(PFUNC_KWLScript routine, long n) {
    RValue arg, result;
    arg.flags = result.flags = 0;
    InitReal(&arg, static_cast<double>(n));
    InitUndefinedValue(&result);
    RValue* argv[1] = {&arg};
    CInstance* self = AsSelf(g_GlobalObject);
    routine(self, self, result, 1, argv);
    return result;
}

// A worm of n segments on layer "Worm" of the running room, steered by the room's input object.
inline void MakeWorm(double x, double y, int segments, int wormObject = 82) {
    RValue args[5];
    for (RValue& a : args) {
        a.flags = 0;
        InitUnsetValue(&a);
    }
    InitReal(&args[0], x);
    InitReal(&args[1], y);
    NewStringValue(&args[2], "Worm");
    InitReal(&args[3], wormObject);
    NewStructValue(&args[4]);
    RValue n, controller;
    n.flags = controller.flags = 0;
    InitReal(&n, segments);
    InitReal(&controller, 100100);
    SetVariableOnTarget(args[4].pObj, Variable_FindOrAdd("number_segments"), WholeValueIndex, &n);
    SetVariableOnTarget(args[4].pObj, Variable_FindOrAdd("controller"), WholeValueIndex, &controller);
    RValue* ptrs[5] = {&args[0], &args[1], &args[2], &args[3], &args[4]};
    int32_t index = -1;
    FindFunctionIndex("instance_create_layer", &index);
    RValue result;
    InitUnsetValue(&result);
    CallBuiltinByIndex(nullptr, nullptr, result, 5, index, ptrs);
    FreeValue(&result);
    for (RValue& a : args)
        FreeValue(&a);
}

} // namespace bench_world
