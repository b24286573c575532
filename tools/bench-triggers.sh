#!/usr/bin/env bash
# What each way of asking for a shot costs, to the file: the X11 hot key (a grabbed key press sent
# through XTest), the session bus action (org.example.kestrel.Shot, as a compositor's key binding calls
# it) and the GlobalShortcuts portal (the real xdg-desktop-portal frontend relaying Activated from
# kestrel's test backend, tests/portal/global_shortcuts_backend.py). One kestrel per way, the same JPEG
# of the same screen (the desktop scene, drawn into BUILD_DIR/scenes when missing; KESTREL_SCENES=DIR
# takes others) under a private Xvfb, so the differences are the triggers'.
#   tools/bench-triggers.sh [-n PRESSES] [-s WxH] [-b BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/window-layout.sh

presses=20 size=1920x1080 build=build/bench inside=""
while [ $# -gt 0 ]; do
  case $1 in
    -n) presses=$2; shift 2 ;;
    -s) size=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    --inside) inside=1; shift ;;  # internal: runs under the Xvfb started for it
    *) sed -n '2,9s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done

median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "nan"; else if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

run_inside() {
  local timer=$build/bench/shot_timer kestrel=$build/app/kestrel width=${size%x*}
  # Global, not local: the EXIT trap runs after this function has returned.
  pids=()
  work=$(mktemp -d /dev/shm/kestrel-triggers.XXXXXX 2>/dev/null || mktemp -d)
  mkdir -p "$work/out" "$work/portals"
  stop_all() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do  # the last started first
      kill "${pids[i]}" 2>/dev/null || true
      wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
  }
  trap stop_all EXIT
  local scene=${KESTREL_SCENES:-$build/scenes}/desktop_$width.png
  [ -f "$scene" ] || { echo "bench-triggers: no scene $scene" >&2; return 1; }
  feh --no-fehbg --bg-fill "$scene"

  # A bus that starts nothing on demand: the backend and the frontend are started here and stopped by pid.
  cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$work/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
  dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile 2>"$work/dbus.log" &
  pids+=($!)
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
  timeout 10 sh -c "until [ -S '$work/bus' ]; do sleep 0.02; done"
  printf '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.kestreltest\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts\nUseIn=kestreltest\n' \
    >"$work/portals/kestreltest.portal"
  /usr/bin/python3 tests/portal/global_shortcuts_backend.py 2>"$work/backend.log" &
  pids+=($!)
  gdbus wait --session --timeout 20 org.freedesktop.impl.portal.desktop.kestreltest
  XDG_DESKTOP_PORTAL_DIR=$work/portals /usr/libexec/xdg-desktop-portal 2>"$work/frontend.log" &
  pids+=($!)
  gdbus wait --session --timeout 20 org.freedesktop.portal.Desktop

  click() { xdotool mousemove "$1" "$2" click 1; sleep 0.15; }
  local trigger
  for trigger in x11 bus portal; do
    rm -f "$work/out"/*
    local hotkeys=x11
    [ "$trigger" = portal ] && hotkeys=portal
    env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE KESTREL_HOTKEYS=$hotkeys QT_QPA_PLATFORM=xcb \
      "$kestrel" >"$work/kestrel-$trigger.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    if ! timeout 15 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null; then
      echo "bench-triggers: kestrel did not show its window" >&2; return 1
    fi
    sleep 0.3
    click $(middle kSaveTo)
    xdotool key ctrl+a
    xdotool type --delay 0 "$work/out/shot.jpg"
    click $(middle kDelayBox)  # every trigger a shot
    click $(middle kSwitch)    # ON
    sleep 0.3
    local timings
    case $trigger in
      x11) timings=$("$timer" key "$work/out" "shot - " .jpg $((presses + 1))) ;;
      bus) timings=$("$timer" call "$work/out" "shot - " .jpg $((presses + 1)) org.example.kestrel \
                       /org/example/kestrel org.example.kestrel Shot) ;;
      portal)
        local session
        session=$(gdbus call --session --dest org.freedesktop.impl.portal.desktop.kestreltest \
                    --object-path /org/freedesktop/portal/desktop --method org.example.kestrel.TestBackend.Sessions |
                  grep -o "/org/freedesktop/portal/desktop/session/[^']*")
        [ -n "$session" ] || { echo "bench-triggers: kestrel opened no portal session" >&2; return 1; }
        timings=$("$timer" call "$work/out" "shot - " .jpg $((presses + 1)) org.freedesktop.impl.portal.desktop.kestreltest \
                    /org/freedesktop/portal/desktop org.example.kestrel.TestBackend Fire "$session" shot) ;;
    esac
    kill "$pid"; wait "$pid" 2>/dev/null || true
    local first steady lo hi
    first=$(awk '$1 == "shot" {print $2; exit}' <<<"$timings")
    steady=$(awk '$1 == "shot" && ++n > 1 {print $2}' <<<"$timings" | median)
    lo=$(awk '$1 == "shot" && ++n > 1 {print $2}' <<<"$timings" | sort -n | head -1)
    hi=$(awk '$1 == "shot" && ++n > 1 {print $2}' <<<"$timings" | sort -n | tail -1)
    printf '| %s | %s | %.1f | %.1f | %.1f | %.1f |\n' "$trigger" "$size" "$steady" "$first" "$lo" "$hi"
  done
}

if [ -n "$inside" ]; then
  run_inside
  exit
fi

tools/install-deps.sh bench >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON -DKESTREL_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 2 --target kestrel shot_timer $([ -n "${KESTREL_SCENES:-}" ] || echo kestrel_scenes) >/dev/null
echo "== a shot asked for each way, to the JPEG file complete (ms; $presses shots after the first)"
echo "| trigger | screen | median | first after ON | min | max |"
echo "|---|---|---:|---:|---:|---:|"
tests/support/with-xvfb.sh -s "${size}x24" -- "$0" -n "$presses" -s "$size" -b "$build" --inside
