#!/usr/bin/env bash
# make demo-windows: make demo with the Windows launcher and the Windows demo game under Wine, in
# the browser shell (Wine has no display here). The release tool and the data filler are the
# Linux build's: they are the studio's tools.
#
#   scripts/demo-windows.sh [--release VERSION] [--keep-install]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
win=${TL_WINDOWS_BUILD:-$root/build/windows}
export TL_DEMO_DIR=${TL_DEMO_DIR:-$root/build/demo-windows}
export TL_LAUNCHER=${TL_LAUNCHER:-$win/TamberlynPatcher.exe}
export TL_DEMO_GAME=${TL_DEMO_GAME:-$win/demo/game/tamberlyn-demo-game.exe}
export TL_LAUNCHER_RUNNER="$root/scripts/wine-run.sh --prefix $TL_DEMO_DIR/wine-prefix"
export TAMBERLYN_SHELL=browser

for f in "$TL_LAUNCHER" "$TL_DEMO_GAME"; do
  [[ -f $f ]] || { echo "make demo-windows: $f is missing; run make windows" >&2; exit 1; }
done
"$root/scripts/wine-run.sh" --prefix "$TL_DEMO_DIR/wine-prefix" --start
trap '"$root/scripts/wine-run.sh" --prefix "$TL_DEMO_DIR/wine-prefix" --stop' EXIT
status=0
"$root/scripts/demo.sh" "$@" || status=$?
exit $status
