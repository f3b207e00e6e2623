// Value cloning: variable_clone copies a script value down to a depth. Arrays and plain structs are
// copied member by member; a container met twice (also through a cycle) gives one copy, and methods
// bound to a copied struct are bound to its copy.
#pragma once
#include "Files/Code/Code_Value.h"

void F_VariableClone(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
