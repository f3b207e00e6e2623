// Process entry point: the window shell is installed, the arguments become one command line, and
// the restart loop runs the game.
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "SDL/Graphics_WindowM.h"
#include <climits>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    InstallWindowShell();
    char* commandLine = BuildCommandLine(argc, argv);
    int code = RunnerMain(commandLine, n > 0 ? exe : argv[0]);
    MemFree(commandLine);
    return code;
}
