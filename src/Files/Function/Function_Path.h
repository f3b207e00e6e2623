// The path builtins: creating, inspecting and editing paths from scripts.
#pragma once

// Registers the 32 path builtins in the resource family's order (path_exists first, path_shift last).
void RegisterPathBuiltins();
