// Assembly text the sequence process tests build their scripts with: struct properties set from
// globals, one-element arrays and the parts the sequence builtins make.
#pragma once
#include <string>
#include "draw/asm_calls.h"

namespace sequence_test {

// Sets property `name` of the struct in global `target` to the value the code `value` pushes.
inline std::string SetProp(const std::string& target, const std::string& name, const std::string& value) {
    return "    push.v global." + target + "\n" + value + "    push.i -9\n    pop.v.v stack." + name + "\n";
}
// A one-element array of the value in global `name`.
inline std::string OneOf(const std::string& name) {
    return "    push.v global." + name + "\n" + draw_test::Args({1}) + "    call array_create 2\n";
}
// global.<global> = builtin(type): a new track, keyframe or keyframe data of that type.
inline std::string Made(const char* builtin, int type, const std::string& global) {
    return draw_test::Args({static_cast<double>(type)}) + "    call " + builtin + " 1\n    pop.v.v global." +
           global + "\n";
}

} // namespace sequence_test
