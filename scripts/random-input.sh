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
tsln_configure_sanitized_all
cmake --build "$TSLN_SANITIZED_ALL_BUILD" -j "$TSLN_JOBS" --target tsln_random_input
cd "$TSLN_SANITIZED_ALL_BUILD"
tsln_sanitizer_env
status=0
for seed in "$@"; do
  UBSAN_OPTIONS="$UBSAN_OPTIONS:abort_on_error=1" LP_NUM_THREADS="${LP_NUM_THREADS:-2}" QT_QPA_PLATFORM=xcb \
    tsln_xvfb ./tests/randominput/tsln_random_input --seed "$seed" --seconds "$seconds" || status=$?
done
exit "$status"
