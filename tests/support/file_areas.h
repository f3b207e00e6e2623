// A test's own file areas under a fresh temporary root, and the process's folders put back after:
//   root/data/Game/  the save folder (XDG_DATA_HOME = root/data, game name "Game")
//   root/game/       the game folder (the data file root/game/data.win)
//   root/work/       the working folder (the process's current directory meanwhile)
//   root/outside/    a folder no area admits
// On the way out it also closes what the file builtins left open and empties the buffer table.
#pragma once
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/AsyncRequest.h"
#include "Platform/FileOps.h"
#include "Platform/Job.h"
#include "Platform/Paths.h"
#include "Platform/Sandbox.h"

class FileAreas {
  public:
    FileAreas() {
        char tmpl[] = "/tmp/kiln_files_XXXXXX";
        root = mkdtemp(tmpl);
        save = root + "/data/Game";
        game = root + "/game";
        work = root + "/work";
        outside = root + "/outside";
        for (const std::string& f : {save, game, work, outside})
            CreateDirectoryTree(f.c_str());
        m_xdg = GetEnvironmentVariableUtf8("XDG_DATA_HOME");
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        char cwd[PATH_MAX];
        m_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
        EXPECT_EQ(chdir(work.c_str()), 0);
        Paths_ResetForGameChange();
        Paths_SetGameName("Game");
        Paths_SetGameFile(game + "/data.win");
        AllowedPath_Clear();
        Sandbox_SetOff(false);
        Sandbox_SetLiveWallpaper(false);
    }
    ~FileAreas() {
        Job_WaitIdle();
        AsyncRequests_Clear();
        BufferGroup_Reset();
        File_CloseAll();
        Buffer_FreeAll();
        AllowedPath_Clear();
        EXPECT_EQ(chdir(m_cwd.c_str()), 0);
        if (m_xdg)
            setenv("XDG_DATA_HOME", m_xdg->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        Paths_ResetForGameChange();
        Paths_SetGameFile("");
        chmod(outside.c_str(), 0755);
        DeleteDirectoryTree(root.c_str());
    }
    FileAreas(const FileAreas&) = delete;
    FileAreas& operator=(const FileAreas&) = delete;
    std::string root, save, game, work, outside;

  private:
    std::optional<std::string> m_xdg;
    std::string m_cwd;
};

// Every file below a folder (relative names, sorted), for "nothing else was written" checks.
inline void ListTreeInto(const std::string& folder, const std::string& prefix,
                         std::vector<std::string>* out) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            ListTreeInto(path, prefix + name + "/", out);
        else
            out->push_back(prefix + name);
    }
    closedir(d);
}
inline std::vector<std::string> ListTree(const std::string& folder) {
    std::vector<std::string> out;
    ListTreeInto(folder, "", &out);
    std::sort(out.begin(), out.end());
    return out;
}
