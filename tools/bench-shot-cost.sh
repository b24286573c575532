#!/usr/bin/env bash
# Where a shot's time goes and what kestrel costs while it waits (bench/shot_cost_bench.cpp), on the real
# kestrel under private Xvfb servers, files in tmpfs:
#   tools/bench-shot-cost.sh [-n SHOTS] [-i IDLE_SECONDS] [-b BUILD_DIR] [GTEST_FILTER]
# Installs what is missing, builds Release with the benchmarks and the test harness, draws the scenes,
# then prints, at 1920x1080 for each scene and format, each step of a shot from the key event to the
# rename (kestrel's own trace) beside the limit (the same capture, encoder settings, write and rename in
# one plain process, between kestrel's shots) and a bare client's key, and at 3840x2160 resident memory
# before ON, idle while ON, after a burst of 8 and after OFF, with the idle time's CPU ticks and switches.
set -euo pipefail
cd "$(dirname "$0")/.."

shots=20 idle=30 build=build/bench filter='*'
while [ $# -gt 0 ]; do
  case $1 in
    -n) shots=$2; shift 2 ;;
    -i) idle=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    -*) sed -n '2,9s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
    *) filter=$1; shift ;;
  esac
done

tools/install-deps.sh bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON -DKESTREL_TESTS=ON >/dev/null
targets=(shot_cost_bench)
[ -n "${KESTREL_SCENES:-}" ] || targets+=(kestrel_scenes)
cmake --build "$build" --parallel 2 --target "${targets[@]}"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
KESTREL_BENCH_SHOTS=$shots KESTREL_BENCH_IDLE_S=$idle KESTREL_SCENES=${KESTREL_SCENES:-$build/scenes} \
  "$build/bench/shot_cost_bench" --gtest_color=no --gtest_filter="$filter"
