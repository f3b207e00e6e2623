// The X server a test starts for its real window is its own: it ends with the test's process, even one
// that dies without ending it, so nothing is left holding the test's output open or its display taken.
#include <gtest/gtest.h>
#ifdef KILN_HAVE_X11
#include "support/xvfb_support.h"
#endif
#include <cstddef>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace game_x_server_test {

// A connection to the display's socket (the abstract one an X client tries first); -1 when nothing
// listens there.
int Connect(const std::string& display) {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    memcpy(address.sun_path + 1, path.data(), path.size());
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (connect(s, reinterpret_cast<sockaddr*>(&address), size) == 0) return s;
    close(s);
    return -1;
}

// Whether the process runs (one that ended and waits to be reaped does not).
bool Runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z';
}

TEST(TestXServer, EndsWithATestProcessThatDiesWithoutEndingIt) {
#ifndef KILN_HAVE_X11
    GTEST_SKIP() << "built without X11";
#else
    int named[2], hold[2];
    ASSERT_EQ(pipe(named), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        close(named[0]);
        close(hold[1]);
        xvfb::Server server(64, 64);
        const std::string said = server.Ready() ? server.Display() + "\n" : "!" + server.Failure() + "\n";
        if (write(named[1], said.data(), said.size()) < 0) _exit(1);
        char c;
        while (read(hold[0], &c, 1) < 0) {
        }
        _exit(0); // no destructor: the server is left to end by itself
    }
    close(named[1]);
    close(hold[0]);
    std::string said;
    char c;
    while (read(named[0], &c, 1) == 1 && c != '\n')
        said += c;
    close(named[0]);
    if (said.empty() || said[0] == '!') {
        close(hold[1]);
        waitpid(test, nullptr, 0);
        GTEST_SKIP() << said.substr(said.empty() ? 0 : 1);
    }
    // The server's process, from the other end of a connection to its display.
    const int x = Connect(said);
    ucred server{};
    socklen_t size = sizeof server;
    const bool known =
        x >= 0 && getsockopt(x, SOL_SOCKET, SO_PEERCRED, &server, &size) == 0 && server.pid > 0;
    if (x >= 0) close(x);
    close(hold[1]);
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    ASSERT_TRUE(known) << "nothing listened on " << said;
    bool ended = false;
    for (int i = 0; i < 250 && !(ended = !Runs(server.pid)); ++i)
        usleep(20000);
    if (!ended) kill(server.pid, SIGKILL); // the server left behind is ended here, not left on the machine
    EXPECT_TRUE(ended) << "the server of " << said << " outlived the test process that started it";
#endif
}

} // namespace game_x_server_test
