// Assembler programs shared by the interpreter's tests and its benchmark.
#pragma once

namespace vm_programs {

// Recursive fib as a script unit: fib(n) = n for n < 2, else fib(n - 1) + fib(n - 2).
inline constexpr const char* kFib = R"(
.code fib args=1 flags=4
    push.v arg.0
    push.i 2
    set.i.v lt
    bf rec
    push.v arg.0
    ret.v
rec: push.v arg.0
    push.i 1
    sub.i.v
    call fib 1
    push.v arg.0
    push.i 2
    sub.i.v
    call fib 1
    add.v.v
    ret.v
)";

// The counter object's events for the bytecode data-file games: Create prints "created" and zeroes
// global.frames; Step counts frames and prints the count on the third. The text stops at the Step
// label "notthree:", so each game appends the rest of its Step event (at least an exit).
inline constexpr const char* kCounterEvents = R"(
.code kwl_Object_oCounter_Create_0
    push.s "created"
    conv.s.v
    call show_debug_message 1
    popz.v
    push.i 0
    conv.i.v
    pop.v.v global.frames
    exit
.code kwl_Object_oCounter_Step_0
    push.v global.frames
    push.i 1
    add.i.v
    pop.v.v global.frames
    push.v global.frames
    push.i 3
    set.i.v eq
    bf notthree
    push.v global.frames
    push.s "frames: {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
notthree: )";

} // namespace vm_programs
