// Zip extraction into a folder, at once or in the background. Entry names are checked before
// anything is written: names that climb out of the destination ("..", with either separator),
// absolute names and drive names are skipped with a console line, and every file is written
// through the file sandbox. Entries are read one at a time, with the sizes their data really has
// (never the sizes the archive claims), so an archive that claims more than it holds costs nothing.
#pragma once
#include <cstdint>
#include <cstddef>

// True when `path` (the destination and an entry name joined by "/") stays inside `destination`.
bool Zip_IsEntryPathSafe(const char* destination, const char* path);

// Extracts every safe entry of the archive file into the folder (both resolved paths), each file
// streamed to the disk; returns the archive's entry count (0 when it cannot be opened).
int Zip_UnzipToFolder(const char* archive, const char* destination);

// Loads the archive with an asynchronous buffer load, extracts its entries on a job worker and
// writes them with asynchronous buffer saves, a bounded number of bytes in flight at a time.
// Answers the load's request id, or -1 (inside a buffer group). Exactly one "Save-Load" event
// follows with "id" and "status" (0 when every file was written, -1 otherwise).
int32_t Zip_UnzipAsync(const char* archive, const char* destination);

// Bytes of extracted entries that may wait for their saves at once (tests may lower it).
extern size_t g_ZipUnzipBudget;
// Entries that may wait for their saves at once, whatever their size: the saves are delivered in
// the frame's asynchronous step, and each costs that frame a disk sync.
extern size_t g_ZipUnzipEntryBudget;
