// The X server and window pictures of xvfb_support.h (Xlib stays out of the tests' own files: its macros
// clash with ordinary names).
#ifdef KILN_HAVE_X11
#include "support/xvfb_support.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xvfb {

namespace {

// How a child that ended did so, for the reason a test gives when it goes without its server.
std::string Ending(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

// Whether the child `pid` has ended (its status in `status`); a child already reaped counts as ended.
bool Ended(pid_t pid, int* status) {
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        return r != 0;
    }
}

} // namespace

Server::Server(int width, int height) : width_(width), height_(height) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
        failure_ = "Xvfb is not installed";
        return;
    }
    // A start that fails (the server ends or stays silent, or its display leads to another server) is no
    // reason for the test to go without its window: the next start picks a display afresh.
    const int attempts = 3;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (Start()) {
            failure_.clear();
            return;
        }
        Stop();
    }
    failure_ = "Xvfb did not start in " + std::to_string(attempts) + " attempts; the last: " + failure_;
}

bool Server::Start() {
    int fds[2];
    // Only the server may hold the pipe's writing end: a copy left in another child (a runner) would keep
    // the read below waiting after the server ended.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "no pipe for the display number";
        return false;
    }
    const pid_t parent = getpid();
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width_) + "x" + std::to_string(height_) + "x24";
    pid_ = fork();
    if (pid_ < 0) {
        close(fds[0]);
        close(fds[1]);
        failure_ = "no process for the server";
        return false;
    }
    if (pid_ == 0) {
        // The server ends with the test: left running after a test that crashed, it would keep the test's
        // output open and its runner of tests waiting for the end of it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(126);
        fcntl(fds[1], F_SETFD, 0);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
              "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // The server writes its display number and a newline once it listens there and is ready, and closes
    // the pipe by ending when it cannot start; a server that does neither is not waited for long.
    std::string number;
    bool named = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!named) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{fds[0], POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c;
        const ssize_t got = read(fds[0], &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (c == '\n')
            named = true;
        else
            number += c;
    }
    close(fds[0]);
    int status = 0;
    if (!named || number.empty()) {
        if (Ended(pid_, &status)) {
            pid_ = -1;
            failure_ = "the server " + Ending(status) + " before it named its display";
        } else {
            failure_ = "the server named no display within 20 s";
        }
        return false;
    }
    display_ = ":" + number;
    for (int i = 0; i < 100 && !x_; ++i) {
        x_ = XOpenDisplay(display_.c_str());
        if (x_) break;
        if (Ended(pid_, &status)) {
            pid_ = -1;
            failure_ = "the server of " + display_ + " " + Ending(status) + " before it took a connection";
            return false;
        }
        usleep(20000);
    }
    if (!x_) {
        failure_ = "no connection to " + display_;
        return false;
    }
    // The test and its runner draw on the server started here and nowhere else: the connection's other
    // end must be that process.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(ConnectionNumber(x_), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != pid_) {
        failure_ = display_ + " is served by process " + std::to_string(peer.pid) + ", not by the server " +
                   std::to_string(pid_) + " started for the test";
        return false;
    }
    return true;
}

void Server::Stop() {
    if (x_) XCloseDisplay(x_);
    x_ = nullptr;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // A server that does not end when asked is killed: the test must not wait on it without end.
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 250 && !(ended = Ended(pid_, &status)); ++i)
            usleep(20000);
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    pid_ = -1;
    display_.clear();
}

Server::~Server() {
    Stop();
}

int Server::Grab(std::vector<uint32_t>& shot) {
    if (!x_) return 0;
    XSync(x_, False);
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, width_, height_, AllPlanes, ZPixmap);
    if (!image) return 0;
    shot.assign(static_cast<size_t>(width_) * height_, 0);
    int lit = 0;
    for (int yy = 0; yy < height_; ++yy)
        for (int xx = 0; xx < width_; ++xx) {
            const unsigned long v = XGetPixel(image, xx, yy);
            shot[static_cast<size_t>(yy) * width_ + xx] =
                0xFF000000u | ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
            lit += (v & 0xFFFFFF) != 0;
        }
    XDestroyImage(image);
    return lit;
}

pid_t Server::StartRunner(const char* runner, const std::vector<std::string>& args, int frames,
                          const std::string& errors) const {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("KILNWORKS_TEST_FRAME_LIMIT", std::to_string(frames).c_str(), 1);
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        if (!errors.empty() && !freopen(errors.c_str(), "w", stderr)) _exit(126);
        std::vector<char*> argv{const_cast<char*>("runner")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(runner, argv.data());
        _exit(127);
    }
    return pid;
}

int Server::DestroyWindows() {
    if (!x_) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count; ++i)
        XDestroyWindow(x_, children[i]);
    if (children) XFree(children);
    XSync(x_, False);
    return static_cast<int>(count);
}

} // namespace xvfb
#endif
