#include "Files/IO/BufferedFile.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include "Files/Buffer/IBuffer.h"
#include "Files/IO/LoadSave.h"
#include "Platform/FileOps.h"
#include "Platform/MemoryManager.h"
#include "Platform/Sandbox.h"

namespace {
char* CopyName(const char* name) {
    size_t n = strlen(name) + 1;
    char* copy = static_cast<char*>(MemAlloc(n, __FILE__, __LINE__, false));
    if (copy) memcpy(copy, name, n);
    return copy;
}

BufferedFile* NewFile(IBuffer* data) {
    auto* file = static_cast<BufferedFile*>(MemAlloc(sizeof(BufferedFile), __FILE__, __LINE__, true));
    if (!file) {
        delete data;
        return nullptr;
    }
    file->data = data;
    return file;
}

// A grow buffer of alignment 1 holding the bytes (taken over), all of them counting as data.
IBuffer* BufferOver(uint8_t* bytes, size_t length) {
    if (length == 0) {
        MemFree(bytes);
        return new Buffer_Standard();
    }
    auto* buffer = new Buffer_Standard(bytes, (int32_t)length, BUFFER_GROW, 1, true);
    buffer->m_usedSize = buffer->m_size;
    return buffer;
}

// The file's length: the bytes loaded and written so far. The buffer's size may run ahead of it,
// room taken in advance so that a file written a little at a time is not copied on every write.
int32_t End(const BufferedFile* file) {
    return file->data->m_usedSize;
}

// Whether a file stands under the name in the bundle or the save area, readable or not.
bool FileIsThere(const char* name) {
    std::string path;
    return (Sandbox_ResolveBundle(name, &path) && FileIsRegularUtf8(path.c_str())) ||
           (Sandbox_ResolveSave(name, &path) && FileIsRegularUtf8(path.c_str()));
}

bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}
} // namespace

BufferedFile* BufferedFile_Open(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    const bool reads = strchr(mode, 'r') || strchr(mode, 'a');
    const bool writes = strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+');
    const bool text = strchr(mode, 't') != nullptr;
    IBuffer* data = nullptr;
    if (reads) {
        size_t length = 0;
        // A buffer holds at most 2^31 - 1 bytes: a longer file does not open, and is not read.
        uint8_t* bytes = ReadBundleFile(name, &length, INT32_MAX);
        if (!bytes && !FileExistsInBundle(name)) bytes = ReadSaveFile(name, &length, INT32_MAX);
        if (bytes) {
            data = BufferOver(bytes, length);
            if (text && length > 2 && memcmp(data->m_data, "\xEF\xBB\xBF", 3) == 0) data->m_position = 3;
        } else if (writes && FileIsThere(name)) {
            // A file that is there but could not be loaded (too long for a buffer, or unreadable)
            // would be replaced on close by the bytes written alone: it does not open.
            return nullptr;
        }
    }
    if (!data && !writes) return nullptr;
    if (!data) data = new Buffer_Standard();
    BufferedFile* file = NewFile(data);
    if (!file) return nullptr;
    file->textMode = text;
    if (writes) {
        if (strchr(mode, 'a')) data->m_position = data->m_size;
        if (data->m_position > data->m_usedSize)
            data->m_usedSize = data->m_position < data->m_size ? data->m_position : data->m_size;
        file->name = CopyName(name);
        file->writeBack = 1;
    }
    return file;
}

BufferedFile* BufferedFile_FromText(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    uint8_t* bytes = static_cast<uint8_t*>(MemAlloc(n + 1, __FILE__, __LINE__, false));
    if (!bytes) return nullptr;
    memcpy(bytes, text, n + 1);
    BufferedFile* file = NewFile(BufferOver(bytes, n));
    if (file) file->textMode = true;
    return file;
}

bool BufferedFile_Close(BufferedFile* file) {
    if (!file) return false;
    bool written = false;
    if (file->writeBack == 1 && file->name) written = file->data->Save(file->name, 0, -1);
    delete file->data;
    MemFree(file->name);
    MemFree(file);
    return written;
}

size_t BufferedFile_Read(BufferedFile* file, void* memory, size_t size, size_t count) {
    if (size * count > INT32_MAX) return 0;
    IBuffer* b = file->data;
    if (b->m_position < 0) b->m_position = 0;
    const int64_t left = (int64_t)End(file) - b->m_position;
    if (!memory || left <= 0) return 0;
    const size_t n = size * count < (size_t)left ? size * count : (size_t)left;
    memcpy(memory, b->m_data + b->m_position, n);
    b->m_position += (int32_t)n;
    return n;
}

size_t BufferedFile_Write(BufferedFile* file, const void* memory, size_t size, size_t count) {
    if (size * count > INT32_MAX) return 0;
    IBuffer* b = file->data;
    const int64_t end = (int64_t)(b->m_position > 0 ? b->m_position : 0) + (int64_t)(size * count);
    if (memory && end > b->m_size && end <= INT32_MAX) {
        // Room for twice the size at least, so that n small writes copy O(n) bytes in all.
        int64_t room = b->m_size > 128 ? (int64_t)b->m_size * 2 : 256;
        if (room < end) room = end;
        b->Resize((int32_t)(room < INT32_MAX ? room : INT32_MAX));
    }
    return (size_t)b->WriteRaw(memory, (int32_t)size, (int32_t)count);
}

size_t BufferedFile_WriteText(BufferedFile* file, const char* text) {
    if (!text) return 0;
    std::string out;
    for (size_t i = 0; text[i]; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return BufferedFile_Write(file, out.data(), 1, out.size());
}

int32_t BufferedFile_Length(BufferedFile* file) {
    return End(file);
}

int32_t BufferedFile_ReadByte(BufferedFile* file) {
    IBuffer* b = file->data;
    if (b->m_position < 0 || b->m_position >= End(file)) {
        if (b->m_position < INT32_MAX) ++b->m_position;
        return 0xFF;
    }
    return b->m_data[b->m_position++];
}

bool BufferedFile_ReadReal(BufferedFile* file, double* value) {
    *value = 0;
    IBuffer* b = file->data;
    const int32_t end = End(file);
    int32_t p = b->m_position < 0 ? 0 : b->m_position;
    while (p < end && IsSpace(b->m_data[p]))
        ++p;
    b->m_position = p;
    // The longest prefix in the decimal form: sign, digits, point, digits, exponent.
    int32_t q = p;
    if (q < end && (b->m_data[q] == '+' || b->m_data[q] == '-')) ++q;
    int32_t digits = 0;
    while (q < end && IsDigit(b->m_data[q]))
        ++q, ++digits;
    if (q < end && b->m_data[q] == '.') {
        ++q;
        while (q < end && IsDigit(b->m_data[q]))
            ++q, ++digits;
    }
    if (digits == 0) return false;
    if (q < end && (b->m_data[q] == 'e' || b->m_data[q] == 'E')) {
        int32_t e = q + 1;
        if (e < end && (b->m_data[e] == '+' || b->m_data[e] == '-')) ++e;
        if (e < end && IsDigit(b->m_data[e])) {
            while (e < end && IsDigit(b->m_data[e]))
                ++e;
            q = e;
        }
    }
    std::string number(reinterpret_cast<const char*>(b->m_data + p), (size_t)(q - p));
    *value = strtod(number.c_str(), nullptr);
    b->m_position = q;
    return true;
}

int32_t BufferedFile_Seek(BufferedFile* file, int32_t offset, int32_t origin) {
    if (origin < 0 || origin > 2) return file->data->m_position;
    if (origin == 2) {
        // Back from the file's end (never past it), not from the end of the room held for it.
        const int32_t back = offset < 0 ? (offset < -End(file) ? End(file) : -offset) : 0;
        return file->data->Seek(0, End(file) - back);
    }
    return file->data->Seek(origin, offset);
}

int32_t BufferedFile_Tell(BufferedFile* file) {
    return file->data->m_position;
}

bool BufferedFile_Eof(BufferedFile* file) {
    return file->data->m_position >= BufferedFile_Length(file);
}

bool BufferedFile_Eoln(BufferedFile* file) {
    const IBuffer* b = file->data;
    if (BufferedFile_Eof(file) || b->m_position < 0) return true;
    const uint8_t c = b->m_data[b->m_position];
    return c == '\r' || c == '\n';
}
