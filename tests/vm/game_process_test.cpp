// A bytecode game run by the runner executable: the builder writes an object whose Create and Step
// events are assembled bytecode and a room holding one instance of it; the runner, finding no
// compiled-script table, runs the events through the interpreter until the game ends itself.
#include "run_process.h"
#include "startup/one_object_game.h"
#include "vm/vm_programs.h"
#include <gtest/gtest.h>
#include <string>

namespace {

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

} // namespace
