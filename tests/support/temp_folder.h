// Scratch space of a test process: one folder under /tmp made at first use, holding a sub-folder per
// name, and removed with everything in it when the process ends, so that repeated runs of the suite
// leave no data files, saves or recordings behind. A child forked from the process leaves the folder
// to its parent.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <system_error>

inline std::string TestTempFolder(const std::string& name) {
    struct Root {
        std::string path;
        pid_t owner = getpid();
        Root() {
            char pattern[] = "/tmp/kiln_test_XXXXXX";
            if (mkdtemp(pattern)) path = pattern;
        }
        ~Root() {
            std::error_code ec;
            if (getpid() == owner && !path.empty()) std::filesystem::remove_all(path, ec);
        }
    };
    static Root root;
    const std::string folder = root.path + "/" + name;
    mkdir(folder.c_str(), 0700);
    return folder;
}
