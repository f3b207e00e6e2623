// The ini builtins and the direct entries that the game's compiled code calls. Both work on one
// current ini file (Support/Support_Ini.h) from an open until a close or the next open; opening
// another file first flushes the current one. Nothing writes the current ini at shutdown.
#pragma once

void RegisterIniFunctions();

// Direct entries: as ini_open, ini_read_real and ini_write_real.
void IniOpen(const char* name);
double IniReadReal(const char* section, const char* key, double defaultValue);
void IniWriteReal(const char* section, const char* key, double value);

// Shutdown and tests: frees the current ini without writing it.
void Ini_FreeCurrent();
