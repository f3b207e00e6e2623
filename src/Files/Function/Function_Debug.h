// Debug output builtins.
#pragma once
#include "Files/Code/Code_Value.h"

// show_debug_message(value [, values ...]): a line on the output console; a string followed by more
// arguments is a format whose {N} placeholders take the following arguments.
void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// debug_get_callstack([depth]): the compiled code's call stack, innermost first ("name:line"), at most
// depth frames (100 by default; a negative depth lists none), then the number 0.
void F_DebugGetCallstack(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Writes a text as one line on the output console (long texts in 1023-byte pieces).
void ShowDebugText(const char* text);
void RegisterDebugFunctions();
