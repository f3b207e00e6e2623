// Fuzz target: the LANG reader. The input is a data file; its LANG chunk goes to the reader
// through the loader's second pass, then every text of the table is read to its end. Every input
// must end cleanly: no read outside the image, no hang.
#include <cstring>
#include "Files/Language/Language_Manager.h"
#include "fuzz_init.h"
#include "fuzz_teardown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (FuzzLoadDataFile(data, size)) {
        const LanguageTable& t = Language_GetTable();
        size_t total = 0;
        auto read = [&](const char* text) { total += text ? strlen(text) : 0; };
        for (const char* name : t.entryNames)
            read(name);
        for (const LanguageRecord& l : t.languages) {
            read(l.first);
            read(l.second);
            for (const char* text : l.texts)
                read(text);
        }
        if (total == SIZE_MAX) __builtin_trap(); // keeps the reads
    }
    Language_Reset();
    FuzzReleaseGame();
    return 0;
}
