#include "Platform/Paths.h"
#include "Platform/FileOps.h"
#include "Platform/PlatformLog.h"
#include "Platform/Sandbox.h"
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <mutex>
#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex g_lock;
std::string g_gameFile;
std::string g_gameName;
std::string g_savePrefix;
std::string g_tempDirectory;
std::string g_cacheDirectory;

// The project name becomes one folder name: it comes from the data file, so it must not be able
// to name a path elsewhere ("..", "a/../../b"). A file system takes at most NAME_MAX bytes in one
// name (with `reserve` bytes kept free for what follows it): a longer name is cut at a character
// boundary and ends with a hash of the whole name, so every run finds the same folder again and
// two long names that share their start keep folders of their own.
std::string FolderName(const std::string& name, size_t reserve = 0) {
    std::string folder;
    for (char c : name)
        folder += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    if (folder.find_first_not_of('.') == std::string::npos)
        for (char& c : folder)
            c = '_';
    if (folder.size() + reserve <= NAME_MAX) return folder;
    uint64_t hash = 14695981039346656037ull; // FNV-1a over the name as given
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    char tail[18];
    snprintf(tail, sizeof tail, "-%016llx", static_cast<unsigned long long>(hash));
    size_t keep = NAME_MAX - reserve - (sizeof tail - 1);
    while (keep > 0 && (static_cast<unsigned char>(folder[keep]) & 0xC0) == 0x80)
        --keep;
    return folder.substr(0, keep) + tail;
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::string XdgFolder(const char* variable, const char* fallback) {
    if (const char* value = getenv(variable); value && value[0] == '/') return value;
    const char* home = getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return {};
    return std::string(home) + "/" + fallback;
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Makes the folder and its missing parents, each new one with the given mode.
bool MakeFolders(const std::string& folder, mode_t mode) {
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        if (mkdir(folder.substr(0, slash).c_str(), mode) != 0 && errno != EEXIST) return false;
    return mkdir(folder.c_str(), mode) == 0 || (errno == EEXIST && DirectoryExists(folder.c_str()));
}
} // namespace

void Paths_SetGameFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_gameFile = path;
}

void Paths_SetGameName(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_gameName = name;
    g_savePrefix.clear();
}

std::string Paths_GetGameName() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_gameName;
}

std::optional<std::string> GetEnvironmentVariableUtf8(const char* name) {
    if (!name) return std::nullopt;
    const char* value = getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string GetExecutablePath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return std::string(path, static_cast<size_t>(n));
}

std::string GetGameDirectory() {
    std::lock_guard<std::mutex> lock(g_lock);
    size_t cut = g_gameFile.rfind('/');
    if (cut == std::string::npos) cut = g_gameFile.rfind('\\');
    // A bare name is a file of the working folder.
    if (cut == std::string::npos) return "./";
    return g_gameFile.substr(0, cut) + "/";
}

std::string GetSavePrefix() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_savePrefix.empty() || g_gameName.empty()) return g_savePrefix;
    const std::string base = XdgFolder("XDG_DATA_HOME", ".local/share");
    if (base.empty()) return g_savePrefix;
    g_savePrefix = WithSlash(base) + FolderName(g_gameName) + "/";
    PlatformLog(PlatformLogChannel::Startup, "SavePrePend = %s\n", g_savePrefix.c_str());
    return g_savePrefix;
}

std::string GetCachePrefix() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_gameName.empty()) return {};
    const std::string base = XdgFolder("XDG_CACHE_HOME", ".cache");
    return base.empty() ? std::string() : WithSlash(base) + FolderName(g_gameName) + "/";
}

std::string GetProgramDirectory() {
    std::string exe = GetExecutablePath();
    size_t cut = exe.rfind('/');
    return cut == std::string::npos ? std::string() : exe.substr(0, cut + 1);
}

std::string GetTempDirectory() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_tempDirectory.empty()) return g_tempDirectory;
    const char* tmp = getenv("TMPDIR");
    const std::string base = WithSlash(tmp && tmp[0] == '/' ? tmp : "/tmp");
    // Room is kept for the "." and the number after the name.
    const std::string name = g_gameName.empty() ? std::string("Kilnworks") : FolderName(g_gameName, 21);
    // "<name>.<seconds since 1970>", counting up past folders that exist (another run of the same
    // second). mkdir makes the folder new and private (mode 0700): an existing folder or link of
    // that name is never taken over.
    long long number = static_cast<long long>(time(nullptr));
    for (int attempt = 0; attempt < 100000; ++attempt, ++number) {
        const std::string folder = base + name + "." + std::to_string(number);
        if (folder.size() >= PATH_MAX) {
            PlatformLog(PlatformLogChannel::Debug,
                        "Unable to create temporary directory - buffer too short for GetTempPath() path\n");
            return {};
        }
        if (mkdir(folder.c_str(), 0700) == 0) {
            g_tempDirectory = folder + "/";
            AllowedPath_Add(ALLOWED_READ, folder.c_str(), true);
            AllowedPath_Add(ALLOWED_WRITE, folder.c_str(), true);
            return g_tempDirectory;
        }
        if (errno != EEXIST) {
            PlatformLog(PlatformLogChannel::Debug, "Unable to create temporary directory %s (%u)\n",
                        folder.c_str(), static_cast<unsigned>(errno));
            return {};
        }
    }
    return {};
}

std::string GetWorkingDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

std::string CreateCacheDirectory() {
    std::string prefix = GetCachePrefix();
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_cacheDirectory.empty() || prefix.empty()) return g_cacheDirectory;
    // The cache folder is private to the user: mode 0700 for the folders made here.
    if (!MakeFolders(prefix.substr(0, prefix.size() - 1), 0700)) {
        PlatformLog(PlatformLogChannel::Debug, "Unable to create cache directory %s (%u)\n", prefix.c_str(),
                    static_cast<unsigned>(errno));
        return {};
    }
    g_cacheDirectory = prefix;
    AllowedPath_Add(ALLOWED_READ, prefix.c_str(), true);
    AllowedPath_Add(ALLOWED_WRITE, prefix.c_str(), true);
    return g_cacheDirectory;
}

void Paths_RemoveTempDirectory() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_tempDirectory.empty()) return;
    DeleteDirectoryTree(g_tempDirectory.c_str());
    g_tempDirectory.clear();
}

void Paths_ResetForGameChange() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_savePrefix.clear();
    g_gameName.clear();
    g_cacheDirectory.clear();
}
