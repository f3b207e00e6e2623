// The platform half of the file layer: the per-run temporary folder and its numbering, the cache
// folder, and through the runner process the command-line and environment builtins, an HTTP
// request answered by the test's own server, game_change relaunching the runner itself, and the
// open-file question when no data file is given.
#include "kiln_test_paths.h"
#include <sys/stat.h>
#include <ctime>
#include "Platform/Paths.h"
#include "files/files_support.h"
#include "files/http_server.h"
#include "run_process.h"

using namespace files_test;

namespace {

class PlatformFolders : public FilesTest {
  protected:
    PlatformFolders()
        : m_tmp(GetEnvironmentVariableUtf8("TMPDIR")), m_cache(GetEnvironmentVariableUtf8("XDG_CACHE_HOME")) {
        setenv("TMPDIR", areas.outside.c_str(), 1);
        setenv("XDG_CACHE_HOME", (areas.root + "/cache").c_str(), 1);
        Paths_RemoveTempDirectory();
    }
    ~PlatformFolders() override {
        Paths_RemoveTempDirectory();
        Restore("TMPDIR", m_tmp);
        Restore("XDG_CACHE_HOME", m_cache);
    }
    static void Restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

  private:
    std::optional<std::string> m_tmp, m_cache;
};

TEST_F(PlatformFolders, ARunStartedInTheSameSecondTakesTheNextNumber) {
    const long long now = static_cast<long long>(time(nullptr));
    // Two earlier runs of this second (and the next, should the clock tick meanwhile) still hold
    // their folders.
    for (long long n = now; n < now + 2; ++n)
        ASSERT_TRUE(CreateDirectoryUtf8((areas.outside + "/Game." + std::to_string(n)).c_str()));
    const std::string temp = GetTempDirectory();
    const std::string prefix = areas.outside + "/Game.";
    ASSERT_EQ(temp.compare(0, prefix.size(), prefix), 0) << temp;
    const long long number = std::stoll(temp.substr(prefix.size()));
    EXPECT_GE(number, now + 2) << temp;
    EXPECT_LE(number, static_cast<long long>(time(nullptr)) + 2) << temp;
    EXPECT_EQ(temp.back(), '/');
    struct stat st;
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "private to the user";
    EXPECT_EQ(GetTempDirectory(), temp) << "one folder per run";
    // The sandbox admits it for reading and writing.
    std::string resolved;
    EXPECT_TRUE(Sandbox_ResolveSave((temp + "x.txt").c_str(), &resolved));
    EXPECT_EQ(resolved, temp + "x.txt");
    Paths_RemoveTempDirectory();
    EXPECT_FALSE(Exists(temp));

    // A link or a file in the way is stepped over, never taken.
    for (long long n = now; n < now + 2; ++n)
        rmdir((prefix + std::to_string(n)).c_str());
    const long long later = static_cast<long long>(time(nullptr));
    ASSERT_EQ(symlink(areas.save.c_str(), (prefix + std::to_string(later)).c_str()), 0);
    WriteBytes(prefix + std::to_string(later + 1), "file");
    const std::string next = GetTempDirectory();
    EXPECT_NE(next, prefix + std::to_string(later) + "/");
    EXPECT_NE(next, prefix + std::to_string(later + 1) + "/");
    EXPECT_TRUE(DirectoryExists(next.c_str()));
}

TEST_F(PlatformFolders, TheCacheFolderNeedsAProjectNameAndOutlivesTheRun) {
    Paths_SetGameName("");
    EXPECT_EQ(CreateCacheDirectory(), "");
    Paths_SetGameName("Game");
    const std::string cache = CreateCacheDirectory();
    EXPECT_EQ(cache, areas.root + "/cache/Game/");
    EXPECT_TRUE(DirectoryExists(cache.c_str()));
    Paths_ResetForGameChange();
    Paths_SetGameName("Game");
    EXPECT_EQ(CreateCacheDirectory(), cache) << "the same path in every run";
}

// The platform game: Create prints what the platform builtins see and asks the test's server for
// a page; the HTTP event prints the result and hands over to the next game with game_change.
const char* kPlatformGame = R"(
.code kwl_Object_oPlatform_Create_0
    push.b temp_directory
    push.s "temp [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.b cache_directory
    push.s "cache [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    call parameter_count 0
    push.s "count [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 0
    conv.i.v
    call parameter_string 1
    push.s "param0 [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 9
    conv.i.v
    call parameter_string 1
    push.s "param9 [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.s "KILN_TEST_VAR"
    conv.s.v
    call environment_get_variable 1
    push.s "env [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.s "KILN_NEVER_SET_VARIABLE"
    conv.s.v
    call environment_get_variable 1
    push.s "unset [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.s "KILN_TEST_URL"
    conv.s.v
    call environment_get_variable 1
    call http_get 1
    push.s "request [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    exit
.code kwl_Object_oPlatform_Other_62
    push.s "status"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.i 1
    set.i.v eq
    bt progress
    push.s "result"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "http [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.s "KILN_TEST_NEXT"
    conv.s.v
    call environment_get_variable 1
    push.s ""
    conv.s.v
    call game_change 2
    popz.v
    push.s "still here"
    conv.s.v
    call show_debug_message 1
    popz.v
    push.i 9
    conv.i.v
    call game_end 1
    popz.v
progress: exit
)";

// The game that takes over: it prints its first argument and ends with code 6 from its second Draw
// event (the runner that started it may go once it has shown a frame, at its second present).
const char* kNextGame = R"(
.code kwl_Object_oNext_Create_0
    push.i 0
    conv.i.v
    pop.v.v self.frames
    exit
.code kwl_Object_oNext_Draw_0
    push.v self.frames
    push.i 1
    add.i.v
    pop.v.v self.frames
    push.v self.frames
    push.i 2
    set.i.v lt
    bt later
    push.i 1
    conv.i.v
    call parameter_string 1
    push.s "next game [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 6
    conv.i.v
    call game_end 1
    popz.v
later: exit
)";

std::string BuildGame(const std::string& path, const char* source, const char* name, const char* objectName,
                      std::vector<kiln::EventDesc> events) {
    WriteBytecodeGame(path, source, name, objectName, std::move(events));
    return path;
}

TEST(PlatformProcess, TheRunnerServesParametersEnvironmentHttpAndTheRelaunch) {
    FileAreas areas;
    LocalHttpServer server;
    const std::string first = BuildGame(areas.game + "/data.win", kPlatformGame, "PlatformGame", "oPlatform",
                                        {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{7, 62, 1}});
    const std::string next = BuildGame(areas.game + "/next.win", kNextGame, "NextGame", "oNext",
                                       {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{8, 0, 1}});
    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", first},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + areas.root + "/data",
         "XDG_CACHE_HOME=" + areas.root + "/cache", "TMPDIR=" + areas.outside, "KILN_TEST_VAR=some value",
         "KILN_TEST_URL=" + server.Url("/text/served"), "KILN_TEST_NEXT=-game " + next});
    EXPECT_EQ(r.code, 0) << "the first runner ends once the next has taken over\n" << r.out;
    EXPECT_NE(r.out.find("temp [" + areas.outside + "/Kilnworks."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cache [" + areas.root + "/cache/PlatformGame/]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("count [3]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("param0 [" KILN_BINARY_DIR "/runner]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("param9 []"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("env [some value]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unset []"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("request ["), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("request [-1]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("http [served]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("next game [-game]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("###game_end###6"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("still here"), std::string::npos) << r.out;
    EXPECT_TRUE(ListTree(areas.outside).empty()) << "each runner removed its temporary folder";
}

TEST(PlatformProcess, WithoutADataFileTheRunnerAsksForOne) {
    FileAreas areas;
    const std::string data = BuildGame(areas.game + "/chosen.win", kNextGame, "ChosenGame", "oNext",
                                       {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{8, 0, 1}});
    const std::string bin = areas.root + "/bin";
    ASSERT_TRUE(CreateDirectoryTree(bin.c_str()));
    WriteBytes(bin + "/zenity",
               "#!/bin/sh\necho \"$1\" > " + areas.outside + "/asked.txt\necho '" + data + "'\n");
    chmod((bin + "/zenity").c_str(), 0755);
    const std::string path =
        "PATH=" + bin + ":" + GetEnvironmentVariableUtf8("PATH").value_or("/usr/bin:/bin");
    // With a display named, the session-bus library leaves a buffer allocated at exit: not the
    // runner's own leak (it matters in the sanitizer build only).
    WriteBytes(areas.outside + "/lsan.supp", "leak:libdbus-1.so\n");
    const std::string lsan = "LSAN_OPTIONS=suppressions=" + areas.outside + "/lsan.supp";
    test_support::ProcessResult r =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {},
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "DISPLAY=:99", path,
                                  lsan, "XDG_DATA_HOME=" + areas.root + "/data"});
    EXPECT_EQ(r.code, 6) << r.out;
    EXPECT_EQ(ReadBytes(areas.outside + "/asked.txt"), "--file-selection\n");

    // Cancelled, or no display to ask on: the runner ends with code 1.
    WriteBytes(bin + "/zenity", "#!/bin/sh\nexit 1\n");
    r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "DISPLAY=:99", path, lsan});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("Unable to find game!!"), std::string::npos) << r.out;
}

} // namespace
