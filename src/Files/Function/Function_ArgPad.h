// Builtins that take any number of arguments read their optional ones by position. PaddedArgs
// gives such a builtin at least `n` readable arguments: those the caller did not pass read as
// undefined, so a short call meets the builtin's own argument errors instead of reading past the
// caller's array.
#pragma once
#include <cstring>
#include "Files/Code/Code_Value.h"

class PaddedArgs {
  public:
    static constexpr int kMax = 8;
    PaddedArgs(int argc, RValue* args, int n) : m_args(args) {
        if (argc >= n) return;
        if (n > kMax) n = kMax;
        for (int i = 0; i < n; ++i) {
            if (i < argc) {
                m_local[i] = args[i]; // borrowed for the call: no reference taken
            } else {
                m_local[i].v64 = 0;
                m_local[i].flags = 0;
                m_local[i].kind = KIND_UNDEFINED;
            }
        }
        m_args = m_local;
    }
    RValue* get() const { return m_args; }
    operator RValue*() const { return m_args; }

  private:
    RValue* m_args;
    RValue m_local[kMax];
};
