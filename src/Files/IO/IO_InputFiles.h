// The files the input code reads and writes on a script's behalf (input recordings, controller
// mappings, the highscore table): names resolve into the save folder for writing, and into the
// game's folder, then the save folder, for reading. A name that is absolute or climbs out with ".."
// is refused with the file sandbox's message.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The save-folder path of a name; false (with the refusal on the debug console) for a name that
// would leave it, or when there is no save folder.
bool InputFiles_ResolveSave(const char* name, std::string* path);
// Writes the bytes as the named file in the save folder, making its folders. False on failure.
bool InputFiles_WriteSave(const char* name, const uint8_t* data, size_t size);
// Whether the named file exists in the save folder, and its whole contents.
bool InputFiles_ReadSave(const char* name, std::vector<uint8_t>* data);
// The whole named file from the game's folder.
bool InputFiles_ReadBundle(const char* name, std::vector<uint8_t>* data);
// A whole file by path; false when it cannot be read.
bool InputFiles_ReadPath(const std::string& path, std::vector<uint8_t>* data);
