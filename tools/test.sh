#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test through ctest.
# Tests that need a display start their own Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh test
tools/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON
ctest --test-dir build/test --output-on-failure -j "$(nproc)" "$@"
