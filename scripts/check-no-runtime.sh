#!/usr/bin/env bash
# The Windows launcher on a PC without the web-view runtime, under headless Wine (which has none):
# it logs that it shows the native dialog, the dialog gets no Yes (headless, nothing can click
# it), and the launcher quits with exit code 1 without touching the folder beyond its log.
#   check-no-runtime.sh WINE_RUN PREFIX program.exe
set -euo pipefail
wine_run="$1"
prefix="$2"
exe="$3"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/TamberlynPatcher.exe"
# The launcher's own window, not the browser shell; no server is needed before the check.
unset TAMBERLYN_SHELL TAMBERLYN_MANIFEST_URL
set +e
timeout 120 "$wine_run" --prefix "$prefix" "$work/TamberlynPatcher.exe"
code=$?
set -e

log="$work/logs/patcher.log"
fail() {
  echo "FAILED: $*" >&2
  [ -f "$log" ] && sed 's/^/  log: /' "$log" >&2
  exit 1
}
[ "$code" -eq 1 ] || fail "exit code $code, want 1"
[ -f "$log" ] || fail "no log at logs/patcher.log"
grep -q 'webview2: no runtime found; showing the native dialog$' "$log" || fail "the dialog line is missing"
[ ! -e "$work/.tlpatch/state.json" ] || fail "an install began"
[ ! -e "$work/game" ] || fail "a game folder appeared"
echo "ok: exit code 1, the dialog line logged, nothing installed"
