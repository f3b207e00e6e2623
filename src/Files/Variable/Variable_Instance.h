// The per-instance built-in variables (x, y, alarm, sprite_index, ...): the first block of the
// builtin variable table, registered in a fixed order that gives their ids.
#pragma once

void RegisterInstanceVariables();
