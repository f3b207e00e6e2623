// The file sandbox: every file name a script hands to the runner is resolved here before the disk
// is touched. Two areas: the save area (the save folder; everything the game writes goes there)
// and the bundle area (the game folder; read only). Names outside both are refused unless the
// sandbox is off or an allowed-path list admits them.
//
// Resolution is lexical: "\" counts as a separator, "." and ".." parts are folded against the
// base folder without asking the file system or changing the working folder, and a name with a
// drive letter ("C:...") lies outside every area. Folder tests compare whole path parts, so a
// folder never admits a sibling whose name merely starts the same way. A resolved path whose part
// below its area's folder is (or passes through) a symbolic link is refused, so a link planted in
// an area cannot lead a read or a write outside it.
#pragma once
#include <cstddef>
#include <string>

enum AllowedPathList { ALLOWED_READ = 0, ALLOWED_WRITE = 1 };

// Adds a copy of the path (folded to an absolute path) at the head of the list. A folder entry
// admits the folder and everything below it; a file entry admits exactly that path.
void AllowedPath_Add(AllowedPathList list, const char* path, bool isDirectory);
// Whether any entry of the list admits the full path; whether any folder entry does.
bool AllowedPath_IsAllowed(AllowedPathList list, const char* fullPath);
bool AllowedPath_InDirectory(AllowedPathList list, const char* fullPath);
// Empties both lists (tests; the runner keeps its entries for the whole run).
void AllowedPath_Clear();

// The sandbox switch: off when the game's options ask for it, never in live-wallpaper mode.
void Sandbox_SetOff(bool off);
void Sandbox_SetLiveWallpaper(bool on);
bool Sandbox_IsOff();

// Resolves a name for the save area / the bundle area into out (capacity bytes, always
// terminated). -1 for a null or empty name, else 0; a refused name, or a result that does not fit,
// leaves out empty. A refused save-area name shows
// "Error! not allowing file operation with filename '%s'.\n" on the debug console.
int ResolveSavePath(char* out, size_t capacity, const char* name);
int ResolveBundlePath(char* out, size_t capacity, const char* name);
// The same into a string: false (and an empty string) when refused.
bool Sandbox_ResolveSave(const char* name, std::string* out);
bool Sandbox_ResolveBundle(const char* name, std::string* out);

// Lexical helpers. FoldPath: the absolute form of name against base (an absolute folder), "."
// and ".." folded, separators made "/", no trailing "/"; empty for a drive-letter name or a result
// longer than the system allows. PathIsInside: path equals folder or lies below it (whole parts).
std::string Sandbox_FoldPath(const std::string& base, const char* name);
bool Sandbox_PathIsInside(const std::string& path, const std::string& folder);
