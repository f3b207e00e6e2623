/*
 * Joins script-given names to the save or game folder and reads or writes whole files there. Names
 * are checked before joining, while a read by path takes its path as given. Joining is plain
 * concatenation, so the folder text must bring its own trailing separator.
 */
#include "Files/IO/IO_InputFiles.h"
#include "Files/Code/Code_Console.h"
#include "Platform/Paths.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {
bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// A relative name whose parts never climb with "..".
bool StaysInside(const char* name) {
    if (!name[0] || IsSeparator(name[0])) return false;
    const char* part = name;
    // The terminating 0 closes a part too, so "a/.." is refused at its end, while "a/..b" passes
    // because its last part has three characters.
    for (const char* p = name;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
            if (*p == '\0') break;
            part = p + 1;
        }
    }
    return true;
}

void MakeFolders(const std::string& path) {
    // Starting at 1 skips a leading slash, which would give an empty folder name; "a/b/c.txt"
    // makes "a", then "a/b".
    for (size_t at = 1; at < path.size(); ++at) {
        if (path[at] != '/') continue;
        std::string folder = path.substr(0, at);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return;
    }
}
} // namespace

bool InputFiles_ResolveSave(const char* name, std::string* path) {
    std::string prefix = GetSavePrefix();
    if (!name || !StaysInside(name) || prefix.empty()) {
        DebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", name ? name : "");
        return false;
    }
    std::string clean = name;
    for (char& c : clean)
        if (c == '\\') c = '/';
    *path = prefix + clean;
    return true;
}

bool InputFiles_ReadPath(const std::string& path, std::vector<uint8_t>* data) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    data->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data->insert(data->end(), buf, buf + n);
    // fread returns 0 both at the end and on an error; after an error, data keeps the bytes read
    // so far.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool InputFiles_WriteSave(const char* name, const uint8_t* data, size_t size) {
    std::string path;
    if (!InputFiles_ResolveSave(name, &path)) return false;
    MakeFolders(path);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    // Closing flushes buffered bytes and can fail itself; it comes first so that a short write
    // still closes the file.
    ok = fclose(f) == 0 && ok;
    return ok;
}

bool InputFiles_ReadSave(const char* name, std::vector<uint8_t>* data) {
    std::string prefix = GetSavePrefix();
    if (!name || !StaysInside(name) || prefix.empty()) return false;
    return InputFiles_ReadPath(prefix + name, data);
}

bool InputFiles_ReadBundle(const char* name, std::vector<uint8_t>* data) {
    if (!name || !StaysInside(name)) return false;
    return InputFiles_ReadPath(GetGameDirectory() + name, data);
}
