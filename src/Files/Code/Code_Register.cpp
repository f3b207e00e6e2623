#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Function.h"

// Area registration routines, in registration order. Add yours here and call it below.
void RegisterCommandLineFunctions(); // parameter_count, parameter_string (File..)
void RegisterCompilerIntrinsics();   // "@@...@@" language intrinsics, exception_unhandled_handler (Code_Struct)
void RegisterReleaseModeBuiltins();  // kwl_release_mode (Code_Function)
void RegisterMathFunctions();          // maths, type tests, methods, arrays, strings (Function_Math)
void RegisterDataStructureFunctions(); // ds_* (Function_Data_Structures)
void RegisterGameFunctions();          // room and game control, OBJT/ROOM readers, frame body (Function_Game)

void RegisterAllBuiltins() {
    if (g_BuiltinFunctionCount > 0) return; // once per process: indices must stay stable
    RegisterCommandLineFunctions();
    RegisterCompilerIntrinsics();
    RegisterReleaseModeBuiltins();
    RegisterMathFunctions();
    RegisterDataStructureFunctions();
    RegisterGameFunctions();
}
