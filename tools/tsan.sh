#!/usr/bin/env bash
# Builds the shot pipeline's tests with ThreadSanitizer (GCC) in build/tsan and runs them: the writer
# threads and the pipeline from press to file (tests/shot), and the main window's delay gate, bound, OFF
# and Exit with writes held back (tests/app). Only those targets are built, so the stage stays short.
# Any data race fails the test it happens in. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh test
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build/tsan --parallel 2 --target shot_tests app_form1_test
# Qt's own threads and queues are not built with ThreadSanitizer: tests/tsan.supp names what it cannot see.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
ctest --test-dir build/tsan --output-on-failure -R '^(ShotPipeline|ShotWriters|Formats/WritersIdentity)\.|^app\.form1$' "$@"
