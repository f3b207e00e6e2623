#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   ./build.sh run        install what is missing, build, run the game
#   ./build.sh test       install what is missing, build, run the test suite: clang with AddressSanitizer
#                         and UBSan (build-san/); the same build holds the libFuzzer targets
#   ./build.sh test-gcc   the gcc build (build/) and its suite, with the benchmarks' smoke runs; ctest's
#                         options narrow the run (CI: -R), TEST_AREAS the test programs built
#   ./build.sh fuzz       a short run of every fuzz target from the test build (FUZZ_SECONDS, default 120)
#   ./build.sh test-tsan  the collector, data-structure, interpreter, time-source, job-manager and
#                         audio-thread tests with ThreadSanitizer (clang); TSAN_POOLS=1 with the memory
#                         manager's pools kept
#   ./build.sh bench      build and run the benchmarks (Release, in build-bench/)
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-run}
shift || true

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
missing=()
while read -r pkg; do
  case "$pkg" in ''|'#'*) continue ;; esac
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < .ci/packages.txt
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=${JOBS:-$(nproc)}
# Tests never need a display or a sound card (CTest's per-test environment holds only one variable).
test_env() { export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen} SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}; }
# ccache (when installed) shares object files between clones and build folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
configure() { # dir, extra cmake args... (TARGETS: what to build, default everything)
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$jobs" ${TARGETS:+--target $TARGETS}
}
werror=${RUNNER_WERROR:+-DRUNNER_WERROR=ON}
# RUNNER_LEAN=1 (CI): line tables only; the clang builds' tests on a precompiled GoogleTest header.
lean=-DRUNNER_LEAN=$([ -n "${RUNNER_LEAN:-}" ] && echo ON || echo OFF)
# The sanitized tests' options: huge requests fail as they do with the real allocator. The leak
# checker does not track dynamic thread-local blocks itself (intercept_tls_get_addr=0): its records of
# them went stale in processes that load and unload the graphics and device libraries, and its exit
# scan then read unmapped memory and aborted a passing test. Those blocks are the dynamic linker's
# allocations, which it counts as reachable and scans all the same.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/.ci/lsan.supp}
# Every build fails on a warning under RUNNER_WERROR=1, clang's as gcc's.
san_build() {
  CC=clang CXX=clang++ configure build-san -DCMAKE_BUILD_TYPE=Debug -DRUNNER_SANITIZE=ON -DRUNNER_FUZZ=ON $werror "$lean"
}

case "$mode" in
  run)
    # What the game needs (the runner, the builder's front end, the game's data file) and the debugger tool.
    TARGETS="runner zpbuild kilndbg game_data" configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    exec ./build/runner -game build/game/data.win "$@"
    ;;
  test)
    test_env
    san_build
    ctest --test-dir build-san --output-on-failure -j "$jobs" -LE nosan "$@"
    ;;
  test-gcc)
    # TEST_AREAS="a;b" builds only those areas' test programs (the runner, tools, game and benchmarks always).
    test_env
    configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo $werror "$lean" "-DRUNNER_TEST_AREAS=${TEST_AREAS:-}"
    ctest --test-dir build --output-on-failure -j "$jobs" "$@"
    ;;
  fuzz)
    san_build
    .ci/fuzz build-san "${FUZZ_SECONDS:-120}"
    ;;
  test-tsan)
    test_env
    # TSAN_POOLS=1 keeps the memory manager's pools, so that their hand-overs between threads are checked
    # too (the default sends every allocation to malloc, which the checker follows block by block). Huge
    # requests then reach malloc, which must fail them as the real allocator does.
    TARGETS="test_gc test_ds test_vm test_time test_platform test_audio runner" CC=clang CXX=clang++ \
      configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DRUNNER_TSAN=ON \
      "-DRUNNER_TSAN_POOLS=$([ -n "${TSAN_POOLS:-}" ] && echo ON || echo OFF)" $werror "$lean"
    TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1:suppressions=$PWD/.ci/tsan.supp} \
      ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L '^(gc|ds|vm|time)$' -LE nosan "$@"
    # The job manager's workers and clock swaps under reading threads, from the platform area.
    TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1:suppressions=$PWD/.ci/tsan.supp} \
      ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L '^platform$' -R '^(JobManager|TimingSwap)\.' "$@"
    # The audio refill thread against the main thread's queries.
    TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1:suppressions=$PWD/.ci/tsan.supp} \
      build-tsan/test_audio --gtest_filter='OggRefillThread.*'
    ;;
  bench)
    # A folder of its own: Release here would rebuild the folder that run and test share.
    TARGETS=benches configure build-bench -DCMAKE_BUILD_TYPE=Release -DRUNNER_BENCH=ON
    for b in build-bench/bench_*; do [ -x "$b" ] && "$b" "$@"; done
    ;;
  *) echo "usage: $0 run|test|test-gcc|fuzz|test-tsan|bench" >&2; exit 2 ;;
esac
