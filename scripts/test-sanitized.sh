#!/usr/bin/env bash
# Builds everything (application libraries, every test binary: CPU, widget, GL and GL-widget tests)
# with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan-all and runs every test, the
# ones under X on Xvfb with a display of their own. Slow (the GL tests run several times slower than
# in the normal build); not part of the test command or CI. Extra arguments go to ctest, e.g.
# `-R Viewport` or `-L gl`.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$TSLN_ROOT/scripts/install-deps.sh"

build="$TSLN_ROOT/build-asan-all"
echo "== sanitizer build of every test =="
tsln_configure_and_build "$build" -DCMAKE_BUILD_TYPE=Debug -DTSLN_SANITIZE=ON "-DCMAKE_CXX_FLAGS_DEBUG=-g1" \
  -DTSLN_BUILD_BENCH=OFF -DTSLN_BUILD_TOOLS=OFF
cd "$build"
tsln_start_displays "$TSLN_JOBS" displays.json
# Mesa's driver and the X client libraries are not built with the sanitizers: their own leaks are
# suppressed (tests/support/lsan.supp), and a report stops the test that caused it.
status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  LSAN_OPTIONS="suppressions=$TSLN_ROOT/tests/support/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1 \
  LP_NUM_THREADS="${LP_NUM_THREADS:-2}" \
  env -u DISPLAY ctest --output-on-failure --no-tests=error -j "$TSLN_JOBS" \
  --resource-spec-file displays.json "$@" \
  | tee ctest-output.txt || status=$?
exit "$status"
