// Whole-file operations on top of the file sandbox: existence tests, reads and writes in the save
// area and the bundle area. Names are resolved first (Platform/Sandbox.h); a refused name behaves
// like a missing file. Whole-file writes are atomic and report failure.
#pragma once
#include <cstddef>
#include <cstdint>

// True when the name resolved for that area opens for reading as a regular file.
bool FileExistsInSaveArea(const char* name);
bool FileExistsInBundle(const char* name);
// The whole file (resolved for that area) in a new runner block with a NUL after it (free with
// MemFree), or null; its length goes to *size. A file longer than `limit` bytes is not read (null).
uint8_t* ReadSaveFile(const char* name, size_t* size, size_t limit = SIZE_MAX);
uint8_t* ReadBundleFile(const char* name, size_t* size, size_t limit = SIZE_MAX);
// The usual reader's search: the save area first, then the bundle area; null when in neither.
uint8_t* ReadGameFile(const char* name, size_t* size, size_t limit = SIZE_MAX);
// Writes the block as the whole file resolved for the save area (its folders are made); true only
// when every byte reached the disk and the file replaced any older one.
bool WriteSaveFile(const char* name, const void* bytes, size_t length);
// Deletes the file resolved for the save area; true when it was deleted.
bool DeleteSaveFile(const char* name);

// Reads a bundle file on a job worker: the name is resolved on the calling thread, then the
// routine is called on the worker with the block (null when it could not be read; the routine
// owns it), its size and the user value. False when the name or routine is null or the job was not
// accepted. A file longer than `limit` bytes is not read (the routine gets null).
using BundleLoadedRoutine = void (*)(uint8_t* block, size_t size, void* user);
bool LoadBundleFileAsync(const char* name, BundleLoadedRoutine routine, void* user, size_t limit = SIZE_MAX);
