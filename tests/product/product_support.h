// Support for the tests of the runner as shipped: bytecode games made with the builder's assembler,
// run either as the runner process or through the runner's own start-up inside the test.
#pragma once
#include "kiln_test_paths.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Kilnworks.h"
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Objects.h"
#include "run_process.h"
#include "startup/fixture.h"
#include <stdexcept>
#include <string>
#include <vector>

namespace product_test {

inline std::vector<uint8_t> AssembledGame(const std::string& text, kiln::GameDescription game,
                                          const kiln::WorldDescription& world = {}) {
    kiln::AsmProgram program;
    std::string error;
    if (!kiln::Assemble(text, program, error)) throw std::runtime_error(error);
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    return kiln::BuildAssembledDataFile(game, world, strings);
}

// The code index the assembler gave a unit (after AddAssembledCode, units follow the game's own).
inline int32_t CodeIndex(const std::string& text, const kiln::GameDescription& game,
                         const std::string& name) {
    kiln::AsmProgram program;
    std::string error;
    if (!kiln::Assemble(text, program, error)) throw std::runtime_error(error);
    for (size_t i = 0; i < program.units.size(); ++i)
        if (program.units[i].name == name) return static_cast<int32_t>(game.code.size() + i);
    throw std::runtime_error("no unit " + name);
}

// One object with the given events and one room holding its instances.
inline kiln::WorldDescription OneObjectWorld(const std::string& objectName,
                                             std::vector<kiln::EventDesc> events,
                                             std::vector<kiln::RoomInstanceDesc> instances,
                                             int32_t sprite = -1) {
    kiln::WorldDescription world;
    kiln::ObjectDesc object;
    object.name = objectName;
    object.sprite = sprite;
    object.events = std::move(events);
    kiln::RoomDesc room;
    room.name = "rMain";
    room.instances = std::move(instances);
    world.objects = {object};
    world.rooms = {room};
    return world;
}

inline kiln::GameDescription BaseGame(const char* name) {
    kiln::GameDescription g = startup_test::CompiledGame();
    g.name = name;
    g.roomOrder = {0};
    return g;
}

inline test_support::ProcessResult RunRunner(const std::string& file, std::vector<std::string> args = {},
                                             std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"-game", file});
    env.push_back("SDL_VIDEODRIVER=offscreen");
    env.push_back("SDL_AUDIODRIVER=dummy");
    return test_support::RunProcess(KILN_BINARY_DIR "/runner", args, env);
}

// The rest of the first output line that starts with the label and a blank ("<missing>" without one).
inline std::string OutputLine(const std::string& text, const std::string& label) {
    size_t at = text.find(label + " ");
    if (at == std::string::npos) return "<missing>";
    size_t start = at + label.size() + 1;
    return text.substr(start, text.find('\n', start) - start);
}

inline size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The rest of the first output line that starts with the label and a space; "<missing>" when none.
inline std::string Line(const std::string& out, const std::string& label) {
    size_t at = out.find(label + " ");
    if (at == std::string::npos) return "<missing>";
    size_t start = at + label.size() + 1;
    return out.substr(start, out.find('\n', start) - start);
}

// The runner's own start-up (headless) on a data file inside this process; shut down when it goes.
// Frames run through the runner's frame routine without pacing.
class StartedRunner {
  public:
    explicit StartedRunner(const std::string& file, const std::string& options = "") {
        std::string line = "runner -game \"" + file + "\" -headless " + options;
        RunnerParseCommandLine(line.c_str());
        g_ErrorDialogOff = true;
        started = RunnerInitSubsystems() && RunnerStartUp();
        g_FrameTiming.pacingEnabled = false;
    }
    ~StartedRunner() {
        g_Running = false;
        if (g_RunEndGame) g_RunEndGame();
        RunnerShutdown();
        g_FrameTiming.pacingEnabled = true;
        ScriptError_Reset();
    }
    void Frames(int n) {
        for (int i = 0; i < n && g_Running; ++i)
            RunnerFrame();
    }
    bool started = false;
};

} // namespace product_test
