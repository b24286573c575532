#!/usr/bin/env bash
# Installs what is missing, builds kestrel and starts it on the current X display.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh build
tools/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF
if [ -z "${DISPLAY:-}" ]; then
  echo "kestrel: no X display (DISPLAY is not set); to try it under Xvfb: apt-get install xvfb && xvfb-run -s '-screen 0 1920x1080x24' build/release/app/kestrel" >&2
  exit 1
fi
# GNOME 48 gives hot keys only to a program it knows by its desktop entry.
tools/install-user-entry.sh build/release/app/kestrel
exec build/release/app/kestrel "$@"
