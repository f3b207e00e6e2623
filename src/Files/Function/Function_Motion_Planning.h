// Motion-planning builtins: mp_grid_* over the grid table, and the mp_linear_* and mp_potential_*
// local planners acting on the calling instance. Also connects ds_grid_to_mp_grid to the grids.
#pragma once

void RegisterMotionPlanningFunctions();
