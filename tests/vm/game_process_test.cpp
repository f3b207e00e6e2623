// A bytecode game run by the runner executable: the builder writes an object whose Create and Step
// events are assembled bytecode and a room holding one instance of it; the runner, finding no
// compiled-script table, runs the events through the interpreter until the game ends itself.
#include "kiln_test_paths.h"
#include "run_process.h"
#include "startup/one_object_game.h"
#include "vm/vm_programs.h"
#include <gtest/gtest.h>
#include <string>

namespace vm_game_process_test {

// Create prints and zeroes the counter; Step counts frames, prints on the third and ends the game
// with code 4 on the fifth.
const std::string kGame = std::string(vm_programs::kCounterEvents) + R"(push.v global.frames
    push.i 5
    set.i.v eq
    bf done
    push.i 4
    conv.i.v
    call game_end 1
    popz.v
done: exit
)";

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(BytecodeGameProcess, EventsRunUntilTheGameEndsItself) {
    std::string error;
    std::string file =
        startup_test::OneObjectGameFile("bytecode.win", "BytecodeGame", "oCounter", "rMain", kGame, &error);
    ASSERT_FALSE(file.empty()) << error;

    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", file}, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
    unlink(file.c_str());
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_EQ(Count(r.out, "created\n"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "frames: "), 1u) << r.out;
    size_t created = r.out.find("created\n");
    size_t three = r.out.find("frames: 3\n");
    size_t end = r.out.find("###game_end###4\n");
    ASSERT_NE(three, std::string::npos) << r.out;
    ASSERT_NE(end, std::string::npos) << r.out;
    EXPECT_LT(created, three) << r.out;
    EXPECT_LT(three, end) << r.out;
    EXPECT_EQ(Count(r.out, "###game_end###"), 1u) << r.out;
}

// A game whose Create event is the given bytecode, run by the runner with -headless.
test_support::ProcessResult RunCreateEvent(const std::string& create, const char* fileName) {
    kiln::AsmProgram program;
    std::string error;
    EXPECT_TRUE(kiln::Assemble(".code kwl_Object_oRun_Create_0\n" + create, program, error)) << error;
    kiln::GameDescription game = startup_test::CompiledGame();
    game.name = "BytecodeLimits";
    game.roomOrder = {0};
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    kiln::WorldDescription world;
    kiln::ObjectDesc object;
    object.name = "oRun";
    object.events = {kiln::EventDesc{0, 0, 0}};
    kiln::RoomDesc room;
    room.name = "rMain";
    room.instances = {{16, 16, 0, 100001}};
    world.objects = {object};
    world.rooms = {room};
    std::string file = startup_test::WriteFile(fileName, kiln::BuildAssembledDataFile(game, world, strings));
    test_support::ProcessResult r =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", file, "-headless"},
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
    unlink(file.c_str());
    return r;
}

TEST(BytecodeGameProcess, StackOverflowEndsTheRunnerWithCode1) {
    // Values doubled onto the stack until it passes its limit.
    std::string code = "push.i 1\nconv.i.v\n";
    for (int n = 1; n < 32768; n *= 2)
        code += "dup.v " + std::to_string(n - 1) + "\n";
    for (int i = 0; i < 200; ++i)
        code += "dup.v 32767\n";
    test_support::ProcessResult r = RunCreateEvent(code + "exit\n", "overflow.win");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("Stack Overflow detected!!! exiting...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Stack overflow detected - kwl_Object_oRun_Create_0"), std::string::npos) << r.out;
}

TEST(BytecodeGameProcess, MalformedBytecodeStopsTheRunnerBeforeItRuns) {
    // popenv with no with-loop: a number on the stack would become self.
    test_support::ProcessResult r = RunCreateEvent("push.i 1\npopenv end\nend: exit\n", "malformed.win");
    EXPECT_EQ(r.code, 255) << r.out; // exit code -1
    EXPECT_NE(r.out.find("the item on the stack is not of the instruction's type"), std::string::npos)
        << r.out;
}

} // namespace vm_game_process_test
