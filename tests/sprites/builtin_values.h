// Argument values of the sprite builtin tests: numbers, and texts that the test releases when it
// ends (builtins take copies of their arguments).
#pragma once
#include <vector>
#include "Files/Code/Code_Convert.h"

namespace sprite_test {

inline std::vector<RValue>& Texts() {
    static std::vector<RValue> texts;
    return texts;
}

inline RValue Num(double d) {
    RValue v;
    InitReal(&v, d);
    return v;
}

inline RValue Str(const char* s) {
    RValue v;
    InitReal(&v, 0);
    SetStringValue(&v, s);
    Texts().push_back(v);
    return v;
}

inline void ReleaseTexts() {
    for (RValue& t : Texts())
        FreeValue(&t);
    Texts().clear();
}

} // namespace sprite_test
