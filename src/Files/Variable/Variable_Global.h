// The global built-in variables (room, score, event_type, argument0, ...): the second block of the
// builtin variable table, registered after the instance block in a fixed order.
#pragma once
#include <cstdint>

void RegisterBuiltinVariables();

// The captions of score (0), lives (1) and health (2): the text set, or null while none is set.
const char* RunnerCaption_Get(int32_t which);
void RunnerCaption_Set(int32_t which, const char* text);
