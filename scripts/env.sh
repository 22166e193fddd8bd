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

tsln_xvfb() { # runs a command with an X display that has GLX (llvmpipe)
  # -noreset: by default the X server resets whenever its last client leaves, and a test process
  # that connects during the reset is refused ("could not connect to display") and aborts.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
}
