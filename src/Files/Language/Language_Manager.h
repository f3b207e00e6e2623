// The language table of the data file's LANG chunk: a list of entry names and, per language, two
// texts of its own and one text per entry. It is read at load and kept; the current language is the
// first one (-1 while the table has none).
#pragma once
#include <cstdint>
#include <vector>

struct LanguageRecord {
    const char* first = nullptr; // the language's own two texts (null for an offset of 0)
    const char* second = nullptr;
    std::vector<const char*> texts; // one per entry, in entry order
};

struct LanguageTable {
    int32_t languageCount = 0;
    int32_t entryCount = 0;
    std::vector<const char*> entryNames;
    std::vector<LanguageRecord> languages;
    int32_t currentLanguage = -1;
};

const LanguageTable& Language_GetTable();
void Language_Reset();
// The LANG reader (chunk reader signature). Every count and offset is checked against the chunk and
// the data file; a damaged chunk is reported on the console and leaves an empty table.
bool Language_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
// Installs the LANG reader for the data file's second pass.
void Language_Register();
