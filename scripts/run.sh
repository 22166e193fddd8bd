#!/usr/bin/env bash
# Installs what is missing, builds everything and starts Tessaline.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$TSLN_ROOT/scripts/install-deps.sh"
tsln_configure_and_build "$TSLN_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
app="$TSLN_ROOT/build/src/app/tessaline"
if [ ! -x "$app" ]; then
  echo "Built all libraries, tests and benchmarks; the application shell is not part of the build yet."
  exit 0
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "No DISPLAY: starting Tessaline under Xvfb."
  exec xvfb-run -a -s "-screen 0 1480x1000x24" "$app" "$@"
fi
exec "$app" "$@"
