// Runs a program as a child process without a shell: arguments go to it as they are, the extra
// environment entries are added to this process's, and standard output and error come back together.
#pragma once
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace test_support {

struct ProcessResult {
    int code = -1; // the exit code, or 128 + the signal that ended it, or -1 if it could not start
    std::string out;
};

// Starts the program with standard output and error on one pipe; the child's id, with the pipe's
// reading end in *output, or -1 with the reason in *error.
inline pid_t SpawnCapturing(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& extraEnv, int* output, std::string* error) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        bool replaced = false; // an extra entry of the same name wins
        for (const std::string& x : extraEnv) {
            size_t eq = x.find('=');
            replaced = replaced || (strncmp(*e, x.c_str(), eq + 1) == 0);
        }
        if (!replaced) envp.push_back(*e);
    }
    for (const std::string& e : extraEnv)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        *error = "no pipe";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (err != 0) {
        close(pipeFds[0]);
        *error = std::string("spawn failed: ") + strerror(err);
        return -1;
    }
    *output = pipeFds[0];
    return pid;
}

inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& extraEnv = {}) {
    ProcessResult r;
    int output = -1;
    const pid_t pid = SpawnCapturing(program, args, extraEnv, &output, &r.out);
    if (pid < 0) return r;
    char buf[4096];
    for (;;) {
        ssize_t n = read(output, buf, sizeof buf);
        if (n > 0)
            r.out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(output);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

} // namespace test_support
