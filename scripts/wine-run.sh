#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and in a Wine prefix of the build's own.
#
#   wine-run.sh --prefix DIR program.exe [args...]   run (the prefix is made on first use)
#   wine-run.sh --prefix DIR --display program.exe    run on a virtual X display of its own, so
#                                                     that the program can make windows
#   wine-run.sh --prefix DIR --start                  make the prefix, start its wine server
#   wine-run.sh --prefix DIR --stop                   stop that wine server
#
# No display unless asked (a window stays invisible, nothing waits for a click), no debug chatter, no crash
# dialog (a crash ends the program with its code), no Mono or Gecko downloads.
set -euo pipefail

prefix=""
if [ "${1:-}" = "--prefix" ]; then
  prefix="$2"
  shift 2
fi
[ -n "$prefix" ] || prefix="${WINEPREFIX:-$PWD/wine-prefix}"
display=0
if [ "${1:-}" = "--display" ]; then
  display=1
  shift
fi
# Wine takes only an absolute prefix.
prefix="$(realpath -m "$prefix")"

unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"

make_prefix() {
  wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
  "$wine" wineboot --init &&
    "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f &&
    wineserver -w
}

# One caller makes the prefix; others wait for it.
ensure_prefix() {
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  # A first boot has failed on a busy CI machine; a clean second try is the cure. What
  # Wine said goes to the log beside the prefix and, when every try failed, to the caller.
  local try
  for try in 1 2 3; do
    [ -f "$prefix/.tl-ready" ] && break
    if make_prefix >"$prefix.log" 2>&1; then
      touch "$prefix/.tl-ready"
      break
    fi
    echo "wine-run.sh: making the prefix failed (try $try of 3)" >&2
    [ "$try" = 3 ] || sleep 2
  done
  if [ ! -f "$prefix/.tl-ready" ]; then
    cat "$prefix.log" >&2
    exit 1
  fi
  flock -u 9
  exec 9>&-
}

case "${1:-}" in
  --start)
    ensure_prefix
    # Persistent: the server stays up between the programs instead of starting for each. It
    # keeps no pipe of the caller's open; one already running for the prefix is as good.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    # Wine's own background programs start with the first Windows program and inherit its
    # standard streams; started here they hold none of a test's pipes open.
    "$wine" wineboot </dev/null >/dev/null 2>&1 || true
    exit 0
    ;;
  --stop)
    [ -d "$prefix" ] && wineserver -k 2>/dev/null || true
    exit 0
    ;;
  "")
    echo "usage: $0 [--prefix DIR] program.exe [args...]" >&2
    exit 2
    ;;
esac

ensure_prefix
if [ "$display" = 1 ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$wine" "$@"
fi
exec "$wine" "$@"
