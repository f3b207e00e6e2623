// Whole-file writes that never leave a half-written file: the bytes go to a temporary file beside
// the target, are flushed to the disk, and the temporary file is renamed over the target.
#pragma once
#include <cstddef>

// Makes the folders of the path that do not exist yet, then writes. False when any step fails (the
// target is then untouched and no temporary file is left).
bool WriteFileAtomic(const char* path, const void* data, size_t length);
