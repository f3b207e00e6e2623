// BufferedFile: the runner's stand-in for a file stream. Opening reads the whole file into a grow
// buffer; the buffer's position is the file position; closing writes the whole buffer back into
// the save area when the file was opened for writing.
#pragma once
#include <cstddef>
#include <cstdint>

class IBuffer;

struct BufferedFile {
    IBuffer* data = nullptr;
    bool textMode = false;
    char* name = nullptr; // where to write back (runner block)
    int32_t writeBack = 0;
};

// The mode is scanned for "r", "w", "a", "+" and "t": with "r" or "a" the file is read (bundle
// area first, then save area); with "w", "a" or "+" it is writable ("a" starts at the end). A
// text-mode file of more than 2 bytes that starts with a UTF-8 byte-order mark starts after it.
// Null when nothing could be read and the mode does not write, and when a mode that reads and
// writes finds a file there that it cannot load (it would replace it on close).
BufferedFile* BufferedFile_Open(const char* name, const char* mode);
// A read-only file over the text's bytes, with no name.
BufferedFile* BufferedFile_FromText(const char* text);
// Writes back when asked and a name is held; frees everything; true when the write succeeded.
bool BufferedFile_Close(BufferedFile* file);
size_t BufferedFile_Read(BufferedFile* file, void* memory, size_t size, size_t count);
size_t BufferedFile_Write(BufferedFile* file, const void* memory, size_t size, size_t count);
// Writes the text with each LF that does not follow a CR written as CR LF; the bytes written.
size_t BufferedFile_WriteText(BufferedFile* file, const char* text);
// The next byte; at or past the end the position moves one further and the answer is 0xFF.
int32_t BufferedFile_ReadByte(BufferedFile* file);
// Skips white space and reads a decimal number (sign, digits, point, exponent); false (value 0)
// when no number stands there.
bool BufferedFile_ReadReal(BufferedFile* file, double* value);
int32_t BufferedFile_Seek(BufferedFile* file, int32_t offset, int32_t origin);
int32_t BufferedFile_Tell(BufferedFile* file);
// The end of the data: the larger of the bytes loaded and the furthest byte written.
int32_t BufferedFile_Length(BufferedFile* file);
bool BufferedFile_Eof(BufferedFile* file);
bool BufferedFile_Eoln(BufferedFile* file);
