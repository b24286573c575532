#!/usr/bin/env bash
# The shot pipeline beside the sequential way (capture, then write, one shot after the other), in one
# run, as ratios (bench/pipeline_bench.cpp): a burst of 4 PNG shots against 4 single shots, single shots
# against sequential ones, press-to-capture latency over bursts, capture + BMP against capture + a plain
# write, and the peak memory of a burst. Under a private Xvfb showing the photograph scene.
#   tools/bench-pipeline.sh [-s WxH] [-r REPETITIONS] [-b BUILD_DIR] [-d DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

size=3840x2160 reps=5 build=build/bench dir="" inside=""
while [ $# -gt 0 ]; do
  case $1 in
    -s) size=$2; shift 2 ;;
    -r) reps=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    -d) dir=$2; shift 2 ;;
    --inside) inside=1; shift ;;  # internal: runs under the Xvfb started for it
    *) sed -n '2,6s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
scenes=${KESTREL_SCENES:-$build/scenes}
scene=$scenes/mixed_${size%x*}.png

if [ -n "$inside" ]; then
  feh --no-fehbg --bg-fill "$scene"
  exec "$build/bench/pipeline_bench" "$scene" "$dir" "$reps"
fi

tools/install-deps.sh bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON -DKESTREL_TESTS=OFF >/dev/null
targets=(pipeline_bench)
[ -n "${KESTREL_SCENES:-}" ] || targets+=(kestrel_scenes)
cmake --build "$build" --parallel 2 --target "${targets[@]}"
if [ -z "$dir" ]; then
  dir=$(mktemp -d /dev/shm/kestrel-pipeline.XXXXXX 2>/dev/null || mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi
mkdir -p "$dir"
tests/support/with-xvfb.sh -s "${size}x24" -- "$0" -s "$size" -r "$reps" -b "$build" -d "$dir" --inside
