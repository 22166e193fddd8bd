#!/usr/bin/env bash
# Re-makes the user guide's screenshots (docs/images/*.png) with the real main window: builds the
# screenshot tool and runs it under Xvfb with the screen the GL tests use. Commit the changed PNGs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$TSLN_ROOT/scripts/install-deps.sh"
tsln_configure "$TSLN_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSLN_BUILD_TOOLS=ON
cmake --build "$TSLN_ROOT/build" -j "$TSLN_JOBS" --target tsln_docshots
# From the tool's folder: the program opens its log in the working directory at start.
cd "$TSLN_ROOT/build/tools"
QT_QPA_PLATFORM=xcb tsln_xvfb ./tsln_docshots "$TSLN_ROOT/docs/images"
