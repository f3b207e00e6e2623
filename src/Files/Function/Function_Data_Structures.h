// The data-structure builtins (ds_*): one registration routine adds them all, in index order.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

class CInstance;

void RegisterDataStructureFunctions();

// Release mode (SetCheckedAccessors(false), through kwl_release_mode) selects ds_grid_set and
// ds_grid_get routines that skip the out-of-bounds console line (they still never touch a cell
// outside the grid) and turns off the mixed-kinds warnings of the max/min builtins.
void DS_SetGridAccessors(bool checked);
bool DS_CheckedAccessors();

// Fills a motion-planning grid from a ds_grid (the motion-planning area installs it; until then
// ds_grid_to_mp_grid reports its invalid-grid error).
extern void (*g_DS_GridToMpGrid)(int32_t mpGrid, int32_t dsGrid, RValue* callable);
