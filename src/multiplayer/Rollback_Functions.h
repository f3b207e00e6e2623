// The rollback builtins and built-in variables, registered by the "Multiplayer.." family and the
// built-in variable table.
#pragma once
#include <string>

void RegisterRollbackFunctions();
void RegisterRollbackVariables();

namespace Rollback {
// The text after the first "=" of the first command-line parameter (from the second on) that begins
// with the key and holds a "=", or the empty text.
std::string GetLaunchParameter(const char* key);
} // namespace Rollback
