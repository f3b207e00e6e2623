/*
 * Runs the zenity program as a child process with its output on a pipe, reads the answer until the
 * pipe ends, then collects the exit status. Only an exit code of 0 with the name of a regular file
 * counts as a choice; other outcomes give an empty string.
 */
#include "Files/IO/GameFileDialog.h"
#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "Platform/FileOps.h"

extern char** environ;

std::string ChooseGameFile() {
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return {};
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Arguments go to the program as they are: no shell sees them.
    char* argv[] = {const_cast<char*>("zenity"), const_cast<char*>("--file-selection"),
                    const_cast<char*>("--title=Choose a game data file"),
                    const_cast<char*>("--file-filter=All Files (*.*) | *"), nullptr};
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, "zenity", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read would never report the end of
    // the pipe.
    close(fds[1]);
    std::string chosen;
    if (err == 0) {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            // Past 65536 bytes the output is still read but dropped, so the child cannot block on
            // a full pipe.
            if (n > 0 && chosen.size() < 65536)
                chosen.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
    }
    close(fds[0]);
    int status = 0;
    if (err == 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    if (err != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r'))
        chosen.pop_back();
    // The dialog was asked for a file that exists; anything else counts as cancelled.
    return FileIsRegularUtf8(chosen.c_str()) ? chosen : std::string();
}
