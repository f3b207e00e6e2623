// The machine identifier: never the raw system id, always a salted SHA-1 of it, so nothing the
// runner reports or stores reveals the machine's own id.
#pragma once

// Stores in *out a new runner text (the caller frees it with MemFree): 40 lower-case hexadecimal
// digits, the SHA-1 of the salt followed by the system's machine id, or "NOT SUPPORTED" when the
// id cannot be read.
void OS_GetMachineId(char** out);

// Settings (defaults shown in the source): the file holding the system's machine id, and the salt.
extern const char* g_MachineIdPath;
extern const char* g_MachineIdSalt;
