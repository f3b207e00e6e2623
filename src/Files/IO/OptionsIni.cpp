/*
 * Loads options.ini from beside the game's data file and applies it to the runner's options and
 * the allowed orientations. OptionsIni_Load drops the earlier state, parses the file and passes it
 * to ReadOptionsIni, which first runs ApplyPreGraphicsOptions. That step may load native libraries
 * and call an entry point in them, so a library must pass the folder checks of GameFolderLibrary
 * and its function the ownership check of GameLibrarySymbol. The parsed file stays owned here
 * until OptionsIni_Free or the next load.
 */
#include "Files/IO/OptionsIni.h"
#include <dlfcn.h>
#include <link.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/Support_Ini.h"
#include "Platform/FileOps.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"
#include "Platform/Sandbox.h"
#include "Platform/Timing.h"

namespace {
IniFile* g_OptionsIni = nullptr;
OrientationPermissions g_Orientations;

// Resolves links and dots to the real path. The result is empty when the path does not exist,
// which GameFolderLibrary takes as a refusal for the game folder and the library.
std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string s = real ? real : "";
    free(real);
    return s;
}

// "True", "False", else whether the number is non-zero.
bool TruthOf(const char* text) {
    if (strcmp(text, "True") == 0) return true;
    if (strcmp(text, "False") == 0) return false;
    return IniText_ToInt(text) != 0;
}
} // namespace

// The library a name stands for, only when it is a regular file inside the game's own folder (its
// real path, links followed, stays there) and not in the save folder. Native code is never loaded
// from a folder the game can write.
std::string GameFolderLibrary(const std::string& name) {
    std::string resolved;
    if (!Sandbox_ResolveBundle(name.c_str(), &resolved) || !FileIsRegularUtf8(resolved.c_str())) return {};
    char cwd[PATH_MAX];
    const std::string base = getcwd(cwd, sizeof cwd) ? cwd : "/";
    // Both sides are real paths, so a link inside the game folder that points elsewhere fails the
    // test.
    const std::string game = RealPath(Sandbox_FoldPath(base, GetGameDirectory().c_str()));
    const std::string file = RealPath(resolved);
    if (game.empty() || file.empty() || !Sandbox_PathIsInside(file, game)) return {};
    const std::string savePrefix = GetSavePrefix();
    const std::string save = savePrefix.empty() ? std::string() : RealPath(savePrefix);
    // The save folder may lie inside the game folder: with /game/save as the save folder,
    // /game/save/x.so passes the first test and is refused here.
    if (!save.empty() && Sandbox_PathIsInside(file, save)) return {};
    return file;
}

// Looks a function up and accepts it only if this very library defines it, since dlsym also
// searches the library's dependencies. A name such as "puts" could otherwise resolve to the C
// library. Null with `foreign` empty means not found; null with `foreign` set names the library
// that does define it.
void* GameLibrarySymbol(void* library, const char* name, std::string* foreign) {
    foreign->clear();
    void* symbol = library && name ? dlsym(library, name) : nullptr;
    if (!symbol) return nullptr;
    link_map* own = nullptr;
    link_map* definer = nullptr;
    Dl_info info{};
    if (dlinfo(library, RTLD_DI_LINKMAP, &own) == 0 &&
        dladdr1(symbol, &info, reinterpret_cast<void**>(&definer), RTLD_DL_LINKMAP) != 0 && definer == own)
        return symbol;
    *foreign = info.dli_fname && *info.dli_fname ? info.dli_fname : "another library";
    return nullptr;
}

// Swaps the file name for options.ini: "/a/b/game.dat" gives "/a/b/options.ini". A backslash
// counts as the separator only when there is no slash.
std::string OptionsIni_PathFor(const char* dataFilePath) {
    std::string path = dataFilePath ? dataFilePath : "";
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) cut = path.rfind('\\');
    return (cut == std::string::npos ? std::string() : path.substr(0, cut)) + "/options.ini";
}

void OptionsIni_Load(const char* dataFilePath) {
    // Also puts the orientations back to their defaults, so keys missing from the new file do not
    // keep values from an earlier one.
    OptionsIni_Free();
    const std::string path = OptionsIni_PathFor(dataFilePath);
    StartupConsole->Output("Checking if INIFile exists at %s\n", path.c_str());
    if (FileIsRegularUtf8(path.c_str())) {
        StartupConsole->Output("INIFile %s Exists, loading....\n", path.c_str());
        // Read where it lies beside the data file: a file of the same name in the save folder is
        // writable by the game and must not be able to change what the runner loads.
        size_t size = 0;
        uint8_t* text = ReadWholeFile(path.c_str(), &size);
        if (text) g_OptionsIni = IniFile::OpenFromText(reinterpret_cast<const char*>(text), size);
        MemFree(text);
    }
    ReadOptionsIni(g_OptionsIni);
}

const IniFile* OptionsIni_Get() {
    return g_OptionsIni;
}

// Pointers obtained from OptionsIni_Get are invalid after this.
void OptionsIni_Free() {
    delete g_OptionsIni;
    g_OptionsIni = nullptr;
    g_Orientations = OrientationPermissions();
}

OrientationPermissions OptionsIni_Orientations() {
    return g_Orientations;
}

bool CallPreGraphicsInit(const char* libraries, const char* function, const char* argument) {
    const std::string list = libraries ? libraries : "";
    std::string chosen;
    // Tries the names between bars in order and keeps the first that GameFolderLibrary accepts.
    // For "a.so||b.so" with a.so refused, the empty piece is skipped and b.so is taken. If the
    // chosen one then fails to load, later names are not tried.
    for (size_t start = 0; start < list.size() && chosen.empty();) {
        size_t bar = list.find('|', start);
        if (bar == std::string::npos) bar = list.size();
        if (bar > start) chosen = GameFolderLibrary(list.substr(start, bar - start));
        start = bar + 1;
    }
    if (chosen.empty()) {
        DebugConsole->Output("Failed to initialized extension, tried files: %s.\n", list.c_str());
        return false;
    }
    // RTLD_NOW makes unresolved functions fail here, where the error can be reported, instead of
    // in the middle of a call. RTLD_LOCAL keeps the library's symbols from satisfying libraries
    // loaded later.
    void* library = dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        DebugConsole->Output("Failed to load %s: %s\n", chosen.c_str(), why ? why : "unknown error");
        return false;
    }
    // The library stays loaded for the run.
    using Entry = double (*)(const char*);
    std::string foreign;
    void* symbol = GameLibrarySymbol(library, function, &foreign);
    // The second spelling is the 32-bit stdcall form for one four-byte argument: "Init" becomes
    // "_Init@4". It is tried only when the plain name was not found at all, not when another
    // library defines it.
    if (!symbol && foreign.empty()) {
        const std::string decorated = std::string("_") + function + "@4";
        symbol = GameLibrarySymbol(library, decorated.c_str(), &foreign);
    }
    if (!foreign.empty()) {
        OutputConsole->Output("Refusing to call \"%s\": \"%s\" does not define it (\"%s\" does).\n", function,
                              chosen.c_str(), foreign.c_str());
        return false;
    }
    if (!symbol) {
        OutputConsole->Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n",
                              function, chosen.c_str(), "1");
        return false;
    }
    // The function's own result is dropped; true means only that it was called.
    reinterpret_cast<Entry>(symbol)(argument ? argument : "");
    return true;
}

void ApplyPreGraphicsOptions(const IniFile* ini) {
    if (!ini) return;
    // Any section may name a library, and a failed call does not stop the sections after it.
    for (const auto& [name, section] : ini->Sections()) {
        auto file = section.keys.find("PreGraphicsInitFile");
        if (file == section.keys.end()) continue;
        auto arg = section.keys.find("PreGraphicsInitArg");
        CallPreGraphicsInit(file->second.value.c_str(), "PreGraphicsInitialisation",
                            arg == section.keys.end() ? "" : arg->second.value.c_str());
    }
    RunnerOptions& o = g_RunnerOptions;
    // A method already chosen, shown by a value of 0 or more, wins over the file; numbers outside
    // 0 to 2 are ignored.
    if (const char* v = ini->Value("Windows", "VertexBufferMethod"); v && o.vertexBufferMethod < 0) {
        const int32_t method = IniText_ToInt(v);
        if (method >= 0 && method <= 2) o.vertexBufferMethod = method;
    }
    // The file can turn this on but not off, as it is read only while the option is false.
    if (const char* v = ini->Value("Windows", "AlternateSyncMethod"); v && !o.manualVSync)
        o.manualVSync = IniText_ToInt(v) != 0;
    if (const char* v = ini->Value("Windows", "SleepMargin"); v && !o.sleepMarginGiven) {
        const int32_t margin = IniText_ToInt(v);
        // A negative margin is stored as 0.
        FramePacing_SleepMargin.store(margin < 0 ? 0 : margin);
    }
}

void ReadOptionsIni(const IniFile* ini) {
    ApplyPreGraphicsOptions(ini);
    if (!ini) return;
    const struct {
        const char* key;
        bool OrientationPermissions::*field;
    } orientations[] = {
        {"OrientLandscape", &OrientationPermissions::landscape},
        {"OrientLandscapeFlipped", &OrientationPermissions::landscapeFlipped},
        {"OrientPortrait", &OrientationPermissions::portrait},
        {"OrientPortraitFlipped", &OrientationPermissions::portraitFlipped},
    };
    // A key absent from the file leaves its orientation at the default.
    for (const auto& o : orientations)
        if (const char* v = ini->Value("DEFAULT", o.key)) g_Orientations.*o.field = TruthOf(v);
    RunnerOptions& o = g_RunnerOptions;
    // A zero or missing Debug changes nothing, so debugging enabled earlier stays on. Trace below
    // differs: when present, it sets the option either way.
    if (const char* v = ini->Value("DEFAULT", "Debug"); v && IniText_ToInt(v) != 0) {
        o.debug = true;
        o.overlayFlags = 0x40000002u;
        o.physicsAssertErrors = true;
    }
    if (const char* v = ini->Value("DEFAULT", "Trace")) o.trace = IniText_ToInt(v) != 0;
}
