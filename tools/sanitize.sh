#!/usr/bin/env bash
# Builds everything with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer in build/asan
# and runs the whole test suite there (unit, widget, fault and end-to-end tests). Any memory error,
# leak or undefined behaviour fails the test it happens in. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh test
tools/build.sh build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZE=ON -DKESTREL_WERROR=ON
ctest --test-dir build/asan --output-on-failure -j "$(nproc)" "$@"
