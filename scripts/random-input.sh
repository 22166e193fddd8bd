#!/usr/bin/env bash
# Random input on the real main window (tests/randominput) under AddressSanitizer and UBSan: builds
# tsln_random_input in build-asan-all with the flags of scripts/test-sanitized.sh and runs it on an
# Xvfb display of its own once per seed, SECONDS each, one after another. Each run's log of steps is
# build-asan-all/random-input-<seed>.log; a failing run prints its seed, its steps and how to replay them.
#   bash scripts/random-input.sh SECONDS SEED...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
if [[ $# -lt 2 ]]; then
  echo "usage: scripts/random-input.sh SECONDS SEED..." >&2
  exit 2
fi
seconds="$1"; shift
build="$TSLN_ROOT/build-asan-all"
tsln_configure "$build" -DCMAKE_BUILD_TYPE=Debug -DTSLN_SANITIZE=ON "-DCMAKE_CXX_FLAGS_DEBUG=-g1" \
  -DTSLN_BUILD_BENCH=OFF
cmake --build "$build" -j "$TSLN_JOBS" --target tsln_random_input
cd "$build"
status=0
for seed in "$@"; do
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    LSAN_OPTIONS="suppressions=$TSLN_ROOT/tests/support/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS=print_stacktrace=1:abort_on_error=1 LP_NUM_THREADS="${LP_NUM_THREADS:-2}" QT_QPA_PLATFORM=xcb \
    tsln_xvfb ./tests/randominput/tsln_random_input --seed "$seed" --seconds "$seconds" || status=$?
done
exit "$status"
