// URL opening: a web page, a mail link or a file of the game's own, in the desktop's default
// program. The URL goes to the desktop's opener as one argument of a process started without a
// shell, and only http, https and mailto URLs (and the file URLs the runner makes itself) go at all,
// so nothing in a URL can become an option or a command.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Zeph_Functions.h"
#include "Files/IO/LoadSave.h"
#include "Platform/Sandbox.h"

extern char** environ;

const char* g_UrlOpener = "xdg-open";

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// Every "\" becomes "/", and every run of slashes one slash, except the two right after a colon
// (the separator after a scheme name).
std::string NormaliseSlashes(std::string url) {
    for (char& c : url)
        if (c == '\\') c = '/';
    size_t at = url.find("//");
    while (at != std::string::npos) {
        if (at == 0 || url[at - 1] != ':') {
            url.erase(at, 1);
            at = url.find("//", at);
        } else {
            at = url.find("//", at + 1);
        }
    }
    return url;
}

bool HasControlCharacter(const std::string& url) {
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

bool AllowedScheme(const std::string& url, bool fileAllowed) {
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://") ||
           StartsWithNoCase(url, "mailto:") || (fileAllowed && StartsWithNoCase(url, "file:/"));
}

void UrlOpenOne(RValue& result, int argc, RValue* args) {
    AssignReal(&result, 0);
    if (argc != 1) {
        RaiseScriptError("Illegal argument count");
        return;
    }
    if (args[0].Kind() != KIND_STRING) {
        RaiseScriptError("Illegal argument type");
        return;
    }
    const char* text = ValueStringText(&args[0]);
    std::string url = text ? text : "";
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 1) {
        std::string path;
        if (FileExistsInSaveArea(url.c_str()))
            Sandbox_ResolveSave(url.c_str(), &path);
        else if (FileExistsInBundle(url.c_str()))
            Sandbox_ResolveBundle(url.c_str(), &path);
        else {
            RaiseScriptError(
                "Protocol missing from URL. Should start with http, https, mailto etc or reference "
                "a saved or included file.");
            return;
        }
        if (!path.empty()) {
            // "file:/" and the full path without its leading slash.
            AssignReal(&result, OpenURL(("file:/" + path.substr(path[0] == '/' ? 1 : 0)).c_str(), true));
            return;
        }
    }
    if (StartsWithNoCase(url, "file:/") || StartsWithNoCase(url, "javascript:")) {
        RaiseScriptError("Requested URI protocol is not supported.");
        return;
    }
    AssignReal(&result, OpenURL(url.c_str(), false));
}

} // namespace

double OpenURL(const char* utf8, bool runnerMadeFileUrl) {
    std::string url = NormaliseSlashes(utf8 ? utf8 : "");
    if (HasControlCharacter(url)) {
        DebugConsolePrintf("OpenURL: refused a URL with control characters.\n");
        return 1;
    }
    if (!AllowedScheme(url, runnerMadeFileUrl)) {
        DebugConsolePrintf("OpenURL: refused a URL that is not http, https or mailto.\n");
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3); // the game's files and sockets stay ours
    const char* opener = g_UrlOpener ? g_UrlOpener : "xdg-open";
    char* argv[] = {const_cast<char*>(opener), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int err = posix_spawnp(&pid, opener, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        DebugConsolePrintf("OpenURL: failed to start %s: %s\n", opener, strerror(err));
        return 1;
    }
    // The opener may wait for the browser it starts: reap it off the main thread.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return 0;
}

ZEPH_BUILTIN(F_UrlOpen) {
    UrlOpenOne(result, argc, args);
}
// The target (and the options) are ignored: the URL alone is opened.
ZEPH_BUILTIN(F_UrlOpenExt) {
    UrlOpenOne(result, argc > 0 ? 1 : 0, args);
}
ZEPH_BUILTIN(F_UrlOpenFull) {
    UrlOpenOne(result, argc > 0 ? 1 : 0, args);
}
ZEPH_BUILTIN(F_UrlGetDomain) {
    SetStringValue(&result, "localhost");
}
