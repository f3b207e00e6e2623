// Writes builder-made data files into a folder as seeds for fuzz_load and, given a second folder,
// seeds for fuzz_vm there: data files of assembled programs (each behind a 0 byte) and instruction
// streams (behind a 1 byte).
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Timelines.h"
#include "builder/GameData.h"
#include "vm/vm_programs.h"
#include <cstdio>
#include <string>

static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

// Programs that reach most of the interpreter: calls and recursion, locals and loops, with-loops,
// try and catch, array chains, keyed access, function values, conversions and string operators.
const std::string kPrograms[] = {
    std::string(R"(.code main
    push.i 12
    conv.i.v
    call fib 1
    ret.v
)") + vm_programs::kFib,
    R"(.code main
    push.i 0
    conv.i.v
    pop.v.v local.s
    push.i 0
    conv.i.v
    pop.v.v local.i
top: push.l s
    push.l i
    add.v.v
    pop.v.v local.s
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
    push.l i
    push.i 100
    set.i.v lt
    bt top
    push.l i
    conv.v.i
    push.v local.a[]
    push.i 2
    push.i 3
    pushac
    push.i 4
    popaf
    push.l a
    ret.v
)",
    R"(.code main
    call @@NewKWLObject@@ 0
    pop.v.v local.s
    push.l s
    pushenv struct end
    push.i 5
    conv.i.v
    pop.v.v self.x
end: popenv top
    push.l s
    push.s "x"
    conv.s.v
    push.v keyed.x
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call @@try_hook@@ 2
    popz.v
    call @@throw@@ 1
    popz.v
    exit
catch: pop.v.v local.e
    call @@try_unhook@@ 0
    popz.v
    call @@finish_catch@@ 0
    popz.v
    push.l e
    ret.v
top: b end
)",
    R"(.code main
    push.i 3
    push.s "ab"
    mul.s.i
    conv.s.v
    push.d 1e300
    conv.d.i
    conv.i.v
    add.v.v 1
    push.d nan
    conv.d.l
    conv.l.v
    push.i 1
    conv.i.v
    push.i -1
    conv.i.v
    push.i 0
    conv.i.v
    call.v 1
    popz.v
    push.s "1"
    conv.s.v
    push.s "2"
    conv.s.v
    set.v.v 7
    conv.b.v
    ret.v
)",
};

void WriteVmSeeds(const std::string& dir) {
    int n = 0;
    for (const std::string& text : kPrograms) {
        kiln::AsmProgram program;
        std::string error;
        if (!kiln::Assemble(text, program, error)) {
            fprintf(stderr, "fuzz_seeds: %s\n", error.c_str());
            continue;
        }
        kiln::GameDescription game;
        game.name = "VmSeed";
        std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
        std::vector<uint8_t> file = kiln::BuildAssembledDataFile(game, strings);
        file.insert(file.begin(), 0);
        Write(dir + "/program" + std::to_string(n++) + ".bin", file);
    }
    // Instruction streams: a few byte patterns that walk different regions of the table.
    for (uint8_t start = 0; start < 48; start += 8) {
        std::vector<uint8_t> stream = {1};
        for (int i = 0; i < 64; ++i)
            stream.push_back(static_cast<uint8_t>(start + i * 7));
        Write(dir + "/stream" + std::to_string(start) + ".bin", stream);
    }
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: fuzz_seeds <folder> [<vm folder>]\n");
        return 2;
    }
    if (argc == 3) WriteVmSeeds(argv[2]);
    std::string dir = argv[1];
    kiln::GameDescription g;
    g.name = "Seed";
    g.roomOrder = {0, 1, 2};
    g.code.push_back({"kwl_Script_a", {0x11000000, 0, 0x22000000, 0, 0x3300FFF5, 0}, 1, 2});
    g.code.push_back({"kwl_Script_b", {0x44000000, 0}, 0, 0});
    g.functions.push_back({"parameter_count", {{0, 0}, {0, 4}, {1, 0}}});
    g.variables.push_back({"v", -1, -6, {{0, 2}}});
    g.globalVariables = 1;
    g.globalScripts = {1};
    g.gameEndScripts = {0};
    g.features = {"f"};
    g.chunks.push_back({"SPRT", {1, 0, 0, 0, 0, 0, 0, 0}});
    Write(dir + "/bytecode15.win", kiln::BuildDataFile(g));
    // Timelines whose moments run bytecode units of the file (moment code lives in the image).
    kiln::WorldDescription world;
    kiln::TimelineDesc t1{"tl_a", {{0, 0}, {5, 1}, {9, kiln::MomentDesc::kNoEvents}}, true};
    kiln::TimelineDesc t2{"tl_b", {{2, 1}, {3, -1}}, true};
    kiln::TimelineDesc gap{"", {}, false};
    Write(dir + "/timelines.win", kiln::BuildDataFile(g, world, {t1, gap, t2}));
    g.version = 14;
    g.functions.clear();
    Write(dir + "/bytecode14.win", kiln::BuildDataFile(g));
    kiln::GameDescription plain;
    Write(dir + "/header_only.win", kiln::BuildDataFile(plain));
    return 0;
}
