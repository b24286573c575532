#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test through ctest:
# the plain build, then a short run of each fuzz target, then the same suite under AddressSanitizer,
# LeakSanitizer and UBSan, then the shot pipeline's tests under ThreadSanitizer. Tests that need a
# display start their own Xvfb.
#   KESTREL_QUICK=1 tools/test.sh    # the plain build's tests only
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh test
tools/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON
ctest --test-dir build/test --output-on-failure -j "$(nproc)" "$@"
if [ -z "${KESTREL_QUICK:-}" ]; then
  tools/fuzz.sh 10
  tools/sanitize.sh "$@"
  tools/tsan.sh
fi
