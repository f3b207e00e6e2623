// What the file-area fuzz targets share: a private save area in a temporary folder (so files the
// targets write never land elsewhere), a quiet runner, and the asynchronous step run to its end.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/IO/AsyncRequest.h"
#include "Platform/FileOps.h"
#include "Platform/Job.h"
#include "Platform/Paths.h"
#include "Platform/Thread.h"

namespace fuzz_files {

// The save folder (made once per process, emptied by the caller as it likes).
inline const std::string& SaveFolder() {
    static const std::string folder = [] {
        MarkMainThread();
        g_ConsoleStdoutOff = true;
        g_ErrorDialogOff = true;
        g_GCHeadless = true;
        // In memory when the system offers it: the targets write files on every run.
        char shm[] = "/dev/shm/kiln_fuzz_XXXXXX", tmp[] = "/tmp/kiln_fuzz_XXXXXX";
        const char* made = mkdtemp(shm);
        std::string root = made ? made : mkdtemp(tmp);
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        Paths_ResetForGameChange();
        Paths_SetGameName("Fuzz");
        Paths_SetGameFile(root + "/game/data.win");
        static std::string s_root = root;
        atexit([] { DeleteDirectoryTree(s_root.c_str()); });
        std::string save = root + "/Fuzz";
        CreateDirectoryTree(save.c_str());
        return save;
    }();
    return folder;
}

inline void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        if (size) fwrite(data, 1, size, f);
        fclose(f);
    }
}

// Runs the asynchronous step until the job workers and the request list are quiet.
inline void Drain() {
    for (int i = 0; i < 1000; ++i) {
        Job_WaitIdle();
        AsyncRequests_Dispatch();
        Job_WaitIdle();
        if (AsyncRequests_Pending() == 0) break;
    }
}

} // namespace fuzz_files
