#include "files/files_support.h"
#include <dirent.h>
#include <algorithm>
#include <climits>
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "builder/Builder_Assembler.h"
#include "startup/fixture.h"

namespace files_test {

namespace {
void Walk(const std::string& folder, const std::string& prefix, std::vector<std::string>* out) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            Walk(path, prefix + name + "/", out);
        else
            out->push_back(prefix + name);
    }
    closedir(d);
}

std::vector<AsyncResult>* g_Delivered = nullptr;
double MapNumber(int32_t map, const char* key) {
    CDS_Map* m = DS_GetMap(map);
    if (!m) return -99;
    RValue k;
    NewStringValue(&k, key);
    const DsMapEntry* e = m->Find(&k);
    FreeValue(&k);
    return e ? NumericValue(&e->value) : -99;
}
void Observe(int32_t kind, int32_t map) {
    if (g_Delivered)
        g_Delivered->push_back(
            {kind, MapNumber(map, "id"), MapNumber(map, "status"), MapNumber(map, "error")});
}
} // namespace

void WriteBytecodeGame(const std::string& path, const char* source, const char* gameName,
                       const char* objectName, std::vector<kiln::EventDesc> events) {
    kiln::AsmProgram program;
    std::string error;
    ASSERT_TRUE(kiln::Assemble(source, program, error)) << error;
    kiln::GameDescription game = startup_test::CompiledGame();
    game.name = gameName;
    game.roomOrder = {0};
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    kiln::WorldDescription world;
    kiln::ObjectDesc object;
    object.name = objectName;
    object.events = std::move(events);
    kiln::RoomDesc room;
    room.name = "rMain";
    room.instances = {{8, 8, 0, 100001}};
    world.objects = {object};
    world.rooms = {room};
    std::vector<uint8_t> bytes = kiln::BuildAssembledDataFile(game, world, strings);
    WriteBytes(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<std::string> ListTree(const std::string& folder) {
    std::vector<std::string> out;
    Walk(folder, "", &out);
    std::sort(out.begin(), out.end());
    return out;
}

FileAreas::FileAreas() {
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

FileAreas::~FileAreas() {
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

std::vector<AsyncResult> DrainAsync(int rounds) {
    std::vector<AsyncResult> delivered;
    g_Delivered = &delivered;
    void (*saved)(int32_t, int32_t) = g_AsyncEventObserver;
    g_AsyncEventObserver = &Observe;
    for (int i = 0; i < rounds; ++i) {
        Job_WaitIdle();
        AsyncRequests_Dispatch();
    }
    g_AsyncEventObserver = saved;
    g_Delivered = nullptr;
    return delivered;
}

} // namespace files_test
