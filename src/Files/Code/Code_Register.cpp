#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Function.h"

// Area registration routines, in registration order. Add yours here and call it below.

void RegisterAllBuiltins() {
    if (g_BuiltinFunctionCount > 0) return; // once per process: indices must stay stable
}
