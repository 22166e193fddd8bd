#!/usr/bin/env bash
# The fuzz targets of tests/fuzz (libFuzzer, clang-14, AddressSanitizer and UBSan), built in build-fuzz.
#   scripts/fuzz.sh TARGET SECONDS [merge] [--cpu]
#                                           fuzzes one target (e.g. png) for SECONDS of wall-clock time
#                                           at the lowest priority (TSLN_FUZZ_NICE, default 19); with
#                                           --cpu, for SECONDS of the fuzzer's own CPU time instead (on
#                                           a busy machine a target gets only part of a core). Its
#                                           working corpus is build-fuzz/corpus/TARGET, inputs that
#                                           break it land in build-fuzz/artifacts/. With "merge", the
#                                           inputs that add coverage are added to the target's seeds in
#                                           tests/fuzz/corpus/TARGET.
#   scripts/fuzz.sh --regression            runs every target once over its seeds (the test command).
#   scripts/fuzz.sh --list                  names the targets.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

build="$TSLN_ROOT/build-fuzz"
seeds="$TSLN_ROOT/tests/fuzz/corpus"
targets=$(sed -nE 's/^  ([a-z_]+) [A-Za-z]+Fuzz\.cpp .*/\1/p' "$TSLN_ROOT/tests/fuzz/CMakeLists.txt")

if [ "${1:-}" = "--list" ]; then
  echo "$targets"
  exit 0
fi

# -O1 keeps the targets quick enough to explore; line tables name the source line of a report.
CC=clang-14 CXX=clang++-14 tsln_configure "$build" -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
  -DTSLN_FUZZ=ON >/dev/null
tsln_sanitizer_env
export QT_QPA_PLATFORM=offscreen

if [ "${1:-}" = "--regression" ]; then
  cmake --build "$build" -j "$TSLN_JOBS"
  status=0
  for target in $targets; do
    log="$build/regression-$target.txt"
    if "$build/tests/fuzz/tsln_fuzz_$target" -runs=0 "$seeds/$target" >"$log" 2>&1; then
      echo "fuzz $target: $(find "$seeds/$target" -type f | wc -l) seeds passed"
    else
      echo "fuzz $target: FAILED"
      cat "$log"
      status=1
    fi
  done
  exit "$status"
fi

usage="usage: scripts/fuzz.sh TARGET SECONDS [merge] [--cpu] | --regression | --list"
target="${1:?$usage}"
seconds="${2:?$usage}"
merge=0
cpu=0
for option in "${@:3}"; do
  case "$option" in
    merge) merge=1 ;;
    --cpu) cpu=1 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
if ! grep -qx "$target" <<<"$targets"; then
  echo "unknown fuzz target $target; targets: $(echo $targets)" >&2
  exit 2
fi
cmake --build "$build" -j "$TSLN_JOBS" --target "tsln_fuzz_$target"
mkdir -p "$build/corpus/$target" "$build/artifacts"
fuzzer=("$build/tests/fuzz/tsln_fuzz_$target" -print_final_stats=1 -timeout=60 -rss_limit_mb=3072
  -artifact_prefix="$build/artifacts/$target-" "$build/corpus/$target" "$seeds/$target")
status=0
if [ "$cpu" = 1 ]; then
  # libFuzzer's own limit counts wall-clock time: watch the process's user + system time instead and
  # interrupt it once it has used SECONDS of CPU (it prints its final figures and exits with 72).
  nice -n "${TSLN_FUZZ_NICE:-19}" "${fuzzer[@]}" &
  pid=$!
  ticks=$(getconf CLK_TCK)
  interrupted=0
  while kill -0 "$pid" 2>/dev/null; do
    read -r -a stat <"/proc/$pid/stat" 2>/dev/null || break
    # utime and stime are fields 14 and 15; the command name (field 2) holds no spaces here.
    if (((stat[13] + stat[14]) / ticks >= seconds)); then
      kill -INT "$pid"
      interrupted=1
      break
    fi
    sleep 2
  done
  wait "$pid" || status=$?
  if [ "$interrupted" = 1 ] && [ "$status" = 72 ]; then
    status=0
  fi
  echo "fuzz $target: $(((stat[13] + stat[14]) / ticks)) CPU seconds"
else
  nice -n "${TSLN_FUZZ_NICE:-19}" "${fuzzer[@]}" -max_total_time="$seconds" || status=$?
fi
if [ "$merge" = 1 ]; then
  "$build/tests/fuzz/tsln_fuzz_$target" -merge=1 "$seeds/$target" "$build/corpus/$target"
fi
exit "$status"
