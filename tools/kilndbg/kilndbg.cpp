// kilndbg: a small command-line client of the runner's remote debugger link. Start the game with
// "runner -game <file> -debugger <port>", then
//   kilndbg [--host <address>] [--token <token>] <port> <code unit name> [watch variable...]
// connects (on loopback unless --host names another address; the token, when the runner asks for one,
// is --token or else KILNWORKS_DEBUGGER_TOKEN), sets a breakpoint at the start of the code unit (an
// object event or a script), waits until the game stops there, prints where it stopped, its global
// variables and the value of each named global variable as a watch, then clears the breakpoint, lets
// the game go on and leaves. A unit compiled into the runner has no bytecode to stop in: the tool
// says so at once.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include "builder/Builder_Assembler.h"
#include "kilndbg/DebugClient.h"

using debug_client::Client;
using debug_client::Reply;
using debug_client::Request;

namespace {

struct Description {
    std::map<std::string, uint64_t> units; // code unit name -> bytecode address
    std::map<int32_t, std::string> variables;
};

Description Describe(Client& c) {
    Description d;
    Request q(2);
    Reply r = c.Ask(q);
    r.U32(); // command
    r.U32();
    r.U32();
    r.U32();
    r.U32(); // CODE
    for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
        r.U32();
        r.Text();
    }
    r.U32(); // OBJ_
    for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
        for (int i = 0; i < 6; ++i)
            r.U32();
        r.Text();
        for (int type = 0; type < 15; ++type)
            for (uint32_t e = r.U32(); r.ok && e > 0; --e) {
                r.U32();
                r.U32();
                uint64_t address = r.U64();
                d.units[r.Text()] = address;
            }
    }
    r.U32(); // SCRT
    for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
        uint64_t entry = 0;
        if (r.U32() != 0xFFFFFFFFu) {
            r.U64();
            entry = r.U64();
        }
        d.units[r.Text()] = entry; // 0 for a compiled routine
    }
    r.U32(); // FUNC
    for (uint32_t n = r.U32(); r.ok && n > 0; --n)
        r.Text();
    for (int32_t m = r.S32(); r.ok && m > 0; --m) {
        int32_t id = r.S32();
        d.variables[id] = r.Text();
    }
    return d;
}

std::string Show(const Reply::Value& v) {
    switch (v.kind & 0x0FFFFFFFu) {
    case 0:
    case 7:
    case 13: {
        char b[64];
        snprintf(b, sizeof b, "%g", v.number);
        return b;
    }
    case 1:
        return "\"" + v.text + "\"";
    case 5:
        return "undefined";
    default:
        return "<kind " + std::to_string(v.kind & 0x0FFFFFFFu) + ">";
    }
}

void Usage() {
    fprintf(stderr, "usage: kilndbg [--host <address>] [--token <token>] <port> <code unit name> [global "
                    "variable...]\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    const char* env = getenv("KILNWORKS_DEBUGGER_TOKEN");
    std::string token = env ? env : "";
    int first = 1;
    for (; first + 1 < argc && argv[first][0] == '-' && argv[first][1] == '-'; first += 2) {
        if (strcmp(argv[first], "--host") == 0) {
            host = argv[first + 1];
        } else if (strcmp(argv[first], "--token") == 0) {
            token = argv[first + 1];
        } else {
            Usage();
            return 2;
        }
    }
    if (argc - first < 2) {
        Usage();
        return 2;
    }
    argv += first - 1; // argv[1] is the port from here on
    argc -= first - 1;
    char* end = nullptr;
    long port = strtol(argv[1], &end, 10);
    if (!end || *end || port <= 0 || port > 65535) {
        Usage();
        return 2;
    }
    Client c;
    if (!c.Connect(static_cast<int>(port), 10, host.c_str())) {
        fprintf(stderr, "kilndbg: no runner answers on %s:%ld\n", host.c_str(), port);
        return 1;
    }
    if (!c.ProveToken(token)) {
        fprintf(stderr, "kilndbg: the runner did not accept the token%s\n",
                token.empty() ? " (none given: --token or KILNWORKS_DEBUGGER_TOKEN)" : "");
        return 1;
    }
    Description d = Describe(c);
    auto unit = d.units.find(argv[2]);
    if (unit == d.units.end()) {
        fprintf(stderr, "kilndbg: the game has no code unit \"%s\"\n", argv[2]);
        return 1;
    }
    if (unit->second == 0) {
        fprintf(stderr,
                "kilndbg: %s is compiled into the runner (C++), not bytecode: a breakpoint stops only in "
                "bytecode, so it could never stop there\n",
                argv[2]);
        return 1;
    }
    Request set(9);
    set.U32(1).U64(unit->second).U32(1).U32(0);
    c.Send(set);
    printf("breakpoint at %s\n", argv[2]);
    // Wait for the stop: the program state says paused, at the unit's address.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Reply state;
    bool stopped = false;
    while (!stopped && std::chrono::steady_clock::now() < until) {
        Request q(11);
        q.U32(8); // with the globals
        state = c.Ask(q);
        state.U32();
        stopped = state.U32() != 0;
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!stopped) {
        fprintf(stderr, "kilndbg: the game did not stop there\n");
        return 1;
    }
    state.U32();
    state.U64();
    uint64_t address = state.U64();
    if (address != ~uint64_t{0}) {
        uint32_t offset = state.U32();
        uint32_t self = state.U32();
        if (self == 0xFFFFFFFFu) state.ReadValue();
        if (state.U32() == 0xFFFFFFFFu) state.ReadValue();
        for (uint32_t n = state.U32(); state.ok && n > 0; --n) {
            state.S32();
            state.ReadValue();
        }
        state.U32();
        state.U32();
        printf("stopped in %s at offset %u, self %u\n", argv[2], offset, self);
    }
    for (uint32_t n = state.U32(); state.ok && n > 0; --n) {
        int32_t id = state.S32();
        std::string name = id == -1 ? state.Text() : d.variables[id + 100000];
        printf("  global.%s = %s\n", name.c_str(), Show(state.ReadValue()).c_str());
    }
    // Each further argument as a watch, compiled here with the builder's assembler; the runner resolves
    // the variable's name.
    for (int i = 3; i < argc; ++i) {
        kiln::AsmProgram p;
        std::string error;
        if (!kiln::Assemble(std::string(".code watch\npush.v global.") + argv[i] + "\nret.v\n", p, error)) {
            fprintf(stderr, "kilndbg: %s: %s\n", argv[i], error.c_str());
            continue;
        }
        const std::vector<uint32_t>& words = p.units[0].words;
        Request w(10);
        w.U32(1).U32(static_cast<uint32_t>(i)).Blob("watch").U32(static_cast<uint32_t>(words.size() * 4));
        w.Put(words.data(), words.size() * 4);
        w.U32(static_cast<uint32_t>(p.variables.size()));
        for (const kiln::AsmSymbolUse& u : p.variables)
            w.Blob(u.name).U32(1).U32(1).U32(u.word * 4);
        w.U32(0).U32(0).U32(0);
        Reply r = c.Ask(w);
        r.U32();
        r.U32();
        r.U32();
        printf("  watch %s = %s\n", argv[i], Show(r.ReadValue()).c_str());
    }
    Request clear(9);
    clear.U32(1).U64(unit->second).U32(0).U32(0);
    c.Send(clear);
    Request resume(4);
    c.Send(resume);
    printf("resumed\n");
    return 0;
}
