// The game's own data file: the builder's time to make it from game/ (it runs on every build), and
// the runner's start-up with it, to the first presented frame, with the process's peak memory.
#include "builder/Builder_GameFolder.h"
#include "kiln_test_paths.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void BM_BuildGameDataFile(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        kiln::GameFolder folder;
        std::string error;
        if (!kiln::LoadGameFolder(KILN_SOURCE_DIR "/game", KILN_BINARY_DIR "/game/generated", folder,
                                  error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        bytes = kiln::BuildGameFolder(folder).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildGameDataFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The runner process from start to the end of its first frame (the frame limit ends it there), in
// a headless window; the peak resident size of the process as the kernel counted it.
void BM_RunnerStartToFirstFrame(benchmark::State& state) {
    long peakKb = 0;
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("KILNWORKS_TEST_FRAME_LIMIT", "1", 1);
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
            execl(KILN_BINARY_DIR "/runner", "runner", "-game", KILN_BINARY_DIR "/game/data.win",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the runner did not end cleanly");
            return;
        }
        peakKb = std::max(peakKb, usage.ru_maxrss);
    }
    state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024.0;
}
BENCHMARK(BM_RunnerStartToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
