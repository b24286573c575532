#!/usr/bin/env bash
# Runs a command against a private Xvfb server: with-xvfb.sh [-s WxHxD] -- COMMAND [ARGS...]
# The server picks a free display itself (-displayfd) and is stopped by its pid afterwards.
set -uo pipefail
screen=1920x1080x24
if [ "${1:-}" = "-s" ]; then screen=$2; shift 2; fi
[ "${1:-}" = "--" ] && shift

work=$(mktemp -d)
mkdir -m 700 "$work/runtime"
Xvfb -displayfd 5 -screen 0 "$screen" -nolisten tcp -noreset 5>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
if [ ! -s "$work/display" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2
  kill "$xvfb" 2>/dev/null; rm -rf "$work"; exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")" XDG_RUNTIME_DIR="$work/runtime"
"$@"
rc=$?
kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
rm -rf "$work"
exit $rc
