// File and folder builtins beside the handles: existence, delete, rename, copy, folders,
// attributes, folder listing, file-name parts and load_csv.
#include <dirent.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_File_Builtin.h"
#include "Files/IO/FileName.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Support/Support_Csv.h"
#include "Platform/FileOps.h"
#include "Platform/MemoryManager.h"
#include "Platform/Sandbox.h"

namespace {

// File attributes in the bits scripts know: read-only 1, hidden 2, system 4, folder 16, archive
// 32. On Linux: no write permission for the owner is read-only, a leading "." hidden, every plain
// file carries the archive bit, and nothing is a system file.
constexpr int32_t kAttrReadOnly = 1, kAttrHidden = 2, kAttrFolder = 16, kAttrArchive = 32;
int32_t AttributesOf(const std::string& path, const std::string& leaf) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    int32_t a = S_ISDIR(st.st_mode) ? kAttrFolder : kAttrArchive;
    if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
    if (!leaf.empty() && leaf[0] == '.') a |= kAttrHidden;
    return a;
}

// The path of a file or folder that exists: save area first, then the bundle; empty when in neither.
std::string FindExistingEntry(const char* name) {
    std::string path;
    struct stat st;
    if (Sandbox_ResolveSave(name, &path) && stat(path.c_str(), &st) == 0) return path;
    if (Sandbox_ResolveBundle(name, &path) && stat(path.c_str(), &st) == 0) return path;
    return {};
}

FILE_BUILTIN(F_FileExists, 1) {
    const char* name = ArgString(args, 0);
    InitReal(&result, FileExistsInBundle(name) || FileExistsInSaveArea(name) ? 1 : 0);
}

FILE_BUILTIN(F_FileDelete, 1) {
    const char* name = ArgString(args, 0);
    InitReal(&result, FileExistsInSaveArea(name) && DeleteSaveFile(name) ? 1 : 0);
}

FILE_BUILTIN(F_FileRename, 2) {
    InitReal(&result, 0);
    const char* from = ArgString(args, 0);
    const char* to = ArgString(args, 1);
    if (!FileExistsInSaveArea(from)) return;
    std::string a, b;
    if (Sandbox_ResolveSave(from, &a) && Sandbox_ResolveSave(to, &b))
        InitReal(&result, RenameFileUtf8(a.c_str(), b.c_str()) == 0 ? 1 : 0);
}

FILE_BUILTIN(F_FileCopy, 2) {
    InitReal(&result, -1);
    const char* from = ArgString(args, 0);
    const char* to = ArgString(args, 1);
    size_t length = 0;
    uint8_t* bytes = ReadGameFile(from, &length);
    if (!bytes) {
        DebugConsole->Output("Unable to open source file %s\n", from);
        return;
    }
    bool ok = WriteSaveFile(to, bytes, length);
    MemFree(bytes);
    if (!ok) {
        DebugConsole->Output("Unable to open destination file %s\n", to);
        return;
    }
    InitReal(&result, 0);
}

FILE_BUILTIN(F_DirectoryExists, 1) {
    const char* name = ArgString(args, 0);
    std::string path;
    bool exists = (Sandbox_ResolveSave(name, &path) && DirectoryExists(path.c_str())) ||
                  (Sandbox_ResolveBundle(name, &path) && DirectoryExists(path.c_str()));
    InitReal(&result, exists ? 1 : 0);
}

FILE_BUILTIN(F_DirectoryCreate, 1) {
    std::string path;
    InitReal(&result,
             Sandbox_ResolveSave(ArgString(args, 0), &path) && CreateDirectoryTree(path.c_str()) ? 1 : 0);
}

FILE_BUILTIN(F_DirectoryDestroy, 1) {
    std::string path;
    if (Sandbox_ResolveSave(ArgString(args, 0), &path) && !path.empty()) DeleteDirectoryTree(path.c_str());
}

FILE_BUILTIN(F_FileAttributes, 2) {
    const char* name = ArgString(args, 0);
    std::string path = FindExistingEntry(name);
    InitReal(&result,
             path.empty() ? 0 : AttributesOf(path, GetFileNamePart(path.c_str())) & ArgInt32(args, 1));
}

// ---- Folder listing -----------------------------------------------------------------------------

struct FindList {
    std::vector<std::string> names;
    // The names listed so far, so that a name in both areas is listed once without looking
    // through the whole list for each entry of a large folder.
    std::unordered_set<std::string> listed;
    size_t next = 0;
    bool active = false;
};
FindList g_Find;

// Whether a name matches the last part of a mask. Only "*" (any run of characters) and "?" (one
// character, however many bytes of UTF-8 it takes) stand for others; every other byte, a bracket
// included, stands for itself.
bool MaskMatches(const std::string& mask, const std::string& name) {
    auto nextCharacter = [&](size_t at) {
        ++at;
        while (at < name.size() && (static_cast<uint8_t>(name[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    };
    size_t m = 0, n = 0;
    size_t star = std::string::npos, resume = 0; // the last "*" seen and where its run ends so far
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            star = m++;
            resume = n;
        } else if (m < mask.size() && mask[m] == '?') {
            ++m;
            n = nextCharacter(n);
        } else if (m < mask.size() && mask[m] == name[n]) {
            ++m;
            ++n;
        } else if (star != std::string::npos) {
            // The last "*" takes one character more and the rest of the mask is tried again after it.
            m = star + 1;
            n = resume = nextCharacter(resume);
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

// Adds the entries of the folder of a resolved mask that match its last part.
void ListMatches(const std::string& mask, int32_t wanted) {
    size_t cut = mask.rfind('/');
    if (cut == std::string::npos) return;
    const std::string folder = cut == 0 ? "/" : mask.substr(0, cut);
    std::string pattern = mask.substr(cut + 1);
    if (pattern == "*.*") pattern = std::string(1, '*'); // every name, with or without a dot
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string leaf = e->d_name;
        // A leading dot is matched as any other character: such a name is a hidden file, which the
        // attributes below show or leave out, not one that no mask can find.
        if (leaf == "." || leaf == ".." || !MaskMatches(pattern, leaf)) continue;
        const int32_t a = AttributesOf(folder + "/" + leaf, leaf);
        const bool listed = (a & kAttrFolder)
                                ? (wanted & kAttrFolder) != 0
                                : wanted == 0 || wanted == kAttrFolder || (a & 0x37 & wanted) != 0;
        if (!listed || leaf.size() > 8191) continue;
        if (g_Find.listed.insert(leaf).second) g_Find.names.push_back(leaf);
    }
    closedir(d);
}

void SetNextName(RValue& result) {
    if (g_Find.active && g_Find.next < g_Find.names.size())
        SetStringValue(&result, g_Find.names[g_Find.next++].c_str());
    else
        SetStringValue(&result, "");
}

FILE_BUILTIN(F_FileFindFirst, 2) {
    g_Find = FindList();
    const char* mask = ArgString(args, 0);
    const int32_t wanted = ArgInt32(args, 1);
    std::string path;
    if (Sandbox_ResolveSave(mask, &path)) ListMatches(path, wanted);
    if (Sandbox_ResolveBundle(mask, &path)) ListMatches(path, wanted);
    g_Find.active = true;
    SetNextName(result);
}

FILE_BUILTIN(F_FileFindNext, 0) {
    SetNextName(result);
}

FILE_BUILTIN(F_FileFindClose, 0) {
    g_Find = FindList();
}

// ---- File names ---------------------------------------------------------------------------------

// The folder of a bare name that exists: its resolved path before the last separator.
std::string ResolvedFolder(const char* name) {
    std::string path = FindExistingEntry(name);
    return path.empty() ? std::string() : GetPathPrefix(path.c_str(), false);
}

FILE_BUILTIN(F_FilenameName, 1) {
    SetStringValue(&result, GetFileNamePart(ArgString(args, 0)).c_str());
}

FILE_BUILTIN(F_FilenamePath, 1) {
    const char* name = ArgString(args, 0);
    std::string part = GetPathPrefix(name, true);
    if (part.empty() && *name) {
        part = ResolvedFolder(name);
        if (!part.empty() && part.back() != '/' && part.back() != '\\') part += '/';
    }
    SetStringValue(&result, part.c_str());
}

FILE_BUILTIN(F_FilenameDir, 1) {
    const char* name = ArgString(args, 0);
    std::string part = GetPathPrefix(name, false);
    if (part.empty()) part = ResolvedFolder(name);
    if (part.size() > 1 && (part.back() == '/' || part.back() == '\\')) part.pop_back();
    SetStringValue(&result, part.c_str());
}

FILE_BUILTIN(F_FilenameDrive, 1) {
    SetStringValue(&result, GetDrivePart(ArgString(args, 0)).c_str());
}

FILE_BUILTIN(F_FilenameExt, 1) {
    SetStringValue(&result, GetFileExtension(ArgString(args, 0)).c_str());
}

FILE_BUILTIN(F_FilenameChangeExt, 2) {
    SetStringValue(&result, ChangeFileExtension(ArgString(args, 0), ArgString(args, 1)).c_str());
}

FILE_BUILTIN(F_LoadCsv, 1) {
    InitReal(&result, -1);
    if (args[0].Kind() != KIND_STRING) {
        RaiseScriptError("load_csv - parameter should be a filename");
        return;
    }
    int32_t grid = LoadCsvToGrid(ArgString(args, 0));
    if (grid >= 0) InitRefValue(&result, REF_DS_GRID, grid);
}

const FileBuiltinRow kFileSystemBuiltins[] = {
    {"file_exists", F_FileExists, 1},
    {"file_delete", F_FileDelete, 1},
    {"file_rename", F_FileRename, 2},
    {"file_copy", F_FileCopy, 2},
    {"directory_exists", F_DirectoryExists, 1},
    {"directory_create", F_DirectoryCreate, 1},
    {"directory_destroy", F_DirectoryDestroy, 1},
    {"file_attributes", F_FileAttributes, 2},
    {"file_find_first", F_FileFindFirst, 2},
    {"file_find_next", F_FileFindNext, 0},
    {"file_find_close", F_FileFindClose, 0},
    {"filename_name", F_FilenameName, 1},
    {"filename_path", F_FilenamePath, 1},
    {"filename_dir", F_FilenameDir, 1},
    {"filename_drive", F_FilenameDrive, 1},
    {"filename_ext", F_FilenameExt, 1},
    {"filename_change_ext", F_FilenameChangeExt, 2},
    {"load_csv", F_LoadCsv, 1},
};
} // namespace

void RegisterFileSystemFunctions() {
    g_Find = FindList();
    RegisterFileBuiltinRows(kFileSystemBuiltins);
}
