/*
 * Gives scripts numbered handles to open binary and text files, kept in two fixed tables that the
 * builtins share. An open call works out which path a name stands for, opens a BufferedFile on it
 * and marks a slot as taken. Later reads and writes reach the slot through FetchBinary or
 * FetchText, which raise a script error when the handle does not fit. A close call closes the file
 * and empties the slot, so its number can be given out again. The two tables count separately, so
 * handle 1 can name a binary and a text file at once.
 */
#include "Files/Function/Function_File.h"
#include <cstdio>
#include <cstring>
#include <string>
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_File_Builtin.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/IO/BufferedFile.h"
#include "Files/IO/LoadSave.h"
#include "Platform/FileOps.h"
#include "Platform/MemoryManager.h"
#include "Platform/Sandbox.h"

// These five are called at the end of RegisterFileFunctions; they are declared here by hand, so a
// changed signature must be changed here too.
void RegisterFileSystemFunctions(); // Function_File_System
void RegisterZipFunctions();        // Function_File_Zip
void RegisterIniFunctions();        // Function_File_Ini
void RegisterJsonFunctions();       // Function_File_Json
void RegisterHttpFunctions();       // Function_File_Http

namespace {
// Slot 0 is never handed out: searches start at 1 and the handle checks refuse anything below 1. A
// search that ends at kSlots means the table is full, and must not be used as an index.
constexpr int kSlots = 32; // handles 1 to 31

// A slot is taken only while open is true, and file is non-null for that time. A failed open can
// leave a name behind in a free slot; the next open overwrites it.
struct BinarySlot {
    bool open = false;
    std::string name;
    // 0 reads, 1 writes and 2 does both. Reading a byte in mode 1 raises an error, while writing
    // one in mode 0 does nothing.
    int32_t mode = 0;
    BufferedFile* file = nullptr;
};
// The state is what marks a text slot as taken, and it is set last, once the file is open.
struct TextSlot {
    int32_t state = 0; // 0 free, 1 reading, 2 writing
    std::string name;
    BufferedFile* file = nullptr;
};
BinarySlot g_Binary[kSlots];
TextSlot g_Text[kSlots];

// Where a name opens: the save area when the file is there, else the bundle when it is there,
// else (for files that may be made) the name resolved for the save area.
std::string FindForOpen(const char* name, bool mayCreate) {
    // The path stays empty when the name is found nowhere and may not be made; callers treat an
    // empty path as a failed open. A saved copy hides a bundled file of the same name.
    std::string path;
    if (FileExistsInSaveArea(name))
        Sandbox_ResolveSave(name, &path);
    else if (FileExistsInBundle(name))
        Sandbox_ResolveBundle(name, &path);
    else if (mayCreate)
        Sandbox_ResolveSave(name, &path);
    return path;
}

BinarySlot* FetchBinary(RValue* args, const char* message) {
    // The range test comes first because the handle is a script's number and would otherwise index
    // outside the table. Callers must stop on null, as the error call is followed by a normal
    // return.
    int32_t h = ArgInt32(args, 0);
    if (h < 1 || h >= kSlots || !g_Binary[h].open) {
        RaiseScriptError("%s", message);
        return nullptr;
    }
    return &g_Binary[h];
}

TextSlot* FetchText(RValue* args, int32_t state, const char* message) {
    // The state must match exactly, so a handle open for writing is refused for reading with the
    // same message as a closed one.
    int32_t h = ArgInt32(args, 0);
    if (h < 1 || h >= kSlots || g_Text[h].state != state) {
        RaiseScriptError("%s", message);
        return nullptr;
    }
    return &g_Text[h];
}

const char* BinaryMode(int32_t mode) {
    return mode == 1 ? "wb" : mode == 2 ? "rw" : "rb";
}

// ---- Binary files -------------------------------------------------------------------------------

FILE_BUILTIN(F_FileBinOpen, 2) {
    InitReal(&result, -1);
    const char* name = ArgString(args, 0);
    int32_t mode = ArgInt32(args, 1);
    // An unknown mode falls back to reading, which cannot change the file.
    if (mode < 0 || mode > 2) mode = 0;
    int h = 1;
    // Takes the lowest free handle, so the number of a closed file is soon reused and an old copy
    // of it may then name another file.
    while (h < kSlots && g_Binary[h].open)
        ++h;
    if (h >= kSlots) {
        RaiseScriptError("Cannot open another file (maximum exceeded).");
        return;
    }
    BinarySlot& slot = g_Binary[h];
    slot.name = FindForOpen(name, true);
    // Folders are made only for the modes that may write; opening for reading leaves the disk as
    // it was.
    if (!slot.name.empty() && mode != 0) CreateDirectoryForFile(slot.name.c_str());
    slot.file = slot.name.empty() ? nullptr : BufferedFile_Open(slot.name.c_str(), BinaryMode(mode));
    if (!slot.file) {
        DebugConsole->Output("Error opening binary file %s\n", name);
        return;
    }
    // Set only after the open worked, so a failed attempt keeps the slot free and the result at
    // -1.
    slot.open = true;
    slot.mode = mode;
    InitReal(&result, h);
}

// Closes the file and opens the same resolved path again with "wb", under the same handle. The
// mode becomes 1, so reads raise an error from here on, even if the file was first opened in mode
// 2. If the second open fails, the handle is given up.
FILE_BUILTIN(F_FileBinRewrite, 1) {
    BinarySlot* slot = FetchBinary(args, "Trying to rewrite unopened file.");
    if (!slot) return;
    BufferedFile_Close(slot->file);
    slot->file = BufferedFile_Open(slot->name.c_str(), "wb");
    slot->mode = 1;
    if (!slot->file) slot->open = false;
}

FILE_BUILTIN(F_FileBinClose, 1) {
    InitReal(&result, 0);
    BinarySlot* slot = FetchBinary(args, "Trying to close unopened file.");
    if (!slot) return;
    bool written = BufferedFile_Close(slot->file);
    // Gives 1 only for a file that could be written and whose close succeeded; a file opened for
    // reading gives 0. The mode has to be read before the slot is reset.
    InitReal(&result, slot->mode != 0 && written ? 1 : 0);
    *slot = BinarySlot();
}

FILE_BUILTIN(F_FileBinPosition, 1) {
    InitReal(&result, 0);
    if (BinarySlot* slot = FetchBinary(args, "File is not opened."))
        InitReal(&result, BufferedFile_Tell(slot->file));
}

FILE_BUILTIN(F_FileBinSize, 1) {
    InitReal(&result, 0);
    if (BinarySlot* slot = FetchBinary(args, "File is not opened."))
        InitReal(&result, BufferedFile_Length(slot->file));
}

FILE_BUILTIN(F_FileBinSeek, 2) {
    if (BinarySlot* slot = FetchBinary(args, "File is not opened."))
        BufferedFile_Seek(slot->file, ArgInt32(args, 1), 0);
}

FILE_BUILTIN(F_FileBinReadByte, 1) {
    InitReal(&result, 0);
    BinarySlot* slot = FetchBinary(args, "File is not opened.");
    if (!slot) return;
    uint8_t byte = 0;
    // A write-only file and a read that yields no byte raise the same error, and the result stays
    // 0.
    if (slot->mode == 1 || BufferedFile_Read(slot->file, &byte, 1, 1) != 1) {
        RaiseScriptError("Error reading byte.");
        return;
    }
    InitReal(&result, byte);
}

FILE_BUILTIN(F_FileBinWriteByte, 2) {
    BinarySlot* slot = FetchBinary(args, "File is not opened.");
    if (!slot || slot->mode == 0) return;
    // Only the low eight bits are kept: 256 is written as 0, 257 as 1 and -1 as 255.
    uint8_t byte = (uint8_t)ArgInt32(args, 1);
    BufferedFile_Write(slot->file, &byte, 1, 1);
}

// ---- Text files ---------------------------------------------------------------------------------

int FreeTextSlot() {
    // Returns kSlots, after raising the error, when the table is full; both callers test for that
    // before they index. The slot is not reserved until its state is set.
    int h = 1;
    while (h < kSlots && g_Text[h].state != 0)
        ++h;
    if (h >= kSlots) RaiseScriptError("Cannot open another file (maximum exceeded).");
    return h;
}

// Opens the path into a free text slot with the state; the handle, or -1 after the log line.
int32_t OpenText(const std::string& path, const char* mode, int32_t state, const char* given) {
    int h = FreeTextSlot();
    if (h >= kSlots) return -1;
    // The script's own name is logged here because there is no resolved path to show.
    if (path.empty()) {
        DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", given);
        return -1;
    }
    TextSlot& slot = g_Text[h];
    slot.name = path;
    slot.file = BufferedFile_Open(path.c_str(), mode);
    if (!slot.file) {
        DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return -1;
    }
    slot.state = state;
    return h;
}

FILE_BUILTIN(F_FileTextOpenRead, 1) {
    const char* name = ArgString(args, 0);
    // With creation off, a missing file gives an empty path, so OpenText logs the name and returns
    // -1.
    InitReal(&result, OpenText(FindForOpen(name, false), "rt", 1, name));
}

FILE_BUILTIN(F_FileTextOpenWrite, 1) {
    const char* name = ArgString(args, 0);
    std::string path;
    // Writing goes to the save area even when the bundle has a file of that name, so FindForOpen
    // is not used.
    Sandbox_ResolveSave(name, &path);
    if (!path.empty()) CreateDirectoryForFile(path.c_str());
    InitReal(&result, OpenText(path, "w", 2, name));
}

FILE_BUILTIN(F_FileTextOpenAppend, 1) {
    const char* name = ArgString(args, 0);
    // The copy is made only when the save area has no such file yet; otherwise a later append
    // would overwrite what earlier ones added.
    if (!FileExistsInSaveArea(name) && FileExistsInBundle(name)) {
        // The shipped file is copied into the save area first; the append goes there.
        size_t length = 0;
        if (uint8_t* bytes = ReadBundleFile(name, &length)) {
            WriteSaveFile(name, bytes, length);
            MemFree(bytes);
        }
    }
    std::string path;
    Sandbox_ResolveSave(name, &path);
    if (!path.empty()) CreateDirectoryForFile(path.c_str());
    InitReal(&result, OpenText(path, "a+", 2, name));
}

FILE_BUILTIN(F_FileTextOpenFromString, 1) {
    InitReal(&result, -1);
    // The string is the file's text, not a name, and other kinds are refused rather than
    // converted.
    if (args[0].Kind() != KIND_STRING) {
        DebugConsole->Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    int h = FreeTextSlot();
    if (h >= kSlots) return;
    g_Text[h].file = BufferedFile_FromText(ArgString(args, 0));
    if (!g_Text[h].file) return;
    g_Text[h].name = "FileFromString";
    g_Text[h].state = 1;
    InitReal(&result, h);
}

FILE_BUILTIN(F_FileTextClose, 1) {
    InitReal(&result, 0);
    int32_t h = ArgInt32(args, 0);
    // Closing accepts both reading and writing handles, so it makes its own check; FetchText would
    // accept just one state.
    if (h < 1 || h >= kSlots || g_Text[h].state == 0) {
        RaiseScriptError("Trying to close text file that has not been opened.");
        return;
    }
    bool written = BufferedFile_Close(g_Text[h].file);
    InitReal(&result, g_Text[h].state == 2 && written ? 1 : 0);
    g_Text[h] = TextSlot();
}

constexpr const char* kNotForReading = "File is not opened for reading.";
constexpr const char* kNotForWriting = "File not opened for writing.";

FILE_BUILTIN(F_FileTextReadString, 1) {
    // Returns the text up to the line end but leaves the line end unread. With "ab\r\ncd" the
    // first call gives "ab" and a second gives an empty string, until file_text_readln takes the
    // "\r\n".
    TextSlot* slot = FetchText(args, 1, kNotForReading);
    if (!slot) {
        SetStringValue(&result, "");
        return;
    }
    std::string text;
    while (!BufferedFile_Eof(slot->file)) {
        int32_t c = BufferedFile_ReadByte(slot->file);
        if (c == '\r' || c == '\n') {
            BufferedFile_Seek(slot->file, -1, 1); // the line end is still to be read
            break;
        }
        // A 0xFF byte is dropped from the text without ending the line.
        if (c != 0xFF) text += (char)c;
    }
    SetStringValue(&result, text.c_str());
}

FILE_BUILTIN(F_FileTextReadReal, 1) {
    InitReal(&result, 0);
    TextSlot* slot = FetchText(args, 1, kNotForReading);
    double value = 0;
    if (slot) BufferedFile_ReadReal(slot->file, &value);
    InitReal(&result, value);
}

FILE_BUILTIN(F_FileTextReadln, 1) {
    // Returns what is left of the line, including its '\n'. A lone '\r' does not end the line
    // here, although file_text_read_string stops in front of one.
    TextSlot* slot = FetchText(args, 1, kNotForReading);
    std::string text;
    while (slot && !BufferedFile_Eof(slot->file)) {
        int32_t c = BufferedFile_ReadByte(slot->file);
        text += (char)c;
        if (c == '\n') break;
    }
    SetStringValue(&result, text.c_str());
}

FILE_BUILTIN(F_FileTextEof, 1) {
    InitReal(&result, 0);
    if (TextSlot* slot = FetchText(args, 1, kNotForReading))
        InitReal(&result, BufferedFile_Eof(slot->file) ? 1 : 0);
}

FILE_BUILTIN(F_FileTextEoln, 1) {
    InitReal(&result, 0);
    if (TextSlot* slot = FetchText(args, 1, kNotForReading))
        InitReal(&result, BufferedFile_Eoln(slot->file) ? 1 : 0);
}

FILE_BUILTIN(F_FileTextWriteString, 2) {
    if (TextSlot* slot = FetchText(args, 2, kNotForWriting))
        BufferedFile_WriteText(slot->file, ArgString(args, 1));
}

FILE_BUILTIN(F_FileTextWriteReal, 2) {
    TextSlot* slot = FetchText(args, 2, kNotForWriting);
    if (!slot) return;
    char text[64];
    // "%g" keeps six significant digits, so 1234567 is written as "1.23457e+06 ". The trailing
    // space keeps numbers written in a row apart.
    snprintf(text, sizeof text, "%g ", ArgReal(args, 1));
    BufferedFile_WriteText(slot->file, text);
}

FILE_BUILTIN(F_FileTextWriteln, 1) {
    // The line end is the same two bytes on each platform; readln stops after the second of them.
    if (TextSlot* slot = FetchText(args, 2, kNotForWriting)) BufferedFile_Write(slot->file, "\r\n", 1, 2);
}

// The number in each row repeats the argument count given to FILE_BUILTIN at the definition;
// change both together.
const FileBuiltinRow kFileBuiltins[] = {
    {"file_bin_open", F_FileBinOpen, 2},
    {"file_bin_rewrite", F_FileBinRewrite, 1},
    {"file_bin_close", F_FileBinClose, 1},
    {"file_bin_position", F_FileBinPosition, 1},
    {"file_bin_size", F_FileBinSize, 1},
    {"file_bin_seek", F_FileBinSeek, 2},
    {"file_bin_read_byte", F_FileBinReadByte, 1},
    {"file_bin_write_byte", F_FileBinWriteByte, 2},
    {"file_text_open_read", F_FileTextOpenRead, 1},
    {"file_text_open_write", F_FileTextOpenWrite, 1},
    {"file_text_open_append", F_FileTextOpenAppend, 1},
    {"file_text_open_from_string", F_FileTextOpenFromString, 1},
    {"file_text_close", F_FileTextClose, 1},
    {"file_text_read_string", F_FileTextReadString, 1},
    {"file_text_read_real", F_FileTextReadReal, 1},
    {"file_text_readln", F_FileTextReadln, 1},
    {"file_text_eof", F_FileTextEof, 1},
    {"file_text_eoln", F_FileTextEoln, 1},
    {"file_text_write_string", F_FileTextWriteString, 2},
    {"file_text_write_real", F_FileTextWriteReal, 2},
    {"file_text_writeln", F_FileTextWriteln, 1},
};
} // namespace

void File_CloseAll() {
    // Resetting each slot also clears names left by failed opens, and makes a second call
    // harmless.
    for (BinarySlot& slot : g_Binary) {
        if (slot.open) BufferedFile_Close(slot.file);
        slot = BinarySlot();
    }
    for (TextSlot& slot : g_Text) {
        if (slot.file) {
            // This must come before the close, since closing is what writes the file.
            slot.file->writeBack = 0; // text files still open at shutdown are not written
            BufferedFile_Close(slot.file);
        }
        slot = TextSlot();
    }
}

// A file the player picked in an open or save dialog may be read or written where it lies.
static void AllowChosenFile(const char* path, bool forWriting) {
    // A null or empty path adds nothing, so no permission is granted when there is no file to
    // grant it for.
    if (path && path[0]) AllowedPath_Add(forWriting ? ALLOWED_WRITE : ALLOWED_READ, path, false);
}

void RegisterFileFunctions() {
    // Both tables start empty, and files still open from before are closed first, under the
    // shutdown rules of File_CloseAll.
    File_CloseAll();
    g_InteractionHooks.fileChosen = AllowChosenFile;
    RegisterFileBuiltinRows(kFileBuiltins);
    RegisterFileSystemFunctions();
    RegisterZipFunctions();
    RegisterIniFunctions();
    RegisterJsonFunctions();
    RegisterHttpFunctions();
}
