// The rooms game in the runner itself (its own start-up, frame loop and room changes), headless: the
// layer and instance order of every room it enters, a save in a persistent room, a load in another
// room, and the persistent room entered again after the load. Then game_change relaunching the
// runner executable with another game.
#include "kiln_test_paths.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <unistd.h>
#include "Files/Code/Code_Runtime.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Variable/Variable_Global.h"
#include "Kilnworks.h"
#include "SDL/Graphics_WindowM.h"
#include "builder/Builder_Assembler.h"
#include "room_fixture.h"
#include "run_process.h"
#include "support/call_builtin.h"

namespace rooms_runner_test {

using namespace rooms_fixture;

void Call(CInstance* self, const char* name, std::vector<RValue> args) {
    RValue result = CallBuiltinByName(name, args, self);
    FreeValue(&result);
    for (RValue& a : args)
        FreeValue(&a);
}

RValue Text(const char* s) {
    RValue v{};
    SetStringValue(&v, s);
    return v;
}

RValue Number(double d) {
    RValue v{};
    InitReal(&v, d);
    return v;
}

std::string Keeper() {
    CInstance* k = FindInstanceById(100022);
    return k ? " keeper x " + std::to_string(static_cast<int>(k->x)) : " no keeper";
}

// The layer builtins as the runner registered them: a layer depth and a tilemap cell of the layers
// room.
std::string LayerProbe(CInstance* self) {
    RValue depth = CallBuiltinByName("layer_get_depth", {Text("raw")}, self);
    RValue map = CallBuiltinByName("layer_tilemap_get_id", {Number(4)}, self);
    RValue cell = CallBuiltinByName("tilemap_get", {map, Number(3), Number(0)}, self);
    std::string s = std::to_string(static_cast<int64_t>(depth.val)) + " " +
                    std::to_string(static_cast<int64_t>(cell.val));
    FreeValue(&depth);
    FreeValue(&map);
    FreeValue(&cell);
    return s;
}

void RoomStart(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_oCtrl_Other_4");
    Log().push_back(std::to_string(CurrentFrame()) + " start " + std::to_string(g_CurrentRoomIndex) + ": " +
                    RoomState(Run_CurrentRoom) + Keeper());
    (void)self;
}

void Step(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_oCtrl_Step_0");
    switch (CurrentFrame()) {
    case 1:
        Call(self, "room_goto", {Number(rLayers)});
        break;
    case 2:
        Log().push_back("2 layers " + LayerProbe(self));
        Call(self, "room_goto", {Number(rKeep)});
        break;
    case 3:
        FindInstanceById(100022)->SetPosition(66, 40);
        Call(self, "game_save", {Text("run.sav")});
        FindInstanceById(100022)->SetPosition(1, 1);
        Call(self, "room_goto", {Number(rLayers)});
        break;
    case 4:
        Call(self, "game_load", {Text("run.sav")});
        break;
    case 5:
        Log().push_back("5 loaded " + std::to_string(g_CurrentRoomIndex) + ": " + RoomState(Run_CurrentRoom) +
                        Keeper());
        Call(self, "room_goto", {Number(rOld)});
        break;
    case 6:
        Call(self, "room_goto", {Number(rKeep)});
        break;
    case 7:
        Call(self, "game_end", {Number(6)});
        break;
    default:
        break;
    }
}

CompiledTable& Table() {
    static CompiledTable t;
    if (t.entries.empty())
        t.entries = {EventEntry("kwl_Object_oCtrl_Step_0", Step),
                     EventEntry("kwl_Object_oCtrl_Other_4", RoomStart)};
    return t;
}

std::string Temp(const char* name) {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/kiln_rooms_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    return dir + "/" + name;
}

std::string Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::string path = Temp(name);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

std::string SelfPath() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return path;
}

// Each room as it starts, in the order the frames enter them: layers in depth order (file order at
// equal depths), elements in their zones (each zone in file order), instances placed by their
// elements or on dynamic layers of their depths. The persistent object's instance goes along from
// room to room; the save in the persistent room (frame 3) comes back with the load (frame 5), with
// its layer ids, and the room is then kept when entered again.
const std::vector<std::string> kExpected = {
    "1 start 0: 14:0d / i100002* i100001* | inst 100001@14 100002@14 no keeper",
    "1 start 1: 5:-10:Glow 2:0:Instances 3:0:Assets 15:0d 4:50 7:50:Raw 1:100:Back 6:100:Tinted /  | "
    "i100012* i100013* | 7# 4sprA 4sprB 8seqA 6psA | i100014* i100011* | 5# | 5Raw | 1Back | 1Tinted | inst "
    "100011@15 100012@2 100013@2 100014@15 no keeper",
    "2 layers 50 268435458",
    "2 start 2: 12:-100:Top 13:0:Sequence 16:0d / i100021* |  | i100022* | inst 100021@12 100022@16 keeper x "
    "40",
    "3 start 1: 5:-10:Glow 2:0:Instances 3:0:Assets 17:0d 4:50 7:50:Raw 1:100:Back 6:100:Tinted /  | "
    "i100012* i100013* | 7# 4sprA 4sprB 8seqA 6psA | i100014* i100011* i100022* | 5# | 5Raw | 1Back | "
    "1Tinted | "
    "inst 100022@17 100011@17 100012@2 100013@2 100014@17 keeper x 1",
    "5 loaded 2: 12:-100:Top 13:0:Sequence 16:0d / i100021* |  | i100022* | inst 100021@12 100022@16 keeper "
    "x 66",
    "5 start 0: 18:0d / i100002* i100001* i100022* | inst 100022@18 100001@18 100002@18 keeper x 66",
    "6 start 2: 12:-100:Top 13:0:Sequence 19:0d / i100021* |  | i100022* | inst 100022@19 100021@12 keeper x "
    "66",
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

TEST(RoomsRunner, RoomChangesAndASaveThroughTheRunner) {
    if (const char* file = getenv("KILN_ROOMS_CHILD")) {
        QuietRunner();
        g_ConsoleStdoutOff = false;
        Table().Install();
        InstallWindowShell();
        std::string line = std::string("runner -game \"") + file + "\"";
        int code = RunnerMain(line.c_str(), "/proc/self/exe");
        for (const std::string& l : Log())
            printf("ROOMS %s\n", l.c_str());
        fflush(stdout);
        _exit(code);
    }
    std::string game = Write("rooms.win", GameFile(Table().Names(), 0, 1));
    std::string data = Temp("data");
    test_support::ProcessResult r = test_support::RunProcess(
        SelfPath(), {"--gtest_filter=RoomsRunner.RoomChangesAndASaveThroughTheRunner"},
        {"KILN_ROOMS_CHILD=" + game, "XDG_DATA_HOME=" + data, "SDL_VIDEODRIVER=offscreen",
         "SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(r.code, 6) << r.out;
    std::vector<std::string> lines;
    for (size_t at = r.out.find("ROOMS "); at != std::string::npos; at = r.out.find("ROOMS ", at + 1)) {
        size_t end = r.out.find('\n', at);
        lines.push_back(r.out.substr(at + 6, end - at - 6));
    }
    EXPECT_EQ(Joined(lines), Joined(kExpected)) << r.out;
    EXPECT_TRUE(std::filesystem::exists(data + "/RoomsFixture/run.sav")) << r.out;
    std::filesystem::remove_all(data);
}

// game_change: the runner starts itself with the arguments given and ends once the new runner has
// taken over; the new runner runs the other game.
TEST(RoomsRunner, GameChangeRelaunchesTheRunner) {
    // The second game runs a few frames (it presents, so the first runner hands over) and ends.
    const std::string second = R"(
.code kwl_Object_oCtrl_Create_0
    push.s "second game running"
    conv.s.v
    call show_debug_message 1
    popz.v
    exit
)";
    std::string first = std::string(R"(
.code kwl_Object_oCtrl_Create_0
    push.s "-game )") + Temp("second.win") +
                        R"("
    conv.s.v
    push.s ""
    conv.s.v
    call game_change 2
    popz.v
    push.s "first game still running"
    conv.s.v
    call show_debug_message 1
    popz.v
    push.i 9
    conv.i.v
    call game_end 1
    popz.v
    exit
)";
    auto build = [](const std::string& text, const char* name) {
        kiln::AsmProgram program;
        std::string error;
        EXPECT_TRUE(kiln::Assemble(text, program, error)) << error;
        kiln::GameDescription g;
        g.name = name;
        g.roomOrder = {0};
        std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, g);
        kiln::WorldDescription w;
        kiln::ObjectDesc ctrl;
        ctrl.name = "oCtrl";
        ctrl.events = {kiln::EventDesc{0, 0, 0}};
        w.objects = {ctrl};
        kiln::RoomDesc room;
        room.name = "rOnly";
        room.instances = {{0, 0, 0, 100001}};
        w.rooms = {room};
        return kiln::BuildAssembledDataFile(g, w, strings);
    };
    Write("second.win", build(second, "Second"));
    std::string firstFile = Write("first.win", build(first, "First"));
    test_support::ProcessResult r =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", firstFile},
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                  "KILNWORKS_TEST_FRAME_LIMIT=4"}); // the relaunched runner inherits it
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("second game running"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("first game still running"), std::string::npos) << "the first runner ended at once\n"
                                                                         << r.out;
}

} // namespace rooms_runner_test
