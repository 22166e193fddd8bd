#!/usr/bin/env bash
# Installs what is missing, builds the application (only what it links, not the tests or the
# benchmarks) and starts Tessaline.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$TSLN_ROOT/scripts/install-deps.sh"
tsln_configure "$TSLN_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$TSLN_ROOT/build" -j "$TSLN_JOBS" --target tessaline
app="$TSLN_ROOT/build/src/app/tessaline"
if [ -z "${DISPLAY:-}" ]; then
  echo "No DISPLAY: starting Tessaline under Xvfb."
  exec xvfb-run -a -s "-screen 0 1480x1000x24" "$app" "$@"
fi
exec "$app" "$@"
