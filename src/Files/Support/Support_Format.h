// Building a text from a format with numbered placeholders: "{0}" stands for the first argument
// text, "{1}" for the second, and so on. Used by `string`, `string_ext` and the debug-message
// builtins.
#pragma once
#include <string>

// Every "{k}" with k below argCount (k written in decimal without leading zeros) is replaced by
// args[k]; every other brace text stays as it is, and argument texts are never scanned again. A
// null format gives the empty text; no arguments give a copy of the format. A null argument text
// counts as the empty text.
std::string FormatPlaceholders(const char* format, const char* const* args, int argCount);
