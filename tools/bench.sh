#!/usr/bin/env bash
# All of kestrel's speed and memory figures, in one command:
#   tools/bench.sh [-n PRESSES] [-r REPETITIONS] [-s WxH[,WxH]] [-d DIR] [-b BUILD_DIR] [--no-encoders] [--no-shots]
# Installs what is missing, builds Release, then under a private Xvfb of each size:
#   1. the in-process benchmarks (bench/, Google Benchmark): kestrel's encoders beside zlib, libjpeg-turbo,
#      a plain write and a bare MIT-SHM capture, on the scenes of that size;
#   2. whole shots: each scene on the root window, kestrel started afresh for each format, the hot key
#      pressed PRESSES times (the first shot after switching ON timed apart), and scrot, maim and
#      ImageMagick's import run PRESSES times as whole processes writing the same format of the same screen.
# The scenes are drawn into BUILD_DIR/scenes when missing (KESTREL_SCENES=DIR takes others).
# Prints one table of medians and ratios. Files go to DIR (default: a fresh folder in /dev/shm).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/window-layout.sh

presses=20 reps=5 sizes=1920x1080,3840x2160 dir="" build=build/bench encoders=1 shots=1 inside=""
while [ $# -gt 0 ]; do
  case $1 in
    -n) presses=$2; shift 2 ;;
    -r) reps=$2; shift 2 ;;
    -s) sizes=$2; shift 2 ;;
    -d) dir=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    --no-encoders) encoders=0; shift ;;
    --no-shots) shots=0; shift ;;
    --inside) inside=$2; shift 2 ;;  # internal: runs one screen size under the Xvfb started for it
    *) sed -n '2,12s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
# The scenes kestrel_make_scenes draws into the build folder; KESTREL_SCENES=DIR takes others.
scenes=${KESTREL_SCENES:-$build/scenes}

# One screen size, already under its Xvfb (DISPLAY set). Writes rows to $results.
run_inside() {
  local size=$1 width=${1%x*} height=${1#*x}
  local timer=$build/bench/shot_timer kestrel=$build/app/kestrel
  local frame=$((width * height * 4))

  median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "nan"; else if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
  click() { xdotool mousemove "$1" "$2" click 1; sleep 0.15; }

  if [ "$encoders" = 1 ]; then
    feh --no-fehbg --bg-fill "$scenes/desktop_$width.png"
    local filter="_${width}\$|screen_${size}/"
    echo "== in process, ${size}: $build/bench/kestrel_bench --benchmark_filter='$filter'"
    "$build/bench/kestrel_bench" --scenes="$scenes" --benchmark_filter="$filter" \
      --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
      --benchmark_report_aggregates_only=true --benchmark_color=false | tee -a "$log"
  fi
  [ "$shots" = 1 ] || return 0

  # xdotool's own latency: a whole `xdotool key` process, which shot_timer's in-process XTest avoids.
  local xdo
  xdo=$("$timer" run "$presses" -- xdotool key shift | awk '{print $2}' | median)
  echo "xdotool $size $xdo" >>"$results"

  local scene fmt ext
  for scene in desktop mixed; do
    local file=$scenes/${scene}_$width.png
    [ -f "$file" ] || continue
    feh --no-fehbg --bg-fill "$file"
    for fmt in png jpg bmp; do
      ext=.$fmt
      rm -f "$out"/*

      # kestrel, started afresh so that the first shot after ON is also its first shot ever.
      "$kestrel" >"$out/../kestrel.log" 2>&1 &
      local pid=$!
      if ! timeout 15 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null; then
        echo "bench: kestrel did not show its window" >&2; kill "$pid"; return 1
      fi
      sleep 0.3
      click $(middle kSaveTo)
      xdotool key ctrl+a
      xdotool type --delay 0 "$out/shot$ext"
      click $(middle kDelayBox)  # clear the delay box: every press is a shot
      local rss0
      rss0=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
      click $(middle kSwitch)  # ON
      sleep 0.3
      local timings
      if ! timings=$("$timer" key "$out" "shot - " "$ext" $((presses + 1))); then
        echo "bench: kestrel wrote no $ext file (see $out/../kestrel.log)" >&2; kill "$pid"; return 1
      fi
      local hwm
      hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
      kill "$pid"; wait "$pid" 2>/dev/null || true
      local first steady server
      first=$(awk '$1 == "shot" {print $2; exit}' <<<"$timings")
      steady=$(awk '$1 == "shot" && ++n > 1 {print $2}' <<<"$timings" | median)
      server=$(awk '$1 == "server" {print $2}' <<<"$timings" | median)
      echo "kestrel $size $scene $fmt $first $steady $server $rss0 $hwm $frame" >>"$results"

      # The same file, written by each tool as a whole process.
      local tool
      for tool in scrot maim import; do
        local cmd
        case $tool$ext in
          scrot.jpg) cmd=(scrot -o -q 75 "$out/$tool$ext") ;;
          scrot*) cmd=(scrot -o "$out/$tool$ext") ;;
          maim*) cmd=(maim -f "${fmt}" "$out/$tool$ext") ;;
          import.jpg) cmd=(import -window root -quality 75 "$out/$tool$ext") ;;
          import*) cmd=(import -window root "$out/$tool$ext") ;;
        esac
        local t
        t=$("$timer" run "$presses" -- "${cmd[@]}" | awk '{print $2}' | median)
        echo "$tool $size $scene $fmt $t" >>"$results"
      done
    done
  done
}

if [ -n "$inside" ]; then
  run_inside "$inside"
  exit
fi

tools/install-deps.sh bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON -DKESTREL_TESTS=OFF >/dev/null
targets=(kestrel_bench shot_timer)
[ -n "${KESTREL_SCENES:-}" ] || targets+=(kestrel_scenes)
[ "$shots" = 1 ] && targets+=(kestrel)
cmake --build "$build" --parallel 2 --target "${targets[@]}"

if [ -z "$dir" ]; then
  work=$(mktemp -d /dev/shm/kestrel-bench.XXXXXX 2>/dev/null || mktemp -d)
  trap 'rm -rf "$work"' EXIT
else
  work=$dir; mkdir -p "$work"
fi
mkdir -p "$work/out"
export out=$work/out results=$work/results log=$work/encoders.log
: >"$results"

IFS=, read -ra size_list <<<"$sizes"
for size in "${size_list[@]}"; do
  tests/support/with-xvfb.sh -s "${size}x24" -- "$0" -n "$presses" -r "$reps" -b "$build" \
    $([ "$encoders" = 1 ] || echo --no-encoders) $([ "$shots" = 1 ] || echo --no-shots) --inside "$size"
done

[ "$shots" = 1 ] || exit 0
echo
echo "== whole shots (ms, medians of $presses; kestrel: hot-key press sent to file complete; others: process start to exit)"
awk '
  $1 == "kestrel" { key = $2 " " $3 " " $4; order[++n] = key; first[key] = $5; steady[key] = $6
                    if (!($2 in server)) server[$2] = $7
                    rss[key] = $8; hwm[key] = $9; frame[key] = $10 }
  $1 == "scrot" || $1 == "maim" || $1 == "import" { t[$1, $2 " " $3 " " $4] = $5 }
  $1 == "xdotool" { xdo[$2] = $3 }
  function r(a, b) { return (b > 0) ? sprintf("%.3f", a / b) : "-" }
  END {
    printf "| screen | scene | format | kestrel steady | kestrel first | first/steady | scrot | maim | import | kestrel/scrot | kestrel/maim | kestrel/import | peak - start (MiB) | frame (MiB) | beyond capture (frames) |\n"
    printf "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n"
    for (i = 1; i <= n; i++) {
      k = order[i]; split(k, p, " ")
      grow = (hwm[k] - rss[k]) / 1024; fr = frame[k] / 1048576
      printf "| %s | %s | %s | %.1f | %.1f | %s | %.1f | %.1f | %.1f | %s | %s | %s | %.1f | %.1f | %.2f |\n", p[1], p[2], toupper(p[3]),
        steady[k], first[k], r(first[k], steady[k]), t["scrot", k], t["maim", k], t["import", k],
        r(steady[k], t["scrot", k]), r(steady[k], t["maim", k]), r(steady[k], t["import", k]), grow, fr, grow / fr - 1
    }
    printf "\nTargets (desktop scene): PNG kestrel/scrot <= 0.35, JPEG kestrel/scrot <= 0.15; first/steady <= 1.5; beyond capture <= 2 frames.\n"
    for (s in xdo) printf "xdotool key, whole process, %s: %.1f ms median (not in kestrel'\''s figures: shot_timer presses through XTest in process; median press-to-server round trip %.3f ms)\n", s, xdo[s], server[s]
  }' "$results"
