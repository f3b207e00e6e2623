/*
 * Hashes the salt and then the machine's id in one SHA-1 run; a missing, unreadable or blank file
 * takes the early return with a fixed text instead.
 */
#include "Files/Function/Zeph_MachineId.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include "Files/Code/Code_Value.h"
#include "Files/Function/Zeph_SHA1.h"

const char* g_MachineIdPath = "/etc/machine-id";
const char* g_MachineIdSalt = "Kilnworks.MachineId.v1";

void OS_GetMachineId(char** out) {
    char id[256] = {0};
    size_t n = 0;
    if (FILE* f = g_MachineIdPath ? fopen(g_MachineIdPath, "rb") : nullptr) {
        n = fread(id, 1, sizeof id - 1, f);
        fclose(f);
    }
    // Trimming keeps the file's final newline out of the hash, so the digits depend on the id
    // alone.
    while (n > 0 && isspace((unsigned char)id[n - 1]))
        --n;
    if (n == 0) {
        *out = DuplicateString("NOT SUPPORTED");
        return;
    }
    SHA1Context c;
    SHA1_Init(&c);
    const char* salt = g_MachineIdSalt ? g_MachineIdSalt : "";
    SHA1_Update(&c, salt, (int)strlen(salt));
    SHA1_Update(&c, id, (int)n);
    SHA1_Final(&c);
    char hex[41];
    SHA1_ToHex(&c, hex);
    *out = DuplicateString(hex);
}
