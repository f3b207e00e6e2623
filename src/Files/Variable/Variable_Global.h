// The global built-in variables (room, score, event_type, argument0, ...): the second block of the
// builtin variable table, registered after the instance block in a fixed order.
#pragma once

void RegisterBuiltinVariables();
