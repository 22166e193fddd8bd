#!/usr/bin/env bash
# Installs what is missing, builds the tests and runs every one of them: each test binary whole, its
# cases in a new random order (cmake/TessalineHelpers.cmake; each case is also a ctest test of its
# own, label "case", left out here). A binary that fails or hangs (30 minutes) is run once more to
# tell an order fault from a plain one, and the run fails either way.
# TSLN_SANITIZE=0 skips the AddressSanitizer/UBSan pass over the CPU tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$TSLN_ROOT/scripts/install-deps.sh"

# A binary that fails is run once more, in a new order, to tell an order-dependent fault from one
# that fails every time; either way the run fails. A binary that passed only on its second run is
# named with the seed of the order that failed, which
# `<binary> --gtest_shuffle --gtest_random_seed=<seed>` repeats.
report_retried() { # <ctest output>
  local name seed retried=0
  while read -r name; do
    if grep -qE "Test +#[0-9]+: $name .*Passed" "$1"; then
      if [ "$retried" = 0 ]; then echo "== tests that passed only on their second run (the run fails) =="; fi
      retried=1
      seed=$(awk -v name="$name" '
        $0 ~ ("Test +#[0-9]+: " name " .*[*][*][*]") { found = 1; next }
        found && /Randomizing tests. orders with a seed of/ { sub(/.*seed of /, ""); sub(/ .*/, ""); print; exit }' "$1")
      echo "$name (failing order: --gtest_shuffle --gtest_random_seed=${seed:-unknown})"
    fi
  done < <(sed -nE 's/.*Test +#[0-9]+: ([^ ]+) .*\*\*\*.*/\1/p' "$1" | sort -u)
  return "$retried"
}

# Line tables only (file and line in backtraces and sanitizer reports, no variables): full debug
# information about doubles the compile time, and no one steps through these builds.
TSLN_TEST_DEBUG_INFO=-g1

if [ "${TSLN_SANITIZE:-1}" != "0" ]; then
  echo "== sanitizer build (CPU tests) =="
  # Only the CPU tests and the libraries they link: the GL folders' tests run in the full build below.
  tsln_configure_and_build "$TSLN_ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTSLN_SANITIZE=ON -DTSLN_CPU_TESTS_ONLY=ON \
    "-DCMAKE_CXX_FLAGS_DEBUG=$TSLN_TEST_DEBUG_INFO"
  status=0
  (cd "$TSLN_ROOT/build-asan" && tsln_sanitizer_env && \
    env -u DISPLAY ctest --output-on-failure --no-tests=error --repeat until-pass:2 -L cpu -j "$TSLN_JOBS") \
    | tee "$TSLN_ROOT/build-asan/ctest-output.txt" || status=$?
  report_retried "$TSLN_ROOT/build-asan/ctest-output.txt" || status=1
  [ "$status" = 0 ] || exit "$status"
fi

# --- Fuzz regression: every fuzz target of tests/fuzz runs once over its seeds (seconds; the clang
# build of the readers' libraries in build-fuzz). TSLN_FUZZ_REGRESSION=0 skips it.
if [ "${TSLN_FUZZ_REGRESSION:-1}" != "0" ]; then
  echo "== fuzz targets over their seeds =="
  bash "$TSLN_ROOT/scripts/fuzz.sh" --regression
fi
# --- end of the fuzz regression

# The CPU tests that passed under the sanitizers are not built or run again. The benchmarks and the
# developer programs of tools/ are never run by the tests: configure with -DTSLN_BUILD_BENCH=ON
# -DTSLN_BUILD_TOOLS=ON to build them in build/ again. The libraries are optimised as the application
# is (-O2), the test binaries' own files at -O1: that takes about a fifth off compiling them, and their
# code is a small part of what the tests run.
if [ "${TSLN_SANITIZE:-1}" != "0" ]; then skip_sanitized=ON; else skip_sanitized=OFF; fi
echo "== build and all other tests =="
tsln_configure_and_build "$TSLN_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $TSLN_TEST_DEBUG_INFO -DNDEBUG" \
  -DTSLN_BUILD_BENCH=OFF -DTSLN_BUILD_TOOLS=OFF -DTSLN_SKIP_SANITIZED_TESTS=$skip_sanitized \
  -DTSLN_TEST_CODE_OPTIONS=-O1
cd "$TSLN_ROOT/build"
# Every test under X gets an X server of its own (tsln_start_displays). DISPLAY is unset for ctest,
# so that a test that opens windows without asking for a display fails instead of sharing one.
tsln_start_displays "$TSLN_JOBS" displays.json
# Say which GL implementation the GL tests run on.
DISPLAY=":${TSLN_DISPLAYS%% *}" ./tests/support/tsln_harness_gl_tests --gtest_filter='*ContextIsFourFiveCore' 2>&1 \
  | grep "GL test context:" || true
# The software GL driver would start one rasterizer thread per core in every test process, while
# ctest already runs one test per core: two threads each are as quick. Two tests per core, each on
# its own display, are no quicker: the GL tests keep the cores busy.
status=0
LP_NUM_THREADS="${LP_NUM_THREADS:-2}" \
  env -u DISPLAY ctest --output-on-failure --no-tests=error --repeat until-pass:2 -j "$TSLN_JOBS" -LE case \
  --resource-spec-file displays.json \
  | tee ctest-output.txt || status=$?
report_retried ctest-output.txt || status=1
exit "$status"
