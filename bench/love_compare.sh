#!/usr/bin/env bash
# The runner's sprite frame against LÖVE 11.4's sprite batch on one X server.
# NOT part of CI: it needs Debian's love package (apt-get install love), Xvfb, Mesa's llvmpipe and a
# Release build of bench_room_draw (cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release &&
# cmake --build build-bench --target bench_room_draw).
#
# One Xvfb (1280x720x24) for everything. For each size, each round runs LÖVE's twin scene
# (bench/love_sprites) and our scene (BM_RoomFrameSurfaceOnOff: the runner's whole frame, the application
# surface on and off in alternating blocks) one after the other, the order swapped every round, so that
# the machine's load falls on both alike. Vsync is off on both sides (LÖVE's conf.lua, the runner's
# pacing off and a swap interval of 0; vblank_mode=0 for Mesa besides). Each side reports the median
# ms of its frames; the table gives the median of the rounds and LÖVE's ms over ours (the speed-up).
#
# Settings (environment): BENCH (the bench_room_draw binary), SIZES, ROUNDS (3), ITERATIONS (15: each
# is 3 frames with the surface on and 3 off, so LÖVE times 3*ITERATIONS frames), WARMUP (LÖVE's
# untimed frames, 15).
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=${BENCH:-build-bench/bench_room_draw}
SIZES=${SIZES:-"1000 5000 10000 20000"}
ROUNDS=${ROUNDS:-3}
ITERATIONS=${ITERATIONS:-15}
WARMUP=${WARMUP:-15}
FRAMES=$((ITERATIONS * 3))
command -v love >/dev/null || { echo "love is not installed (apt-get install love)" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 2; }
[ -x "$BENCH" ] || { echo "no $BENCH: build the bench_room_draw target in Release" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export vblank_mode=0 SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy
unset BENCH_SMOKE

echo "display $DISPLAY, $(nproc) CPUs, rounds $ROUNDS, $FRAMES timed frames per side"
echo "before: $(uptime)"
results="$work/results" # lines: size side round ms
run_love() { # size round
    local out
    out=$(love bench/love_sprites "$1" "$WARMUP" "$FRAMES" 2>>"$work/love.log")
    echo "$1 love $2 $(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$out")" >>"$results"
}
run_ours() { # size round
    # The runner may print to stdout: the figures come from the benchmark's own JSON file.
    KILN_ROOM_DRAW_ITERATIONS=$ITERATIONS "$BENCH" --benchmark_filter="BM_RoomFrameSurfaceOnOff/$1(/|\$)" \
        --benchmark_out="$work/ours.json" --benchmark_out_format=json >>"$work/ours.log" 2>&1
    python3 -c '
import json, sys
size, rnd = sys.argv[1], sys.argv[2]
for b in json.load(open(sys.argv[3]))["benchmarks"]:
    print(size, "on", rnd, b["on_ms"])
    print(size, "off", rnd, b["off_ms"])
' "$1" "$2" "$work/ours.json" >>"$results"
}
for round in $(seq "$ROUNDS"); do
    for n in $SIZES; do
        if [ $((round % 2)) -eq 1 ]; then
            run_love "$n" "$round"
            run_ours "$n" "$round"
        else
            run_ours "$n" "$round"
            run_love "$n" "$round"
        fi
    done
    echo "round $round done: load $(cut -d' ' -f1-3 /proc/loadavg)"
done
echo "after: $(uptime)"
grep -m1 -h "renderer" "$work/love.log" || true
python3 - "$results" <<'PY'
import collections, statistics, sys
ms = collections.defaultdict(list)
for line in open(sys.argv[1]):
    size, side, _, v = line.split()
    ms[(int(size), side)].append(float(v))
med = {k: statistics.median(v) for k, v in ms.items()}
print("median ms per frame (median of the rounds; speed-up = LÖVE ms / ours ms, aim >= 1.5 at 20000)")
print(f"{'N':>6} {'LÖVE':>9} {'ours on':>9} {'ours off':>9} {'x on':>6} {'x off':>6}   rounds (love | on | off)")
for n in sorted({k[0] for k in med}):
    l, on, off = med.get((n, "love"), 0), med.get((n, "on"), 0), med.get((n, "off"), 0)
    r = lambda side: " ".join(f"{v:.1f}" for v in ms[(n, side)])
    print(f"{n:>6} {l:>9.2f} {on:>9.2f} {off:>9.2f} {l / on if on else 0:>6.2f} {l / off if off else 0:>6.2f}"
          f"   {r('love')} | {r('on')} | {r('off')}")
PY
