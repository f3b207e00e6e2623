// A whole game on the frame loop: three rooms, a parent and a child object, a persistent object,
// alarms, key handlers, room_goto_next, game_restart and game_end(3). The exact order of the events
// of every frame is compared with the order the frame body gives, in process on the injectable
// clock and in the runner as a process.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/IO/IO_Input.h"
#include "Platform/Timing.h"
#include "SDL/Graphics_WindowM.h"
#include "objects_support.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace objects_test;

namespace {

enum { oParent, oChild, oPersist, oControl };

void CallGame(CInstance* self, const char* name, std::initializer_list<RValue*> args) {
    int32_t index = -1;
    ASSERT_TRUE(FindFunctionIndex(name, &index)) << name;
    RValue result;
    InitUnsetValue(&result);
    CallBuiltin(self, self, result, index, args);
    FreeValue(&result);
}

void Rec(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_rec");
    Record(self);
}

void ParentCreate(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_oParent_Create_0");
    Record(self);
    self->SetAlarm(0, 2);
}

void PersistRoomStart(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_oPersist_Other_4");
    Record(self);
    self->x += 1; // counts the rooms it has been in: carried state
}

// The controller: input through the input queue, then the room and game requests.
void ControlStep(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_oControl_Step_0");
    Record(self);
    switch (CurrentFrame()) {
    case 2:
        IO_OnKeyDown(65, 0, false);
        IO_OnKeyDown(200, 0, false);
        break;
    case 3:
        IO_OnKeyUp(200, 0);
        break;
    case 4:
        IO_OnKeyUp(65, 0);
        CallGame(self, "room_goto_next", {});
        break;
    case 6:
        CallGame(self, "room_goto_next", {});
        break;
    case 8:
        CallGame(self, "game_restart", {});
        break;
    case 10: {
        RValue code;
        InitReal(&code, 3);
        CallGame(self, "game_end", {&code});
        break;
    }
    default:
        break;
    }
}

CompiledTable& Table() {
    static CompiledTable t;
    if (t.entries.empty())
        t.entries = {EventEntry("kwl_Object_rec", Rec),
                     EventEntry("kwl_Object_oParent_Create_0", ParentCreate),
                     EventEntry("kwl_Object_oPersist_Other_4", PersistRoomStart),
                     EventEntry("kwl_Object_oControl_Step_0", ControlStep)};
    return t;
}

std::vector<uint8_t> GameFile() {
    kiln::GameDescription g = GameWithCode(Table().Names());
    g.roomOrder = {0, 1, 2};
    kiln::WorldDescription w;
    const int32_t rec = 0, create = 1, persistRoomStart = 2, controlStep = 3;
    using E = kiln::EventDesc;
    kiln::ObjectDesc parent;
    parent.name = "oParent";
    parent.events = {E{14, 0, rec}, E{0, 0, create}, E{3, 0, rec}, E{2, 0, rec}, E{7, 4, rec},
                     E{7, 5, rec},  E{7, 2, rec},    E{7, 3, rec}, E{12, 0, rec}};
    kiln::ObjectDesc child;
    child.name = "oChild";
    child.parent = oParent;
    child.events = {E{3, 1, rec}};
    kiln::ObjectDesc persist;
    persist.name = "oPersist";
    persist.persistent = true;
    persist.events = {E{0, 0, rec},   E{7, 4, persistRoomStart},
                      E{3, 2, rec},   E{5, 65, rec},
                      E{9, 65, rec},  E{10, 65, rec},
                      E{9, 200, rec}, E{8, 0, rec},
                      E{12, 0, rec}};
    kiln::ObjectDesc control;
    control.name = "oControl";
    control.events = {E{3, 0, controlStep}, E{7, 4, rec}};
    w.objects = {parent, child, persist, control};
    kiln::RoomDesc r0, r1, r2;
    r0.name = "r0";
    r1.name = "r1";
    r2.name = "r2";
    r0.instances = {{10, 10, oParent, 100001},
                    {20, 10, oChild, 100002},
                    {30, 10, oPersist, 100003},
                    {0, 0, oControl, 100004}};
    r1.instances = {{0, 0, oControl, 100005}, {5, 5, oParent, 100006}};
    r2.instances = {{0, 0, oControl, 100007}};
    w.rooms = {r0, r1, r2};
    return kiln::BuildDataFile(g, w);
}

// The order the frame body gives, frame by frame.
const std::vector<std::string> kExpected = {
    // Frame 1 starts the first room: PreCreate and Create in placement order, Game Start, Room Start.
    "1:PreCreate:oParent:100001", "1:Create:oParent:100001", "1:PreCreate:oChild(oParent):100002",
    "1:Create:oChild(oParent):100002", "1:Create:oPersist:100003", "1:GameStart:oParent:100001",
    "1:GameStart:oChild(oParent):100002", "1:RoomStart:oParent:100001", "1:RoomStart:oChild(oParent):100002",
    "1:RoomStart:oPersist:100003", "1:RoomStart:oControl:100004",
    // Then its update: Begin Step, alarms counting down, Step by object order, End Step, Draw.
    "1:BeginStep:oChild:100002", "1:Step:oParent:100001", "1:Step:oChild(oParent):100002",
    "1:Step:oControl:100004", "1:EndStep:oPersist:100003", "1:Draw:oPersist:100003",
    // Frame 2: the alarms set to 2 in Create ring, inherited by the child.
    "2:BeginStep:oChild:100002", "2:Alarm0:oParent:100001", "2:Alarm0:oChild(oParent):100002",
    "2:Step:oParent:100001", "2:Step:oChild(oParent):100002", "2:Step:oControl:100004",
    "2:EndStep:oPersist:100003", "2:Draw:oPersist:100003",
    // Frame 3: keys 65 and 200 go down: Keyboard and Key Press, key codes above 128 included.
    "3:BeginStep:oChild:100002", "3:Key65:oPersist:100003", "3:Press65:oPersist:100003",
    "3:Press200:oPersist:100003", "3:Step:oParent:100001", "3:Step:oChild(oParent):100002",
    "3:Step:oControl:100004", "3:EndStep:oPersist:100003", "3:Draw:oPersist:100003",
    // Frame 4: room_goto_next in Step stops the frame (no End Step, no Draw); r0 ends, r1 starts with
    // the persistent instance carried to the head of its list.
    "4:BeginStep:oChild:100002", "4:Key65:oPersist:100003", "4:Step:oParent:100001",
    "4:Step:oChild(oParent):100002", "4:Step:oControl:100004", "4:RoomEnd:oParent:100001",
    "4:RoomEnd:oChild(oParent):100002", "4:CleanUp:oParent:100001", "4:CleanUp:oChild(oParent):100002",
    "4:PreCreate:oParent:100006", "4:Create:oParent:100006", "4:RoomStart:oPersist:100003",
    "4:RoomStart:oControl:100005", "4:RoomStart:oParent:100006",
    // Frame 5: key 65 goes up.
    "5:Release65:oPersist:100003", "5:Step:oParent:100006", "5:Step:oControl:100005",
    "5:EndStep:oPersist:100003", "5:Draw:oPersist:100003",
    // Frame 6: to r2.
    "6:Alarm0:oParent:100006", "6:Step:oParent:100006", "6:Step:oControl:100005", "6:RoomEnd:oParent:100006",
    "6:CleanUp:oParent:100006", "6:RoomStart:oPersist:100003", "6:RoomStart:oControl:100007",
    "7:Step:oControl:100007", "7:EndStep:oPersist:100003", "7:Draw:oPersist:100003",
    // Frame 8: game_restart: Room End and Game End, CleanUp of the persistent instance, then the first
    // room again with Game Start.
    "8:Step:oControl:100007", "8:CleanUp:oPersist:100003", "8:PreCreate:oParent:100001",
    "8:Create:oParent:100001", "8:PreCreate:oChild(oParent):100002", "8:Create:oChild(oParent):100002",
    "8:Create:oPersist:100003", "8:GameStart:oParent:100001", "8:GameStart:oChild(oParent):100002",
    "8:RoomStart:oParent:100001", "8:RoomStart:oChild(oParent):100002", "8:RoomStart:oPersist:100003",
    "8:RoomStart:oControl:100004", "9:BeginStep:oChild:100002", "9:Step:oParent:100001",
    "9:Step:oChild(oParent):100002", "9:Step:oControl:100004", "9:EndStep:oPersist:100003",
    "9:Draw:oPersist:100003",
    // Frame 10: the restarted alarms ring; game_end(3); the game ends after the loop with Room End,
    // Game End and CleanUp.
    "10:BeginStep:oChild:100002", "10:Alarm0:oParent:100001", "10:Alarm0:oChild(oParent):100002",
    "10:Step:oParent:100001", "10:Step:oChild(oParent):100002", "10:Step:oControl:100004",
    "10:RoomEnd:oParent:100001", "10:RoomEnd:oChild(oParent):100002", "10:GameEnd:oParent:100001",
    "10:GameEnd:oChild(oParent):100002", "10:CleanUp:oPersist:100003", "10:CleanUp:oParent:100001",
    "10:CleanUp:oChild(oParent):100002"};

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

class GameRun : public ::testing::Test {
  protected:
    ManualClock clock{0};
    void SetUp() override {
        QuietRunner();
        SetClockSource(&clock);
        g_FrameTiming = FrameTiming{};
        g_FrameRateTimer.SetFrameRate(60);
        Table().Install();
        Log().clear();
        g_ExitCode = 0;
    }
    void TearDown() override {
        ResetWorld();
        SetClockSource(nullptr);
        g_FrameRateTimer.SetFrameRate(0);
        Code_SetCompiledCodeLink(nullptr);
        g_ConsoleStdoutOff = false;
        g_Running = false;
        ScriptError_Reset();
    }
};

TEST_F(GameRun, EventOrderFrameByFrame) {
    ASSERT_TRUE(LoadGame(GameFile())) << GameData_LastError();
    TErrStreamConsole out;
    tagIConsole* saved = OutputConsole;
    OutputConsole = &out;
    g_Running = true;
    g_NewRoomRequest = -1;
    int frames = 0;
    while (g_Running && frames < 20) {
        RunnerFrame();
        ++frames;
        if (frames == 6) {
            CInstance* persist = FindInstanceById(100003);
            ASSERT_NE(persist, nullptr);
            EXPECT_EQ(persist->x, 33.0f) << "one Room Start per room, state carried from r0 through r2";
            EXPECT_EQ(g_CurrentRoomIndex, 2);
        }
    }
    if (g_RunEndGame) g_RunEndGame();
    OutputConsole = saved;
    EXPECT_EQ(frames, 10);
    EXPECT_EQ(Joined(Log()), Joined(kExpected));
    EXPECT_EQ(g_ExitCode, 3);
    EXPECT_NE(std::string(out.Text()).find("###game_end###3\n"), std::string::npos) << out.Text();
    EXPECT_EQ(Run_CurrentRoom, nullptr);
}

// The runner as a process, with this test's compiled-script table: the same game gives the same
// events and ends with exit code 3.
TEST(RunnerProcess, GameEndsWithItsExitCode) {
    if (const char* file = getenv("KILN_OBJECTS_CHILD")) {
        Table().Install();
        InstallWindowShell();
        std::string line = std::string("runner -game \"") + file + "\"";
        int code = RunnerMain(line.c_str(), "/proc/self/exe");
        for (const std::string& l : Log())
            printf("EVENT %s\n", l.c_str());
        fflush(stdout);
        _exit(code);
    }
    char path[] = "/tmp/kiln_objects_XXXXXX.win";
    int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> bytes = GameFile();
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    std::string cmd = std::string("KILN_OBJECTS_CHILD=") + path +
                      " SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=RunnerProcess.GameEndsWithItsExitCode 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    unlink(path);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 3) << out;
    EXPECT_NE(out.find("###game_end###3"), std::string::npos) << out;
    std::vector<std::string> events;
    for (size_t at = out.find("EVENT "); at != std::string::npos; at = out.find("EVENT ", at + 1)) {
        size_t end = out.find('\n', at);
        events.push_back(out.substr(at + 6, end - at - 6));
    }
    EXPECT_EQ(Joined(events), Joined(kExpected));
}

} // namespace
