// The real runner in a real window: an X server of our own on a free display (Xvfb), the runner started
// on it as a user starts it, and pictures of the screen taken while it plays.
#pragma once
#ifdef KILN_HAVE_X11
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;

namespace xvfb {

// An X server the size of the game's window, started by this process and answering on its display (a
// server that fails to start is started again a few times); not Ready when Xvfb is missing or fails, with
// Failure() saying why.
class Server {
  public:
    Server(int width, int height);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Ready() const { return x_ != nullptr; }
    const std::string& Display() const { return display_; }
    const std::string& Failure() const { return failure_; }

    // The whole screen as 0xAABBGGRR pixels (as the PNG writer takes them); returns the pixels that are
    // not black.
    int Grab(std::vector<uint32_t>& shot);

    // Starts the runner in a window on this display, for at most `frames` frames; its output is dropped,
    // and its error stream goes to the file `errors` when one is named.
    pid_t StartRunner(const char* runner, const std::vector<std::string>& args, int frames,
                      const std::string& errors = "") const;

    // Destroys every top-level window of the display, as a tool that kills windows does (no request to
    // close them); returns how many there were.
    int DestroyWindows();

  private:
    bool Start();
    void Stop();

    int width_, height_;
    pid_t pid_ = -1;
    std::string display_, failure_;
    _XDisplay* x_ = nullptr;
};

} // namespace xvfb
#endif
