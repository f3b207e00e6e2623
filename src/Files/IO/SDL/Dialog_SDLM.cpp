// Dialogs on this platform: SDL message boxes for messages and questions; text entry, login and
// file choosers through zenity when it is installed (run without a shell, every text one argument),
// else they answer Cancel. With zenity present the asynchronous dialogs run on worker threads.
#include "Files/IO/IO_Dialog.h"
#include "Files/IO/SDL/IO_InputM.h"
#include "Platform/Thread.h"
#include "SDL/Graphics_WindowM.h"
#include <SDL.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::mutex s_ChildMutex;
std::set<pid_t> s_Children;

std::string FindZenity() {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!dir.empty()) {
            std::string candidate = dir + "/zenity";
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

const std::string& Zenity() {
    static const std::string path = FindZenity();
    return path;
}

// Runs zenity with the arguments; its standard output (without the last newline) goes to *out.
// Answers its exit code, or -1 when it could not run.
int RunZenity(const std::vector<std::string>& args, std::string* out) {
    const std::string& program = Zenity();
    if (program.empty()) return -1;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(s_ChildMutex);
        s_Children.insert(pid);
    }
    std::string text;
    char buf[1024];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0 && text.size() < 65536)
            text.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> lock(s_ChildMutex);
        s_Children.erase(pid);
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SDL's boxes belong to the main thread; worker threads (asynchronous dialogs) use zenity.
void Message(const char* caption, const char* text) {
    if (IsMainThread() &&
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, g_MainWindow) == 0)
        return;
    RunZenity({"--info", "--no-markup", "--title=" + std::string(caption), "--text=" + std::string(text)},
              nullptr);
}

bool Question(const char* caption, const char* text) {
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, g_MainWindow, caption, text, 2, buttons, nullptr};
    int answer = 0;
    if (IsMainThread() && SDL_ShowMessageBox(&box, &answer) == 0) return answer == 1;
    return RunZenity({"--question", "--no-markup", "--title=" + std::string(caption),
                      "--text=" + std::string(text)},
                     nullptr) == 0;
}

bool InputQuery(const char* caption, const char* prompt, const char* defaultText, std::string* out) {
    return RunZenity({"--entry", "--title=" + std::string(caption), "--text=" + std::string(prompt),
                      "--entry-text=" + std::string(defaultText)},
                     out) == 0;
}

bool Login(const char* caption, const char*, const char*, std::string* user, std::string* password) {
    std::string text;
    if (RunZenity({"--password", "--username", "--title=" + std::string(caption)}, &text) != 0) return false;
    size_t bar = text.find('|');
    *user = text.substr(0, bar);
    *password = bar == std::string::npos ? "" : text.substr(bar + 1);
    return true;
}

// "Text files|*.txt;*.text|All|*.*" becomes one --file-filter per pair.
std::vector<std::string> Filters(const char* filter) {
    std::vector<std::string> parts, args;
    std::string f = filter ? filter : "";
    size_t at = 0;
    for (;;) {
        size_t bar = f.find('|', at);
        parts.push_back(f.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns = parts[i + 1];
        std::replace(patterns.begin(), patterns.end(), ';', ' ');
        args.push_back("--file-filter=" + parts[i] + " | " + patterns);
    }
    return args;
}

bool FileDialog(bool save, const char* filter, const char* name, const char* folder, const char* title,
                std::string* out) {
    std::vector<std::string> args{"--file-selection"};
    if (save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    if (title && title[0]) args.push_back("--title=" + std::string(title));
    std::string start = folder && folder[0] ? std::string(folder) + "/" : "";
    if (name && name[0]) start += name;
    if (!start.empty()) args.push_back("--filename=" + start);
    for (const std::string& f : Filters(filter))
        args.push_back(f);
    return RunZenity(args, out) == 0 && !out->empty();
}

void CancelAll() {
    std::lock_guard<std::mutex> lock(s_ChildMutex);
    for (pid_t pid : s_Children)
        kill(pid, SIGTERM);
}

} // namespace

void Dialog_InstallSDL() {
    g_DialogService =
        DialogService{Message, Question, InputQuery, Login, FileDialog, !Zenity().empty(), CancelAll};
}
