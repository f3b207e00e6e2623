// The highscore table: the ten best scores with a player name each, place 1 the highest, kept in
// "hiscore.dat" in the save folder ("HISC", the file's size, then ten entries of name length,
// the name padded with 0xF0 bytes to four, and the score; little-endian). Loaded at start-up, saved
// at shutdown when an entry was added.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int32_t HIGHSCORE_PLACES = 10;

// Every entry becomes "<nobody>" with score 0 (the changed flag stays as it is).
void Highscore_Init();
void Highscore_Clear();
// Inserts before the first entry with a lower score (equal scores keep the older entry first).
void Highscore_Add(const char* name, int32_t score);
// Place 1..10; another place answers null and 0.
const char* Highscore_GetName(int32_t place);
int32_t Highscore_GetValue(int32_t place);
bool Highscore_Changed();
void Highscore_Load();
void Highscore_Save();
// The file's bytes for the table, and a table from a file's bytes (the loader's rules).
std::vector<uint8_t> Highscore_Encode();
void Highscore_Decode(const uint8_t* data, size_t size);
