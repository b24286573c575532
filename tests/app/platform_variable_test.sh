#!/usr/bin/env bash
# kestrel started with each QT_QPA_PLATFORM a Wayland session may export: its window must come up on the
# X display (xdotool finds it) and kestrel must still run 3 s later, not end in Qt's abort (exit 134).
#   platform_variable_test.sh KESTREL_BINARY     (DISPLAY: a private X server)
set -uo pipefail
kestrel=$1
failed=0
for platform in wayland "wayland;xcb" wayland-egl; do
  home=$(mktemp -d)
  HOME=$home QT_QPA_PLATFORM=$platform "$kestrel" >"$home/out" 2>&1 &
  pid=$!
  window=
  for _ in $(seq 60); do
    window=$(xdotool search --pid "$pid" --name '^kestrel V1$' 2>/dev/null | head -n1)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 1
  if [ -z "$window" ] || ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"; rc=$?
    echo "QT_QPA_PLATFORM=$platform: no window on the X display (exit $rc):"; cat "$home/out"
    failed=1
  else
    echo "QT_QPA_PLATFORM=$platform: window $window on $DISPLAY"
    kill "$pid"; wait "$pid" 2>/dev/null
  fi
  rm -rf "$home"
done
exit $failed
