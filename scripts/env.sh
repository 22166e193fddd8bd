# Sourced by the build and test scripts: shared paths and environment.
TSLN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$TSLN_ROOT"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tessaline-ccache}"
export CCACHE_NOHASHDIR=1
TSLN_JOBS="${TSLN_JOBS:-$(nproc)}"

# Qt complains without a private runtime folder.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d /tmp/tsln-runtime.XXXXXX)
  export XDG_RUNTIME_DIR
fi
chmod 700 "$XDG_RUNTIME_DIR"

tsln_configure() { # <build dir> [cmake args...]
  local dir="$1"; shift
  cmake -S "$TSLN_ROOT" -B "$dir" -G Ninja "$@"
}

tsln_configure_and_build() { # <build dir> [cmake args...]
  tsln_configure "$@"
  cmake --build "$1" -j "$TSLN_JOBS"
}

# The sanitizers' options of every sanitized run: leaks are reported, but those of Mesa's driver and
# the X client libraries, which are not built with the sanitizers (tests/support/lsan.supp). The leak
# check does not follow dynamic TLS: on this glibc the compiler's runtime can record a bogus block for
# it and crash at exit after every test passed (the export tests in some shuffled orders).
tsln_sanitizer_env() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
  export LSAN_OPTIONS="suppressions=$TSLN_ROOT/tests/support/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1
}

# The sanitizer build of every test binary and of the random-input program.
TSLN_SANITIZED_ALL_BUILD="$TSLN_ROOT/build-asan-all"
tsln_configure_sanitized_all() {
  tsln_configure "$TSLN_SANITIZED_ALL_BUILD" -DCMAKE_BUILD_TYPE=Debug -DTSLN_SANITIZE=ON "-DCMAKE_CXX_FLAGS_DEBUG=-g1" \
    -DTSLN_BUILD_BENCH=OFF -DTSLN_BUILD_TOOLS=OFF
}

tsln_xvfb() { # runs a command with an X display that has GLX (llvmpipe)
  # -noreset: by default the X server resets whenever its last client leaves, and a test process
  # that connects during the reset is refused ("could not connect to display") and aborts.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
}

# Starts <count> X servers with GLX (llvmpipe), one for each test ctest runs at once, and writes the
# ctest resource spec naming them to <spec file>: ctest --resource-spec-file <spec file> then hands
# each test under X a display of its own (tests/support/TestDisplay.h), since windows of two tests on
# one display take the window activation from each other. TSLN_DISPLAYS lists the display numbers.
# The servers stop when the calling shell exits.
tsln_start_displays() { # <count> <spec file>
  local count="$1" spec="$2" dir i n entries=""
  dir=$(mktemp -d /tmp/tsln-displays.XXXXXX)
  TSLN_DISPLAY_PIDS=""
  trap 'kill $TSLN_DISPLAY_PIDS 2>/dev/null || true' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  for ((i = 0; i < count; i++)); do
    # -displayfd: the server takes the first free display number itself (no race with other servers
    # starting at the same time) and writes it once it accepts clients. -noreset: see tsln_xvfb.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset 3>"$dir/$i" 2>"$dir/$i.log" &
    TSLN_DISPLAY_PIDS+=" $!"
  done
  TSLN_DISPLAYS=""
  for ((i = 0; i < count; i++)); do
    n=""
    for _ in $(seq 300); do
      read -r n <"$dir/$i" || true
      [ -n "$n" ] && break
      sleep 0.1
    done
    if [ -z "$n" ]; then
      echo "X server $i did not start:" >&2
      cat "$dir/$i.log" >&2
      return 1
    fi
    TSLN_DISPLAYS+="${TSLN_DISPLAYS:+ }$n"
    entries+="${entries:+,}{\"id\":\"$n\",\"slots\":1}"
  done
  rm -rf "$dir"
  printf '{"version":{"major":1,"minor":0},"local":[{"displays":[%s]}]}\n' "$entries" >"$spec"
}
