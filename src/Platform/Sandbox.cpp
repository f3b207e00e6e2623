/*
 * Turns a name into one absolute path by text alone, then decides whether that path is kept, moved
 * into an area's folder or refused. The two resolvers share this path: fold the name, test it
 * against folders in a fixed order, then look on disk for symbolic links below the folder that
 * took it in. The allowed-path lists sit behind one lock, while the two mode switches are atomics.
 * The buffer functions wrap the string ones and add only the copy and its size check.
 */
#include "Platform/Sandbox.h"
#include "Platform/Paths.h"
#include "Platform/PlatformLog.h"
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
struct AllowedEntry {
    std::string path; // absolute, folded
    bool isDirectory;
};

std::mutex g_ListLock;
std::vector<AllowedEntry> g_Lists[2]; // oldest first; searched newest first
std::atomic<bool> g_SandboxOff{false};
std::atomic<bool> g_LiveWallpaper{false};

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Appends the parts of text to those already collected, so calling it for the base and then for
// the name lets a ".." in the name remove parts of the base. Empty parts from doubled or trailing
// slashes are dropped.
void AddParts(std::vector<std::string_view>& parts, std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back(); // never above the root
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
}

std::string CurrentFolder() {
    char buffer[PATH_MAX];
    // On Linux getcwd can give a text starting with "(unreachable)" when the folder lies outside
    // the process's root; the test for a leading "/" treats that as unknown.
    if (!getcwd(buffer, sizeof buffer) || buffer[0] != '/') return {};
    return Sandbox_FoldPath("/", buffer);
}

// The save folder and the game folder as absolute folded paths (empty when unknown).
std::string SaveFolder(const std::string& cwd) {
    std::string prefix = GetSavePrefix();
    return prefix.empty() ? std::string() : Sandbox_FoldPath(cwd.empty() ? "/" : cwd, prefix.c_str());
}
std::string GameFolder(const std::string& cwd) {
    std::string folder = GetGameDirectory();
    return Sandbox_FoldPath(cwd.empty() ? "/" : cwd, folder.c_str());
}

// The part of path below folder (path lies inside folder), without a leading "/".
std::string Below(const std::string& path, const std::string& folder) {
    if (path.size() <= folder.size()) return {};
    // Skips the folder and its slash: "/a/b/c" below "/a" starts at index 3 and gives "b/c". The
    // root is itself the slash, so only 1 is skipped there.
    return path.substr(folder == "/" ? 1 : folder.size() + 1);
}
std::string Join(const std::string& folder, const std::string& rest) {
    if (rest.empty()) return folder;
    return folder == "/" ? "/" + rest : folder + "/" + rest;
}

// Whether any part of path below root exists as a symbolic link. Parts that do not exist yet
// end the walk: nothing below them can exist either.
bool HasLinkBelow(const std::string& root, const std::string& path) {
    std::string rest = Below(path, root);
    // An empty prefix for the root keeps the first part from becoming "//name". Links in the root
    // folder's own path are not examined, only the parts after it.
    std::string prefix = root == "/" ? "" : root;
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        prefix += "/";
        prefix.append(rest, start, end - start);
        struct stat st;
        // lstat reports the link itself; stat would follow it and the next test could never be
        // true.
        if (lstat(prefix.c_str(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) return true;
        start = end + 1;
    }
    return false;
}

// The folder entry of the list that admits the path ("" when none does, or a file entry does).
std::string AdmittingFolder(AllowedPathList list, const std::string& full) {
    std::lock_guard<std::mutex> guard(g_ListLock);
    const std::vector<AllowedEntry>& entries = g_Lists[list];
    // Newest first, so when several entries cover the path the latest one decides which folder the
    // link check starts from.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->isDirectory ? Sandbox_PathIsInside(full, it->path) : full == it->path)
            return it->isDirectory ? it->path : std::string();
    }
    return {};
}

bool Store(const std::string& path, char* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    // Emptied before the size test, so a path that does not fit leaves an empty text rather than a
    // cut one that would name another file. A path of 4 characters needs a capacity of 5.
    out[0] = 0;
    if (path.size() + 1 > capacity) return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

void Refuse(const char* shown) {
    PlatformLog(PlatformLogChannel::Debug, "Error! not allowing file operation with filename '%s'.\n", shown);
}
} // namespace

std::string Sandbox_FoldPath(const std::string& base, const char* name) {
    if (!name) return {};
    std::string text = name;
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.size() >= 2 && IsLetter(text[0]) && text[1] == ':') return {};
    // The parts are views into base and text, so neither string may change until the result is
    // built.
    std::vector<std::string_view> parts;
    // A name starting with a slash ignores the base; any other needs an absolute base. With base
    // "/data/save", the name "..\x/./y" collects data, save, drops save, then adds x and y, giving
    // "/data/x/y".
    if (text.empty() || text[0] != '/') {
        if (base.empty() || base[0] != '/') return {};
        AddParts(parts, base);
    }
    AddParts(parts, text);
    std::string folded;
    for (std::string_view part : parts) {
        folded += '/';
        folded += part;
    }
    // When ".." has removed every part, the result is the root itself, the one folded path that
    // ends with a slash.
    if (folded.empty()) folded.push_back('/');
    // PATH_MAX counts the terminating zero, so a text of exactly that length is already too long.
    if (folded.size() >= PATH_MAX) return {};
    return folded;
}

bool Sandbox_PathIsInside(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() < folder.size()) return false;
    if (folder == "/") return !path.empty() && path[0] == '/';
    // The character after the shared prefix must be a slash: "/data/game" takes in "/data/game/a"
    // but not "/data/game2".
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

void AllowedPath_Add(AllowedPathList list, const char* path, bool isDirectory) {
    if (!path || !*path) return;
    std::string cwd = CurrentFolder();
    // Folded before it is stored, because the later tests compare text exactly. A relative path is
    // fixed to the working folder of this moment and does not follow later changes.
    std::string full = Sandbox_FoldPath(cwd.empty() ? "/" : cwd, path);
    if (full.empty()) return;
    std::lock_guard<std::mutex> guard(g_ListLock);
    g_Lists[list].push_back({full, isDirectory});
}

// Expects a path already folded by Sandbox_FoldPath, since a leftover ".." or doubled slash would
// be compared as plain text. Order does not matter for a yes or no.
bool AllowedPath_IsAllowed(AllowedPathList list, const char* fullPath) {
    if (!fullPath) return false;
    std::string full = fullPath;
    std::lock_guard<std::mutex> guard(g_ListLock);
    for (const AllowedEntry& e : g_Lists[list])
        if (e.isDirectory ? Sandbox_PathIsInside(full, e.path) : full == e.path) return true;
    return false;
}

bool AllowedPath_InDirectory(AllowedPathList list, const char* fullPath) {
    if (!fullPath) return false;
    std::string full = fullPath;
    std::lock_guard<std::mutex> guard(g_ListLock);
    for (const AllowedEntry& e : g_Lists[list])
        if (e.isDirectory && Sandbox_PathIsInside(full, e.path)) return true;
    return false;
}

void AllowedPath_Clear() {
    std::lock_guard<std::mutex> guard(g_ListLock);
    g_Lists[0].clear();
    g_Lists[1].clear();
}

void Sandbox_SetOff(bool off) {
    g_SandboxOff.store(off);
}
void Sandbox_SetLiveWallpaper(bool on) {
    g_LiveWallpaper.store(on);
}
bool Sandbox_IsOff() {
    // Live-wallpaper mode overrides the off switch whichever of the two was set first, because
    // they are combined here on each query.
    return g_SandboxOff.load() && !g_LiveWallpaper.load();
}

bool Sandbox_ResolveSave(const char* name, std::string* out) {
    out->clear();
    if (!name || !*name) return false;
    const std::string cwd = CurrentFolder();
    const std::string save = SaveFolder(cwd);
    // Relative names are taken against the save folder (against the working folder when the
    // game has no save folder).
    const std::string full = Sandbox_FoldPath(!save.empty() ? save : cwd.empty() ? "/" : cwd, name);
    if (full.empty()) {
        Refuse(name);
        return false;
    }
    // With the sandbox off the folded path is taken as it is, with no redirection and no link
    // check, though relative names have still been placed in the save folder.
    if (Sandbox_IsOff()) {
        *out = full;
        return true;
    }
    const bool allowed = AllowedPath_IsAllowed(ALLOWED_WRITE, full.c_str());
    const std::string game = GameFolder(cwd);
    std::string result, root;
    // The save folder is tested first: a working folder above it (a home folder) must not
    // redirect a path that already lies in it.
    if (!save.empty() && Sandbox_PathIsInside(full, save)) {
        result = full;
    } else if (!save.empty() && !cwd.empty() && Sandbox_PathIsInside(full, cwd)) {
        // Keeps the subfolders while moving the path: with working folder "/w" and save folder
        // "/s/g", "/w/sub/a.txt" becomes "/s/g/sub/a.txt".
        result = Join(save, Below(full, cwd));
    } else if (!save.empty() && !game.empty() && Sandbox_PathIsInside(full, game)) {
        result = Join(save, Below(full, game));
    } else if (allowed) {
        // Reached only when no redirection applied, so a write-list entry inside the working or
        // game folder does not stop a move to a known save folder.
        result = full;
        root = AdmittingFolder(ALLOWED_WRITE, full);
    } else {
        Refuse(full.c_str());
        return false;
    }
    // The link check runs on the path after redirection, since that is the one to be opened, and
    // starts from the save folder unless a list folder was recorded above.
    const bool inSave = root.empty() && !save.empty() && Sandbox_PathIsInside(result, save);
    if (inSave) root = save;
    if (!root.empty() && HasLinkBelow(root, result)) {
        Refuse(full.c_str());
        return false;
    }
    if (inSave && allowed)
        PlatformLog(PlatformLogChannel::Debug, "Warning! Save location - redirected to: '%s'\n",
                    result.c_str());
    *out = result;
    return true;
}

bool Sandbox_ResolveBundle(const char* name, std::string* out) {
    out->clear();
    if (!name || !*name) return false;
    const std::string cwd = CurrentFolder();
    const std::string game = GameFolder(cwd);
    const std::string full = Sandbox_FoldPath(!cwd.empty() ? cwd : game, name);
    if (full.empty()) return false;
    std::string result, root;
    if (!cwd.empty() && Sandbox_PathIsInside(full, cwd)) {
        // A path already inside the game folder stays put; otherwise its part below the working
        // folder moves there. With working folder "/r" and game folder "/r/g", "a.txt" becomes
        // "/r/g/a.txt", while "g/a.txt" is not given a second "g".
        result = !game.empty() && Sandbox_PathIsInside(full, game) ? full : Join(game, Below(full, cwd));
        root = game;
    } else if (!game.empty() && Sandbox_PathIsInside(full, game)) {
        result = full;
        // Tested after the two folder cases, so names under the working folder are mapped to the
        // game folder even with the sandbox off.
        root = game;
    } else if (Sandbox_IsOff()) {
        *out = full;
        return true;
    } else if (AllowedPath_IsAllowed(ALLOWED_READ, full.c_str())) {
        result = full;
        root = AdmittingFolder(ALLOWED_READ, full);
    } else {
        return false;
    }
    if (!Sandbox_IsOff() && !root.empty() && HasLinkBelow(root, result)) return false;
    *out = result;
    return true;
}

int ResolveSavePath(char* out, size_t capacity, const char* name) {
    if (out && capacity) out[0] = 0;
    if (!name || !*name) return -1;
    std::string path;
    // Sandbox_ResolveSave reports its own refusals, so only a failed copy is reported here. The
    // return value is 0 either way; callers tell a refusal by the empty buffer.
    if (Sandbox_ResolveSave(name, &path) && !Store(path, out, capacity)) Refuse(path.c_str());
    return 0;
}

int ResolveBundlePath(char* out, size_t capacity, const char* name) {
    if (out && capacity) out[0] = 0;
    if (!name || !*name) return -1;
    std::string path;
    // Bundle names are refused without a log line, and a result too long for the buffer looks the
    // same as a refusal.
    if (Sandbox_ResolveBundle(name, &path)) Store(path, out, capacity);
    return 0;
}
