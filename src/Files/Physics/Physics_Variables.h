// The per-instance physics variables (phy_*): rows of the built-in variable table that read and move
// the instance's body. Lengths are pixels at the script side, angles degrees.
#pragma once
#include <cstddef>
#include "Files/Variable/Variable_Builtin.h"

struct PhysicsVariableRow {
    const char* name;
    TGetVarRoutine get;
    TSetVarRoutine set; // null: read-only
};

// The rows in registration order (the writable ones first).
const PhysicsVariableRow* Physics_VariableRows(size_t* count);
