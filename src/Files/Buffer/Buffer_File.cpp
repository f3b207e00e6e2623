// Buffers and whole files: saving the used bytes into the save area, loading a file from the save
// area or the bundle.
#include <climits>
#include <cstring>
#include "Files/Buffer/IBuffer.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

bool IBuffer::Save(const char* name, int32_t offset, int32_t size) {
    ClampRange(m_usedSize, &offset, &size);
    return WriteSaveFile(name, size > 0 ? m_data + offset : nullptr, (size_t)(size > 0 ? size : 0));
}

bool IBuffer::LoadFromFile(const char* name, int32_t sourceOffset, int32_t size, int32_t destOffset) {
    if (!name || strncmp(name, "http://", 7) == 0 || strncmp(name, "https://", 8) == 0) return false;
    size_t length = 0;
    uint8_t* file = nullptr;
    // A buffer holds at most 2^31 - 1 bytes: a longer file is refused rather than cut, and is not
    // read (one of many gigabytes would exhaust the memory first).
    if (FileExistsInSaveArea(name))
        file = ReadSaveFile(name, &length, INT32_MAX);
    else if (FileExistsInBundle(name))
        file = ReadBundleFile(name, &length, INT32_MAX);
    if (!file) return false;
    if (length > 0)
        Buffer_CopyFromMemory(this, file, (int32_t)length, sourceOffset, size, destOffset, true,
                              m_kind == BUFFER_WRAP, false);
    MemFree(file);
    return true;
}
