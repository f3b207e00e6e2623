#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   ./build.sh run        install what is missing, build, run the game
#   ./build.sh test       install what is missing, build, run the test suite
#   ./build.sh test-asan  the test suite built with AddressSanitizer + UBSan
#   ./build.sh bench      build and run the benchmarks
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
# ccache (when installed) shares object files between clones and build folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "$mode" in
  run)
    configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    exec ./build/runner -game build/game/data.win "$@"
    ;;
  test)
    configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${RUNNER_WERROR:+-DRUNNER_WERROR=ON}
    ctest --test-dir build --output-on-failure -j "$jobs" "$@"
    ;;
  test-asan)
    configure build-asan -DCMAKE_BUILD_TYPE=Debug -DRUNNER_SANITIZE=ON ${RUNNER_WERROR:+-DRUNNER_WERROR=ON}
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE nosan "$@"
    ;;
  bench)
    configure build -DCMAKE_BUILD_TYPE=Release
    for b in build/bench_*; do [ -x "$b" ] && "$b" "$@"; done
    ;;
  *) echo "usage: $0 run|test|test-asan|bench" >&2; exit 2 ;;
esac
