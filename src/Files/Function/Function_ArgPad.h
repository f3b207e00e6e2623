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

// Arguments a builtin builds for a callback: released when the scope ends, also when a script
// exception thrown by the callback passes through the builtin.
template <int N> struct CallbackArgs {
    RValue v[N];
    CallbackArgs() {
        for (RValue& x : v) {
            x.v64 = 0;
            x.flags = 0;
            x.kind = KIND_UNDEFINED;
        }
    }
    ~CallbackArgs() {
        for (RValue& x : v)
            FreeValue(&x);
    }
    CallbackArgs(const CallbackArgs&) = delete;
    CallbackArgs& operator=(const CallbackArgs&) = delete;
    RValue& operator[](int i) { return v[i]; }
    RValue* data() { return v; }
};
