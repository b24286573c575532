#!/usr/bin/env bash
# kestrel's Wayland figures, in one run on a private headless sway (1920x1080):
#   tools/bench-wayland.sh [-n SHOTS] [-p PORTAL_SHOTS] [-b BUILD_DIR]
# Installs what is missing, builds Release with the benchmarks and the test harness, then runs
# bench/wayland_shot_bench: kestrel's screen copy beside a bare screen-copy client; trigger-to-file for
# PNG, JPEG and BMP (first shot after ON apart) beside grim as a whole process; and the portal path beside
# the portal's own round trip plus kestrel's encoder, all on the desktop scene (drawn into
# BUILD_DIR/scenes when missing; KESTREL_SCENES=DIR takes others). Prints one table of medians and ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

shots=20 portal=10 build=build/bench-wl
while [ $# -gt 0 ]; do
  case $1 in
    -n) shots=$2; shift 2 ;;
    -p) portal=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    *) sed -n '2,3s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done

tools/install-deps.sh bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON -DKESTREL_TESTS=ON >/dev/null
cmake --build "$build" --parallel 2 --target kestrel wayland_shot_bench $([ -n "${KESTREL_SCENES:-}" ] || echo kestrel_scenes)
KESTREL_BENCH_SCENE=${KESTREL_SCENES:-$build/scenes}/desktop_1920.png KESTREL_BENCH_SHOTS=$shots KESTREL_BENCH_PORTAL_SHOTS=$portal "$build/bench/wayland_shot_bench" --gtest_color=no
