#!/usr/bin/env bash
# kestrel's shot key on the big desktops, in one run each (1920x1080):
#   tools/bench-desktops.sh [-n SHOTS] [-b BUILD_DIR] [gnome|kde]
# Installs what is missing, builds Release with the benchmarks and the test harness, then runs
# bench/desktop_shot_bench: on a private headless GNOME 43, Ctrl+Alt+< (through mutter's RemoteDesktop) to
# a whole JPEG file, and kestrel's bus action to the file, beside the Screenshot portal's own round trip
# plus kestrel's JPEG encoder on the portal's picture; on a private headless KWin, the same key (through
# KWin's fake input) beside the same. Prints a table of medians and ratios for each desktop.
set -euo pipefail
cd "$(dirname "$0")/.."

shots=10 build=build/bench filter='*'
while [ $# -gt 0 ]; do
  case $1 in
    -n) shots=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    gnome) filter='*Gnome'; shift ;;
    kde) filter='*Kde'; shift ;;
    *) sed -n '2,3s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done

tools/install-deps.sh bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON -DKESTREL_TESTS=ON >/dev/null
cmake --build "$build" --parallel 2 --target desktop_shot_bench
KESTREL_BENCH_SHOTS=$shots "$build/bench/desktop_shot_bench" --gtest_color=no --gtest_filter="$filter"
