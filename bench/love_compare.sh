#!/usr/bin/env bash
# The runner's sprite frame against LÖVE 11.4's sprite batch on one X server.
# NOT part of CI: it needs Debian's love package (apt-get install love), Xvfb, Mesa's llvmpipe and a
# Release build of bench_room_draw and bench_room_bytecode (cmake -S . -B build-bench -G Ninja
# -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench --target bench_room_draw bench_room_bytecode).
#
# One Xvfb (1280x720x24) for everything. For each size, each round runs LÖVE's twin scene
# (bench/love_sprites) and our two scenes one after the other, the order turned every round, so that
# the machine's load falls on all alike: the compiled-routine scene (bench_room_draw's
# BM_RoomFrameSurfaceOnOff) and the bytecode scene (bench_room_bytecode's
# BM_BytecodeRoomFrameSurfaceOnOff: Create, Step and Draw events in bytecode, draw_self), each the
# runner's whole frame with the application surface on and off in alternating blocks. Every side runs
# pinned to the same cores (CORES, taskset), the rasterizer's threads with it. Vsync is off on both sides (LÖVE's conf.lua, the runner's
# pacing off and a swap interval of 0; vblank_mode=0 for Mesa besides). Each side reports the median
# ms of its frames; the table gives the median of the rounds and LÖVE's ms over ours (the speed-up).
#
# SCENE=mixed compares the scene of three textures and sizes, turned, scaled and tinted, some drawn by
# draw_sprite_ext (bench_room_mixed's BM_MixedRoomFrameSurfaceOnOff, bytecode events) with its twin (mixed.lua in
# bench/love_sprites with the argument mixed), in place of the two scenes above.
#
# Settings (environment): SCENE (sprites or mixed), BENCH_MIXED, XDISPLAY (the X display number; default a free one), BENCH, BENCH_BYTECODE (the two binaries), CORES ("2,3"), SIZES, ROUNDS (3), ITERATIONS (15: each
# is 3 frames with the surface on and 3 off, so LÖVE times 3*ITERATIONS frames), WARMUP (LÖVE's
# untimed frames, 15).
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=${BENCH:-build-bench/bench_room_draw}
BENCH_BYTECODE=${BENCH_BYTECODE:-build-bench/bench_room_bytecode}
BENCH_MIXED=${BENCH_MIXED:-build-bench/bench_room_mixed}
SCENE=${SCENE:-sprites}
case $SCENE in
sprites)
    LOVE_SCENE=
    # prefix binary benchmark name
    SCENES=("c $BENCH BM_RoomFrameSurfaceOnOff compiled" "b $BENCH_BYTECODE BM_BytecodeRoomFrameSurfaceOnOff bytecode")
    ;;
mixed)
    LOVE_SCENE=mixed
    SCENES=("m $BENCH_MIXED BM_MixedRoomFrameSurfaceOnOff mixed")
    ;;
*) echo "SCENE is sprites or mixed" >&2; exit 2 ;;
esac
CORES=${CORES:-2,3}
SIZES=${SIZES:-"1000 5000 10000 20000"}
ROUNDS=${ROUNDS:-3}
ITERATIONS=${ITERATIONS:-15}
WARMUP=${WARMUP:-15}
FRAMES=$((ITERATIONS * 3))
command -v love >/dev/null || { echo "love is not installed (apt-get install love)" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 2; }
for scene in "${SCENES[@]}"; do
    read -r _ b _ _ <<<"$scene"
    [ -x "$b" ] || { echo "no $b: build the bench_room_draw, bench_room_bytecode and bench_room_mixed targets in Release" >&2; exit 2; }
done
# llvmpipe makes one rasterizer thread per CPU it may use: as many as the cores given.
LP_NUM_THREADS=${LP_NUM_THREADS:-$(tr ',' '\n' <<<"$CORES" | wc -l)}
export LP_NUM_THREADS

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# A free display number chosen by the server itself, or the one XDISPLAY names (a machine shared by
# several runs gives each a range of its own).
if [ -n "${XDISPLAY:-}" ]; then
    Xvfb ":$XDISPLAY" -screen 0 1280x720x24 -nolisten tcp 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$XDISPLAY" ] && echo "$XDISPLAY" >"$work/display" && break; sleep 0.1; done
else
    Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
fi
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export vblank_mode=0 SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy
unset BENCH_SMOKE

echo "display $DISPLAY, $(nproc) CPUs, cores $CORES ($LP_NUM_THREADS rasterizer threads), rounds $ROUNDS, $FRAMES timed frames per side"
echo "before: $(uptime)"
results="$work/results" # lines: size side round ms
run_love() { # size round
    local out
    out=$(taskset -c "$CORES" love bench/love_sprites $LOVE_SCENE "$1" "$WARMUP" "$FRAMES" 2>>"$work/love.log")
    echo "$1 love $2 $(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$out")" >>"$results"
}
run_ours() { # size round binary benchmark side-prefix
    # The runner may print to stdout: the figures come from the benchmark's own JSON file.
    KILN_ROOM_DRAW_ITERATIONS=$ITERATIONS taskset -c "$CORES" "$3" --benchmark_filter="$4/$1(/|\$)" \
        --benchmark_out="$work/ours.json" --benchmark_out_format=json >>"$work/ours.log" 2>&1
    python3 -c '
import json, sys
size, rnd, side = sys.argv[1], sys.argv[2], sys.argv[4]
for b in json.load(open(sys.argv[3]))["benchmarks"]:
    print(size, side + "on", rnd, b["on_ms"])
    print(size, side + "off", rnd, b["off_ms"])
    print(size, side + "wait", rnd, (b.get("waiting_on", 0) + b.get("waiting_off", 0)) / 2)
' "$1" "$2" "$work/ours.json" "$5" >>"$results"
}
run_side() { # index size round
    if [ "$1" = 0 ]; then
        run_love "$2" "$3"
        return
    fi
    local prefix binary name
    read -r prefix binary name _ <<<"${SCENES[$1 - 1]}"
    run_ours "$2" "$3" "$binary" "$name" "$prefix"
}
sides=$((${#SCENES[@]} + 1))
for round in $(seq "$ROUNDS"); do
    for n in $SIZES; do
        # LÖVE first, second and third in turn.
        for k in $(seq 0 $((sides - 1))); do run_side $(((k + round) % sides)) "$n" "$round"; done
    done
    echo "round $round done: load $(cut -d' ' -f1-3 /proc/loadavg)"
done
echo "after: $(uptime)"
grep -m1 -h "renderer" "$work/love.log" || true
python3 - "$results" "${SCENES[@]}" <<'PY'
import collections, statistics, sys
ms = collections.defaultdict(list)
for line in open(sys.argv[1]):
    size, side, _, v = line.split()
    ms[(int(size), side)].append(float(v))
med = {k: statistics.median(v) for k, v in ms.items()}
print("median ms per frame (median of the rounds; speed-up = LÖVE ms / ours ms; aims: >= 1.5 at 20000,")
print(">= 1.0 at 1000); the application surface on and off.")
print(f"{'N':>6} {'scene':>9} {'LÖVE':>8} {'ours on':>8} {'ours off':>8} {'x on':>6} {'x off':>6}   rounds (love | on | off)")
for n in sorted({k[0] for k in med}):
    l = med.get((n, "love"), 0)
    r = lambda side: " ".join(f"{v:.1f}" for v in ms[(n, side)])
    for p, scene in ((a.split()[0], a.split()[3]) for a in sys.argv[2:]):
        on, off = med.get((n, p + "on"), 0), med.get((n, p + "off"), 0)
        print(f"{n:>6} {scene:>9} {l:>8.2f} {on:>8.2f} {off:>8.2f} {l / on if on else 0:>6.2f} {l / off if off else 0:>6.2f}"
              f"   {r('love')} | {r(p + 'on')} | {r(p + 'off')}")
# Time the runner's threads were ready to run while other programs held the cores: the part of our
# frame time that is the machine's load, not the work.
print("ours, ms a frame the threads waited for a core (median of the rounds):",
      ", ".join(f"{a.split()[3]} {n}: {med.get((n, a.split()[0] + 'wait'), 0):.1f}"
                for n in sorted({k[0] for k in med}) for a in sys.argv[2:]))
PY
