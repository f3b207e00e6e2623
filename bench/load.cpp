// Load time of a large builder-made data file (many strings, large chunks) from a warm page cache:
// reading the file into its one image, then both passes over it. Reported in ms.
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "builder/GameData.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string MakeFile() {
    const bool smoke = getenv("BENCH_SMOKE") != nullptr;
    const size_t target = smoke ? (1u << 20) : (50u << 20);
    kiln::GameDescription g;
    g.name = "LoadBench";
    // Many strings: a feature list of names, each a string-table entry.
    const int strings = smoke ? 5000 : 200000;
    for (int i = 0; i < strings; ++i)
        g.strings.push_back("string_number_" + std::to_string(i));
    // Large chunks kept for their owners: fill up to the target size.
    size_t perChunk = 4u << 20;
    if (smoke) perChunk = 128u << 10;
    const char* tags[] = {"TXTR", "SOND", "SPRT", "ROOM", "AUDO", "OBJT", "TPAG", "SHDR"};
    size_t total = static_cast<size_t>(strings) * 24;
    for (int i = 0; total < target; ++i) {
        // Each chunk reads as an empty resource list (a zero count) followed by filler, so the chunks
        // whose readers are installed take it as well as those kept unread.
        std::vector<uint8_t> payload(perChunk, static_cast<uint8_t>(i));
        std::fill(payload.begin(), payload.begin() + 4, 0);
        g.chunks.push_back({tags[i % 8], std::move(payload)});
        total += perChunk + 8;
    }
    std::vector<uint8_t> bytes = kiln::BuildDataFile(g);
    char path[] = "/tmp/kiln_load_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
    close(fd);
    return path;
}

void BM_LoadDataFile(benchmark::State& state) {
    static const std::string path = MakeFile();
    g_ConsoleStdoutOff = true;
    g_ErrorDialogOff = true;
    g_CompiledMode = false;
    g_GCHeadless = true;
    uint64_t bytes = 0;
    for (auto _ : state) {
        uint8_t* image = nullptr;
        uint64_t size = 0;
        char msg[256];
        if (!GameData_ReadFile(path.c_str(), &image, &size, msg, sizeof msg)) {
            state.SkipWithError(msg);
            break;
        }
        GameData_SetImage(image, size);
        bool ok = GameData_PreScan(image, size) && GameData_ProcessChunks(image, size);
        if (!ok) {
            state.SkipWithError(GameData_LastError());
            break;
        }
        bytes = size;
        GameData_Shutdown();
    }
    state.counters["MB"] = static_cast<double>(bytes) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_LoadDataFile)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
