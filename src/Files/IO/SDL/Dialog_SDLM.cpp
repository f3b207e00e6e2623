// Dialogs on this platform: SDL message boxes for messages and questions; text entry, login and
// file choosers through zenity, started without a shell (every text is one argument of its own).
// Asynchronous dialogs run zenity as a child process that the frame polls; without zenity or
// without a display they answer Cancel at once and say so on the debug console.
#include "Files/Code/Code_Console.h"
#include "Files/IO/IO_Dialog.h"
#include "Files/IO/SDL/IO_InputM.h"
#include "Platform/Thread.h"
#include "SDL/Graphics_WindowM.h"
#include <SDL.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kAnswerLimit = 65536; // more than any dialog answer; the rest is dropped

// Looked up on every use: the player may install it while the game runs.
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

bool HaveDisplay() {
    const char* x = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x && x[0]) || (wayland && wayland[0]);
}

// The zenity program, or "" after saying on the debug console why there is none.
std::string ZenityOrReason() {
    std::string program = FindZenity();
    if (program.empty())
        DebugConsole->Output("Dialog: zenity is not installed; the dialog answers Cancel\n");
    else if (!HaveDisplay())
        DebugConsole->Output("Dialog: no display to show the dialog on; it answers Cancel\n");
    else
        return program;
    return "";
}

struct Child {
    pid_t pid = -1;
    int out = -1; // the read end of its standard output (non-blocking)
    std::string text;
    int kind = DIALOG_INPUT;
    int answer = -1; // a dialog answered without a child (SDL box): 0 or 1
};
std::map<int, Child> s_Children;
int s_NextHandle = 0;

bool Spawn(const std::vector<std::string>& args, Child* child) {
    std::string program = ZenityOrReason();
    if (program.empty()) return false;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        DebugConsole->Output("Dialog: zenity could not start (%s); the dialog answers Cancel\n",
                             strerror(err));
        return false;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    child->pid = pid;
    child->out = fds[0];
    return true;
}

void ReadAvailable(Child& c) {
    char buf[1024];
    for (;;) {
        ssize_t n = read(c.out, buf, sizeof buf);
        if (n > 0) {
            if (c.text.size() < kAnswerLimit) c.text.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return; // drained for now (EAGAIN) or closed
        }
    }
}

// The exit code once the child has ended (its output read and its pipe closed), else -1 while it
// runs (wait: false) or -2 when it ended by a signal.
int Finish(Child& c, bool wait) {
    int status = 0;
    for (;;) {
        ReadAvailable(c);
        pid_t done = waitpid(c.pid, &status, wait ? 0 : WNOHANG);
        if (done == 0) return -1;
        if (done < 0 && errno == EINTR) continue;
        break;
    }
    int flags = fcntl(c.out, F_GETFL);
    fcntl(c.out, F_SETFL, flags & ~O_NONBLOCK); // the child is gone: read to the end
    ReadAvailable(c);
    close(c.out);
    c.out = -1;
    if (!c.text.empty() && c.text.back() == '\n') c.text.pop_back();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// Runs zenity and waits for it: the exit code and its output, or -1 when it could not run.
int RunZenity(const std::vector<std::string>& args, std::string* out) {
    Child c;
    if (!Spawn(args, &c)) return -1;
    int code = Finish(c, true);
    if (out) *out = c.text;
    return code;
}

std::vector<std::string> Arguments(int kind, const std::string& caption, const std::string& text,
                                   const std::string& extra) {
    switch (kind) {
    case DIALOG_MESSAGE:
        return {"--info", "--no-markup", "--title=" + caption, "--text=" + text};
    case DIALOG_QUESTION:
        return {"--question", "--no-markup", "--title=" + caption, "--text=" + text};
    case DIALOG_LOGIN: // zenity has no default user or password
        return {"--password", "--username", "--title=" + caption};
    default:
        return {"--entry", "--title=" + caption, "--text=" + text, "--entry-text=" + extra};
    }
}

void SplitLogin(const std::string& text, std::string* user, std::string* password) {
    size_t bar = text.find('|');
    *user = text.substr(0, bar);
    *password = bar == std::string::npos ? "" : text.substr(bar + 1);
}

bool SdlQuestion(const char* caption, const char* text, bool* yes) {
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, g_MainWindow, caption, text, 2, buttons, nullptr};
    int answer = 0;
    if (!IsMainThread() || SDL_ShowMessageBox(&box, &answer) != 0) return false;
    *yes = answer == 1;
    return true;
}

void Message(const char* caption, const char* text) {
    if (IsMainThread() &&
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, g_MainWindow) == 0)
        return;
    RunZenity(Arguments(DIALOG_MESSAGE, caption, text, ""), nullptr);
}

bool Question(const char* caption, const char* text) {
    bool yes = false;
    if (SdlQuestion(caption, text, &yes)) return yes;
    return RunZenity(Arguments(DIALOG_QUESTION, caption, text, ""), nullptr) == 0;
}

bool InputQuery(const char* caption, const char* prompt, const char* defaultText, std::string* out) {
    return RunZenity(Arguments(DIALOG_INPUT, caption, prompt, defaultText), out) == 0;
}

bool Login(const char* caption, const char* user, const char* password, std::string* outUser,
           std::string* outPassword) {
    std::string text;
    if (RunZenity(Arguments(DIALOG_LOGIN, caption, user, password), &text) != 0) return false;
    SplitLogin(text, outUser, outPassword);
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

int Begin(int kind, const char* caption, const char* text, const char* extra) {
    Child c;
    c.kind = kind;
    if (!Spawn(Arguments(kind, caption, text, extra), &c)) {
        // Without zenity a message or a question still has SDL's box (modal).
        if (kind == DIALOG_MESSAGE) {
            if (IsMainThread())
                SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, g_MainWindow);
            c.answer = 1;
        } else if (bool yes = false; kind == DIALOG_QUESTION && SdlQuestion(caption, text, &yes)) {
            c.answer = yes ? 1 : 0;
        } else {
            return -1;
        }
    }
    int handle = s_NextHandle++;
    s_Children[handle] = std::move(c);
    return handle;
}

int Poll(int handle, std::string* result, std::string* password) {
    auto it = s_Children.find(handle);
    if (it == s_Children.end()) return 0;
    Child& c = it->second;
    int answer = c.answer;
    if (c.pid > 0) {
        int code = Finish(c, false);
        if (code == -1) return -1;
        answer = code == 0 ? 1 : 0;
        if (answer && c.kind == DIALOG_LOGIN)
            SplitLogin(c.text, result, password);
        else if (answer)
            *result = c.text;
    }
    s_Children.erase(it);
    return answer;
}

void CancelAll() {
    for (auto& [handle, c] : s_Children) {
        if (c.pid <= 0) continue;
        kill(c.pid, SIGTERM);
        Finish(c, true);
    }
    s_Children.clear();
}

} // namespace

void Dialog_InstallSDL() {
    g_DialogService = DialogService{Message, Question, InputQuery, Login, FileDialog, Begin, Poll, CancelAll};
}
