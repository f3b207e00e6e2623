// The instance half of variable access by target and of with-statements: which instances a target
// id names, served to the variable access functions and the with-iterators through their hooks.
#pragma once

// Installs the instance services of variable access and the with-statement's instance source.
void VariableAccess_InstallInstanceServices();
