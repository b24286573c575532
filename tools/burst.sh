#!/usr/bin/env bash
# A burst of shots through the real kestrel on a private Xvfb: BMP files, the delay box cleared, each file
# waited for and deleted. Reports shots, files, failed shots, sanitizer reports and kestrel's resident
# memory (VmRSS) after the first shot and at its peak; fails when a shot is lost, a shot fails, a
# sanitizer reports, memory grows by more than the limit, or kestrel does not end cleanly through Exit.
#   tools/burst.sh [-b BUILD_DIR] [-n SHOTS] [-s WxHxD] [-g MAX_GROWTH_KIB]
# Defaults: build/asan (made by tools/sanitize.sh), 1000 shots, 400x400x24, 4096 KiB (judged only in a
# build without sanitizers, such as build/test).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/asan shots=1000 screen=400x400x24 growth=4096
if [ "${1:-}" != --inside ]; then
  while getopts "b:n:s:g:" opt; do
    case $opt in
      b) build=$OPTARG ;; n) shots=$OPTARG ;; s) screen=$OPTARG ;; g) growth=$OPTARG ;;
      *) exit 2 ;;
    esac
  done
  [ -x "$build/app/kestrel" ] || { echo "burst: no $build/app/kestrel; build it first" >&2; exit 2; }
  exec tests/support/with-xvfb.sh -s "$screen" -- "$0" --inside "$build" "$shots" "$growth"
fi
build=$2 shots=$3 growth=$4

# The folder has no dot: the stamp goes in before the first dot of the name.
work=$(mktemp -d /tmp/kestrel-burst-XXXXXX)
mkdir -p "$work/shots" "$work/home"
kestrel=
cleanup() {
  [ -n "$kestrel" ] && kill "$kestrel" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/window-layout.sh"
click() { xdotool mousemove "$1" "$2" click 1 mousemove 2 2; }
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$kestrel/status"; }
wait_file() {  # prints the one shot file, or nothing after 15 s
  local f
  for _ in $(seq 3000); do
    for f in "$work"/shots/shot*; do [ -e "$f" ] && { printf '%s\n' "$f"; return; }; done
    sleep 0.005
  done
}

# The same leak suppressions as the test suite (libraries' process-long buffers only).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
HOME=$work/home QT_QPA_PLATFORM=xcb "$build/app/kestrel" >/dev/null 2>"$work/stderr" &
kestrel=$!
timeout 30 xdotool search --sync --onlyvisible --name '^kestrel V1$' >/dev/null
sleep 1  # painted and ready for input
click $(middle kSaveTo) && xdotool key ctrl+a type --delay 0 "$work/shots/shot.bmp" && xdotool key Tab  # Save-to
click $(middle kDelayBox)  # the delay box, ticked at start
click $(middle kSwitch)  # ON
sleep 0.5

start=$(date +%s%N)
files=0 first=0 peak=0
for i in $(seq "$shots"); do
  xdotool key ctrl+alt+94
  f=$(wait_file)
  [ -n "$f" ] || { echo "burst: shot $i gave no file" >&2; break; }
  files=$((files + 1))
  rm -f "$f"
  r=$(rss)
  [ "$i" -eq 1 ] && first=$r
  [ "$r" -gt "$peak" ] && peak=$r
done
ms=$((($(date +%s%N) - start) / 1000000))
last=$(rss)

click $(middle kExit)  # Exit
status=timeout
for _ in $(seq 300); do
  kill -0 "$kestrel" 2>/dev/null || { wait "$kestrel" && status=0 || status=$?; break; }
  sleep 0.05
done
[ "$status" = timeout ] || kestrel=

failed=$(grep -c '^kestrel: cannot save' "$work/stderr" || true)
reports=$(grep -cE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/stderr" || true)
printf 'shots %d, files %d, failed shots %d, sanitizer reports %d, exit %s, %d ms\n' \
  "$shots" "$files" "$failed" "$reports" "$status" "$ms"
printf 'VmRSS after the first shot %d KiB, peak %d KiB, last %d KiB (growth %d KiB)\n' \
  "$first" "$peak" "$last" $((peak - first))
# AddressSanitizer holds freed memory back in its quarantine, so resident memory only means something in
# a plain build.
if grep -q '^KESTREL_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "(sanitizer build: memory growth not judged; run with -b build/test for that)"
  growth=$((peak - first))
fi
if [ "$files" -ne "$shots" ] || [ "$failed" -ne 0 ] || [ "$reports" -ne 0 ] || [ "$status" != 0 ] ||
   [ $((peak - first)) -gt "$growth" ]; then
  echo "burst: FAILED; kestrel's stderr:" >&2
  head -n 60 "$work/stderr" >&2
  exit 1
fi
