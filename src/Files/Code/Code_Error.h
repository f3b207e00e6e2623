// Script errors. Runner code reports every script error through RaiseScriptError (printf-style,
// at most 1024 bytes of text). While errors are suppressed it only sets a flag the caller tests.
#pragma once

void RaiseScriptError(const char* format, ...) __attribute__((format(printf, 1, 2)));
