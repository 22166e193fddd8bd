#!/usr/bin/env bash
# Remakes the editor fixtures in this folder from capture.psd (the writer's output for the test
# capture, checked by PsdEditorFilesTest): GIMP's batch mode paints, reorders, groups and flattens
# (make_editor_files.scm); Krita's command-line export then re-saves the capture and some of GIMP's
# files the way Krita stores them. Needs gimp, krita and xvfb-run; the tests need none of them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

gimp -i -n -d -f \
  -b "(begin $(cat "$here/make_editor_files.scm") (make-editor-files \"$here/capture.psd\" \"$here\"))" \
  -b "(gimp-quit 0)"

krita_export() {
  xvfb-run -a krita "$1" --export --export-filename "$2"
}
krita_export capture.psd krita-unchanged.psd
krita_export gimp-painted.psd krita-painted.psd
krita_export gimp-renamed-in-group.psd krita-renamed-in-group.psd
krita_export gimp-group-outside.psd krita-group-outside.psd
