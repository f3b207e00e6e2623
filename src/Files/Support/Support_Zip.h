// Zip extraction into a folder, at once or on a worker thread. Entry names are checked before
// anything is written: names that climb out of the destination ("..", with either separator) and
// absolute names are skipped with a console line.
#pragma once
#include <cstdint>

// True when `path` (the destination and an entry name joined by "/") stays inside `destination`.
bool Zip_IsEntryPathSafe(const char* destination, const char* path);

// Extracts every safe entry; returns the archive's entry count (0 when it cannot be opened).
int Zip_UnzipToFolder(const char* archive, const char* destination);

// Starts an extraction on a worker thread; returns its request id. Every request reports exactly one
// result: status 0 when every file was written, -1 when anything failed.
int32_t Zip_UnzipAsync(const char* archive, const char* destination);

struct ZipAsyncResult {
    int32_t id;
    int32_t status;
};
// Takes the oldest finished request's result (any thread); false when none is waiting.
bool Zip_TakeResult(ZipAsyncResult* out);
// Main thread: sends each finished request as the "Save-Load" asynchronous event (Other 72) with a
// ds_map of "id" and "status" in async_load.
void Zip_DeliverResults();
// Waits for every running extraction (shutdown and tests).
void Zip_WaitForJobs();

// zip_unzip and zip_unzip_async.
void RegisterZipFunctions();
