#!/usr/bin/env bash
# Builds everything (application libraries, every test binary: CPU, widget, GL and GL-widget tests)
# with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan-all and runs every test, the
# ones under X on Xvfb with a display of their own. Slow (the GL tests run several times slower than
# in the normal build); not part of the test command or CI. Extra arguments go to ctest, e.g.
# `-R Viewport` or `-L gl`.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$TSLN_ROOT/scripts/install-deps.sh"

echo "== sanitizer build of every test =="
tsln_configure_sanitized_all
cmake --build "$TSLN_SANITIZED_ALL_BUILD" -j "$TSLN_JOBS"
cd "$TSLN_SANITIZED_ALL_BUILD"
tsln_start_displays "$TSLN_JOBS" displays.json
# A sanitizer report stops the test that caused it.
status=0
tsln_sanitizer_env
LP_NUM_THREADS="${LP_NUM_THREADS:-2}" \
  env -u DISPLAY ctest --output-on-failure --no-tests=error -j "$TSLN_JOBS" \
  --resource-spec-file displays.json "$@" \
  | tee ctest-output.txt || status=$?
exit "$status"
