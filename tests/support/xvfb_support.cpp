// The X server and window pictures of xvfb_support.h (Xlib stays out of the tests' own files: its macros
// clash with ordinary names).
#ifdef KILN_HAVE_X11
#include "support/xvfb_support.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace xvfb {

Server::Server(int width, int height) : width_(width), height_(height) {
    int fds[2];
    if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
              "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
    for (int i = 0; i < 100 && !display_.empty() && !x_; ++i) {
        x_ = XOpenDisplay(display_.c_str());
        if (!x_) usleep(20000);
    }
}

Server::~Server() {
    if (x_) XCloseDisplay(x_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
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
