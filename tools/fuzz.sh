#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each one for a fixed time:
#   tools/fuzz.sh [SECONDS] [TARGET...]     (default 20 seconds each, every target)
# Targets: png_encoder bmp_writer jpeg_writer shot_path sway_config sway_ipc gnome_accelerator
# portal_trigger. New inputs are kept in build/fuzz/fuzz/corpus; a failing input is left in
# build/fuzz/artifacts and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(png_encoder bmp_writer jpeg_writer shot_path sway_config sway_ipc gnome_accelerator
  portal_trigger)

tools/install-deps.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_FUZZ=ON \
  -DKESTREL_TESTS=OFF -DKESTREL_WERROR=ON >/dev/null
cmake --build build/fuzz --target "${targets[@]/#/fuzz_}"

mkdir -p build/fuzz/artifacts
for t in "${targets[@]}"; do
  mkdir -p "build/fuzz/fuzz/corpus/$t"
  echo "== $t: ${seconds}s"
  log=build/fuzz/artifacts/$t.log
  rc=0
  build/fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/artifacts/"$t"- "build/fuzz/fuzz/corpus/$t" "tests/fuzz-corpus/$t" >"$log" 2>&1 || rc=$?
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$log" || true
  if [ $rc -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "fuzz_$t failed (exit $rc); log and input in build/fuzz/artifacts/" >&2
    exit 1
  fi
done
