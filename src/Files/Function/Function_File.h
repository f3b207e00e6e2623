// The file builtins: numbered handles of binary and text files (each a BufferedFile: read whole
// when opened, written whole into the save area when closed), file and folder operations, folder
// listing, file-name parts, load_csv, the zip, ini, JSON and HTTP builtins. Every name goes
// through the sandbox.
#pragma once

// Registers the file family (and clears both handle tables).
void RegisterFileFunctions();
// Shutdown: binary files still open are closed and written back; text files are dropped unwritten.
void File_CloseAll();
